// Reader of GNU message catalogs (.mo files, little-endian), the form in which the program
// carries its translations. wx-free, so that it can be tested on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vortel::platform {

// English text to translation, every entry of the catalog but its header (the entry whose
// source text is empty); a later duplicate replaces an earlier one. Source texts keep their
// bytes as stored; translations are UTF-8, and one that is not valid UTF-8 is kept empty so
// that its English text shows. nullopt for bytes that are not a whole catalog: wrong magic,
// a header, table or text reaching past the end. Reads only inside bytes.
std::optional<std::unordered_map<std::string, std::string>> readMessageCatalog(
    std::string_view bytes);

}  // namespace vortel::platform
