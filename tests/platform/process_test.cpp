/*
 * Checks what the platform layer reports about its surroundings: the language id from the locale
 * variables, temporary folders, program path and user name, then debug output and translation.
 * Environment changes and the debug capture are tied to a scope and end with it. The translation
 * table outlives a scope, so its test empties it by hand.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/debug_output.h"
#include "platform/translate.h"
#include "test_support.h"

namespace vortel::platform {
namespace {

using test::ScopedEnv;

// Sets one variable for the test's lifetime.
TEST(Process, MapsTheLocaleToALanguageId) {
    // LC_ALL outranks LANG: zh_CN in the first and zh_TW in the second give 2052. The bare "the"
    // must not pass for "th" by its first two letters, so it gets 1033, the same as no locale at
    // all.
    struct Case {
        const char* lcAll;
        const char* lang;
        int id;
    } cases[] = {
        {nullptr, "zh_TW.UTF-8", 1028}, {nullptr, "zh_CN.UTF-8", 2052}, {nullptr, "th_TH.UTF-8", 1054},
        {nullptr, "en_GB.UTF-8", 1033}, {"zh_CN.UTF-8", "zh_TW.UTF-8", 2052}, {nullptr, "the", 1033},
        {nullptr, nullptr, 1033},
    };
    // Cleared for the whole loop, since a value inherited from the computer could decide the
    // language in the rows that leave LC_ALL unset.
    ScopedEnv messages("LC_MESSAGES", nullptr);
    for (const Case& c : cases) {
        ScopedEnv all("LC_ALL", c.lcAll);
        ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(uiLanguageId(), c.id) << (c.lang ? c.lang : "(none)");
    }
}

TEST(Process, TellsTempFolderProgramAndUser) {
    {
        ScopedEnv tmp("TMPDIR", "/var/tmp/");
        EXPECT_EQ(tempFolder(), "/var/tmp");
    }
    {
        ScopedEnv tmp("TMPDIR", nullptr);
        EXPECT_EQ(tempFolder(), "/tmp");
        EXPECT_EQ(lastingTempFolder(), "/var/tmp");  // the backup must outlive a restart
    }
    EXPECT_NE(programPath().find("platform_tests"), std::string::npos);
    EXPECT_FALSE(userName().empty());
}

TEST(DebugOutput, FormatsLinesForTheInstalledSink) {
    test::DebugCapture capture;
    debugPrintf("deleteFile(%s)=%d\n", "E:/Navi/x", 3);
    debugPrintf("SHFO(%d)!=0\n", 2);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"deleteFile(E:/Navi/x)=3\n", "SHFO(2)!=0\n"}));
}

TEST(Translate, FallsBackToTheTextItself) {
    setTranslationTable({{"Next", "下一步"}, {"About...", ""}});
    EXPECT_EQ(translate("Next"), "下一步");
    EXPECT_EQ(translate("About..."), "About...");
    EXPECT_EQ(translate("Old version"), "Old version");
    setTranslationTable({});
    EXPECT_EQ(translate("Next"), "Next");
}

}  // namespace
}  // namespace vortel::platform
