/*
 * Settles the interface language from the stored choice or, failing that, from the system's
 * language, and lets only the three numbers of the choice in or out of the settings store.
 */
#include "session/language.h"

#include <cstdint>
#include <optional>

#include "platform/process.h"
#include "platform/settings_store.h"

namespace vortel::session {
namespace {

constexpr const char* kLanguageKey = "language";

bool inTheChoice(std::int64_t language) {
    return language == kEnglish || language == kTraditionalChinese ||
           language == kSimplifiedChinese;
}

}  // namespace

int systemLanguage() {
    switch (platform::uiLanguageId()) {
        case 1028:
            return kTraditionalChinese;
        case 2052:
            return kSimplifiedChinese;
        case 1054:
            return kThai;
        default:
            return kEnglish;
    }
}

int startupLanguage() {
    const std::optional<std::int64_t> chosen = platform::readIntegerSetting(kLanguageKey);
    // Tested at 64 bits before the cast: a stored 4294967297 would otherwise narrow to 1. A stored
    // 3 fails the test too, and the system's language decides.
    if (chosen && inTheChoice(*chosen)) return static_cast<int>(*chosen);
    const int language = systemLanguage();
    return language == kThai ? kEnglish : language;
}

bool rememberLanguage(int language) {
    // The test comes first, so a refused number leaves the stored choice as it was.
    return inTheChoice(language) && platform::writeIntegerSetting(kLanguageKey, language);
}

// The views point at string literals and stay valid for the whole run.
std::string_view languageName(int language) {
    switch (language) {
        case kEnglish:
            return "English";
        case kTraditionalChinese:
            return "中文(繁體)";
        case kSimplifiedChinese:
            return "中文(简体)";
        default:
            return {};
    }
}

}  // namespace vortel::session
