/*
 * Checks which language the locale variables select, and which one the program starts in when none
 * is remembered. One test walks a table, setting the process environment anew for each row and
 * asking both functions. The environment is shared by the whole process, so a guard object saves
 * it first and restores it when the test ends.
 */
#include "session/language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace vortel::session {
namespace {

// Sets the locale variables for one test and puts the old values back.
class LocaleVariables {
  public:
    LocaleVariables() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // Copied into a string, because a later setenv or unsetenv may invalidate the pointer
            // getenv returned. nullopt marks a variable that was not set, which the destructor
            // unsets again.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    LocaleVariables(const LocaleVariables&) = delete;
    LocaleVariables& operator=(const LocaleVariables&) = delete;
    ~LocaleVariables() {
        for (const auto& [name, value] : saved_) assign(name, value ? value->c_str() : "");
    }
    // An empty value unsets the variable.
    void set(const char* lcAll, const char* lang) {
        assign("LC_ALL", lcAll);
        // LC_MESSAGES ranks between LC_ALL and LANG, so a value left from the machine running the
        // test would override the LANG of a row.
        assign("LC_MESSAGES", "");
        assign("LANG", lang);
    }

  private:
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    static void assign(const std::string& name, const char* value) {
        if (*value == '\0') {
            unsetenv(name.c_str());
        } else {
            setenv(name.c_str(), value, 1);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Language, SystemLanguageFollowsTheLocaleOfTheSession) {
    struct Case {
        const char* lcAll;
        const char* lang;
        int system;
        int startup;
    };
    // LC_ALL wins over LANG, as the last two rows show. Thai is recognised as the system language
    // but the program starts in English; other unlisted languages such as de_DE give English for
    // both.
    const Case cases[] = {
        {"", "zh_TW.UTF-8", kTraditionalChinese, kTraditionalChinese},
        {"", "zh_CN.UTF-8", kSimplifiedChinese, kSimplifiedChinese},
        {"", "th_TH.UTF-8", kThai, kEnglish},
        {"", "de_DE", kEnglish, kEnglish},
        {"", "", kEnglish, kEnglish},
        {"zh_CN.UTF-8", "zh_TW.UTF-8", kSimplifiedChinese, kSimplifiedChinese},
        {"th_TH.UTF-8", "zh_CN.UTF-8", kThai, kEnglish},
    };
    LocaleVariables variables;
    // No language remembered: the user's own settings file stays out of the way.
    test::TempDir settings;
    test::ScopedEnv settingsHome("VORTEL_CONFIG_HOME", settings.path().c_str());
    for (const Case& c : cases) {
        variables.set(c.lcAll, c.lang);
        EXPECT_EQ(systemLanguage(), c.system) << "LC_ALL=" << c.lcAll << " LANG=" << c.lang;
        EXPECT_EQ(startupLanguage(), c.startup) << "LC_ALL=" << c.lcAll << " LANG=" << c.lang;
    }
}

}  // namespace
}  // namespace vortel::session
