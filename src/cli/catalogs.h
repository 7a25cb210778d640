// The language vortel-cli speaks: the system's (LC_ALL, LC_MESSAGES, LANG), from the catalogs
// the desktop program has too; English where there is none.
#pragma once

namespace vortel::cli {

// Fills the translation table once, before anything is said.
void speakTheSystemsLanguage();

}  // namespace vortel::cli
