// The program's translation table: English text to the text shown in the current language.
//
// Filled from a message catalog when the language changes and read from any thread; one lock
// keeps a change and a lookup apart.
#pragma once

#include <string>
#include <unordered_map>

namespace vortel {

// The translation of text when the table holds a non-empty one, else text itself.
std::string translate(const std::string& text);

// Replaces the whole table (an empty table means English).
void setTranslationTable(std::unordered_map<std::string, std::string> table);

}  // namespace vortel
