// A compiled message catalog (msgfmt's .mo file) read without a toolkit, for the front end that
// has none: each source text with its translation. Plain C++; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vortel::platform {

// The entries of a little-endian catalog whose tables and texts lie inside its bytes, each
// source text (its singular form) with its translation; entries with an empty translation or
// one that is not UTF-8 are left out, so that they show in English. Nothing for bytes that are
// no such catalog: a damaged catalog shows English, never garbage.
std::optional<std::unordered_map<std::string, std::string>> readMessageCatalog(std::string_view bytes);

}  // namespace vortel::platform
