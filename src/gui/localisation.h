// The interface language's message catalog: wx reads it from the resource archive and fills the
// program's translation table (platform/translate.h) with it. Language numbers and the
// remembered choice are the core's (session/language.h).
//
// Call setLanguage from the GUI thread; translate may run on any thread meanwhile.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vortel::gui {

// English text to the text shown in the language.
using Translations = std::unordered_map<std::string, std::string>;

// Reads an entry of the resource archive by its name; null when there is none.
using CatalogReader = std::function<std::unique_ptr<std::vector<char>>(const std::string& name)>;

// The translations a compiled catalog (.mo bytes) gives the source texts listed in sourceTexts
// (each followed by a NUL byte), only those with a non-empty translation. wx's conversion
// drops a translation that is not valid UTF-8, so its English text shows. nullopt for bytes
// that are not a whole little-endian catalog (a table or text reaching past the end) or that
// wx does not take as one.
std::optional<Translations> catalogTranslations(std::string_view catalog,
                                                std::string_view sourceTexts);

// Empties the translation table, makes language the current one, then fills the table from
// the language's catalog in the resource archive. False, with the table left empty
// (English), for English, a number without a catalog, or a catalog or its list of source
// texts missing or damaged.
bool setLanguage(int language);

// The same with the catalog and its list read by readCatalog instead of the resource archive.
bool setLanguage(int language, const CatalogReader& readCatalog);

// The number last given to setLanguage; English before the first call.
int currentLanguage();

}  // namespace vortel::gui
