// The interface language: which catalog fills the program's translation table
// (platform/translate.h), and the language the system asks for. wx-free.
//
// Language numbers: 0 English, 1 Traditional Chinese, 2 Simplified Chinese; systemLanguage
// also gives 3 for Thai, a language with a picture of its own but no catalog. Call
// setLanguage from the GUI thread; translate may run on any thread meanwhile.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vortel::gui {

inline constexpr int kEnglish = 0;
inline constexpr int kTraditionalChinese = 1;
inline constexpr int kSimplifiedChinese = 2;
inline constexpr int kThai = 3;

// Reads a catalog by its archive entry name; null when there is none.
using CatalogReader = std::function<std::unique_ptr<std::vector<char>>(const std::string& name)>;

// Empties the translation table, makes language the current one, then fills the table from
// the language's catalog in the resource archive. False, with the table left empty
// (English), for English, a number without a catalog, or a catalog missing or damaged.
bool setLanguage(int language);

// The same with the catalog read by readCatalog instead of the resource archive.
bool setLanguage(int language, const CatalogReader& readCatalog);

// The number last given to setLanguage; English before the first call.
int currentLanguage();

// The language of the system's user interface (platform::uiLanguageId): 1, 2, 3 or else 0.
int systemLanguage();

// The language the program starts in: the one last chosen in the settings step, else
// systemLanguage, with Thai shown in English.
int startupLanguage();

// Remembers the language chosen in the settings step for the next start; false when the
// settings store did not take it or the language has no place in the choice.
bool rememberLanguage(int language);

// The name of a language in the language choice, written in that language and never
// translated; empty for a number that is not in the choice.
std::string_view languageName(int language);

}  // namespace vortel::gui
