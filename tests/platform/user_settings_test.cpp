/*
 * Exercises the settings readers and writers, the autorun entry and the wake-up channel between
 * two instances. The settings tests share a fixture that points VORTEL_CONFIG_HOME at a temporary
 * folder, write through one call and read back through its partner or from the file itself. The
 * wake-up test needs no settings: it starts a listener under its own XDG_RUNTIME_DIR, sends to it
 * and counts the callbacks.
 */
#include "platform/user_settings.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "platform/autorun.h"
#include "platform/settings_store.h"
#include "platform/wake_up.h"
#include "test_support.h"

namespace vortel::platform {
namespace {

class UserSettings : public ::testing::Test {
protected:
    test::TempDir dir_;
    // Declared after dir_ because its initialiser reads that folder's path; members are built in
    // this order and destroyed in reverse.
    test::ScopedEnv home_{"VORTEL_CONFIG_HOME", dir_.path().c_str()};
};

TEST_F(UserSettings, AbsentKeysReadAsTheirDefaults) {
    // The outputs start with values other than the defaults, which proves that a read returning
    // false still sets them.
    int frequency = -5;
    EXPECT_FALSE(readUpdateFrequency(frequency));
    EXPECT_EQ(frequency, 1);
    std::int64_t last = 0;
    EXPECT_FALSE(readLastUpdateTime(last));
    EXPECT_EQ(last, 1234567890000);
    std::string version = "x";
    EXPECT_FALSE(readMapVersion(version));
    EXPECT_EQ(version, "");

    ASSERT_TRUE(writeSetting("updateFrequency", "weekly"));  // not a number: the default
    EXPECT_FALSE(readUpdateFrequency(frequency));
    EXPECT_EQ(frequency, 1);
}

TEST_F(UserSettings, FrequencyOutsideItsRangeIsRefusedAndNothingWritten) {
    ASSERT_TRUE(writeUpdateFrequency(3));
    // 3 is accepted and 4 refused, so these values lie just past both ends and far outside.
    for (int refused : {4, -1, 100}) EXPECT_FALSE(writeUpdateFrequency(refused)) << refused;
    int frequency = 0;
    EXPECT_TRUE(readUpdateFrequency(frequency));
    EXPECT_EQ(frequency, 3);
}

TEST_F(UserSettings, LastUpdateTimeKeepsWholeSecondsAndStoresUnfitTimesAsMinusOne) {
    struct Case {
        std::int64_t written;
        // Times are in milliseconds but stored as seconds: the 999 ms are dropped. 2,147,483,646 s
        // still fits; one second more, the largest signed 32-bit value, is stored as -1 and reads
        // back as -1000. That still counts as a present value, so the read returns true.
        std::int64_t read;
    } cases[] = {
        {1'700'000'000'999, 1'700'000'000'000},
        {2'147'483'646'000, 2'147'483'646'000},
        {2'147'483'647'000, -1000},
        {-5, -1000},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeLastUpdateTime(c.written));
        std::int64_t read = 0;
        EXPECT_TRUE(readLastUpdateTime(read));
        EXPECT_EQ(read, c.read) << c.written;
    }
}

TEST_F(UserSettings, AutorunEntryStartsTheProgramMinimisedAndGoesAway) {
    EXPECT_FALSE(isAutorunEnabled());
    ASSERT_TRUE(setAutorun(true, "/opt/my tools/vortel"));
    EXPECT_TRUE(isAutorunEnabled());
    EXPECT_NE(test::readFile(autorunEntryPath()).find("Exec=\"/opt/my tools/vortel\" --minimize\n"), std::string::npos);
    ASSERT_TRUE(setAutorun(true, "/opt/a\"$b/vortel"));  // kept as one argument
    // The file holds two backslashes before the quote and before the dollar sign: one level of
    // escaping belongs to the quoted argument, the other to string values in a desktop entry.
    EXPECT_NE(test::readFile(autorunEntryPath()).find("Exec=\"/opt/a\\\\\"\\\\$b/vortel\" --minimize"), std::string::npos);
    // The line break would begin a second Exec line.
    EXPECT_FALSE(setAutorun(true, "/opt/x\nExec=rm -rf ~"));
    ASSERT_TRUE(setAutorun(true, "/opt/100%/vortel"));  // not a field code
    const std::string entry = test::readFile(autorunEntryPath());
    EXPECT_NE(entry.find("Exec=\"/opt/100%%/vortel\" --minimize\n"), std::string::npos) << entry;
    std::string problems;
    if (test::runCommand("command -v desktop-file-validate >/dev/null") == 0) {
        EXPECT_EQ(test::runCommand("desktop-file-validate " + autorunEntryPath() + " 2>&1", &problems), 0) << problems;
    }
    ASSERT_TRUE(setAutorun(false, ""));
    EXPECT_FALSE(isAutorunEnabled());
}

TEST(WakeUp, ReachesTheListeningInstanceAndNoOneElse) {
    test::TempDir runtime;
    test::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path().c_str());
    EXPECT_FALSE(sendWakeUp("VORTEL-someone", std::chrono::milliseconds(200)));  // nobody listens
    std::atomic<int> wakeUps{0};
    {
        // The inner scope ends the listener before the socket path is looked at below.
        WakeUpListener listener;
        ASSERT_EQ(listener.start("VORTEL-someone", [&] { ++wakeUps; }), WakeUpStart::listening);
        EXPECT_TRUE(sendWakeUp("VORTEL-someone"));
        EXPECT_TRUE(sendWakeUp("VORTEL-someone"));
        EXPECT_FALSE(sendWakeUp("VORTEL-other", std::chrono::milliseconds(200)));
        // Read without waiting, so a successful send has to mean that the callback has already
        // run.
        EXPECT_EQ(wakeUps, 2);

        if (test::isRoot()) {  // another user's process is refused
            // The folder and socket are opened to other users so that the refusal cannot come from
            // file permissions. The child leaves through _exit, which skips the destructors of the
            // objects it shares with the parent by fork; it reports 0 for refused, 1 for delivered
            // and 2 when it could not change user.
            chmod(runtime.path().c_str(), 0755);
            chmod(wakeUpSocketPath("VORTEL-someone").c_str(), 0777);
            pid_t child = fork();
            if (child == 0) {
                if (setuid(65534) != 0) _exit(2);
                _exit(sendWakeUp("VORTEL-someone", std::chrono::milliseconds(500)) ? 1 : 0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(wakeUps, 2);
        }
    }
    EXPECT_FALSE(test::isRoot() && ::access(wakeUpSocketPath("VORTEL-someone").c_str(), F_OK) == 0);
}

}  // namespace
}  // namespace vortel::platform
