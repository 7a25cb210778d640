// The interface language as a number: which language the system asks for, the one the program
// starts in and the one remembered for the next start. wx-free; loading the language's
// catalog is the GUI's part (app/localisation.h).
//
// Language numbers: 0 English, 1 Traditional Chinese, 2 Simplified Chinese; systemLanguage
// also gives 3 for Thai, a language with a picture of its own but no catalog.
#pragma once

#include <string_view>

namespace vortel::session {

inline constexpr int kEnglish = 0;
inline constexpr int kTraditionalChinese = 1;
inline constexpr int kSimplifiedChinese = 2;
inline constexpr int kThai = 3;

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

}  // namespace vortel::session
