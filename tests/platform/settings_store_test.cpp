#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <iterator>

#include "test_support.h"

namespace vortel::platform {
namespace {

namespace fs = std::filesystem;

class SettingsStoreTest : public ::testing::Test {
protected:
    test::TempDir home_;
    test::ScopedEnv homeVariable_{"VORTEL_CONFIG_HOME", home_.path().c_str()};
};

TEST_F(SettingsStoreTest, WritesReadsAndReplacesValues) {
    EXPECT_EQ(userSettingsFile(), home_ / "VORTEL.conf");
    // Not "absent": a machine file of the computer may hold one.
    EXPECT_NE(readSetting("mapVersion"), "x");
    ASSERT_TRUE(writeSetting("mapVersion", "2014/8/26"));
    ASSERT_TRUE(writeIntegerSetting("lastUpDateTime", 1234567890));
    ASSERT_TRUE(writeSetting("mapVersion", "2015/1/2 = new"));
    EXPECT_EQ(readSetting("mapVersion"), "2015/1/2 = new");
    EXPECT_EQ(readIntegerSetting("lastUpDateTime"), 1234567890);
    EXPECT_EQ(test::readFile(home_ / "VORTEL.conf"), "mapVersion=2015/1/2 = new\nlastUpDateTime=1234567890\n");
    ASSERT_TRUE(removeSetting("mapVersion"));
    // Not "absent": a machine file of the computer may hold one.
    EXPECT_NE(readSetting("mapVersion"), "x");
    EXPECT_TRUE(removeSetting("neverThere"));
}

// The file is the user's too: a write changes the lines of its key and nothing else.
TEST_F(SettingsStoreTest, KeepsTheUsersCommentsAndUnknownLines) {
    const std::string file = home_ / "VORTEL.conf";
    test::writeFile(file, "# chosen by hand\n[Corvane]\nmapVersion=2014/8/26\r\nsomeOtherTool=yes\n; the end\nno equals sign\n");
    ::chmod(file.c_str(), 0600);
    ASSERT_TRUE(writeSetting("mapVersion", "2015/1/2"));
    ASSERT_TRUE(writeIntegerSetting("lastUpDateTime", 7));
    ASSERT_TRUE(removeSetting("someOtherTool"));
    EXPECT_EQ(test::readFile(file),
              "# chosen by hand\n[Corvane]\nmapVersion=2015/1/2\n; the end\nno equals sign\nlastUpDateTime=7\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(home_.path()), fs::directory_iterator()), 1);  // no leftovers
}

TEST_F(SettingsStoreTest, RefusesTextsThatWouldBreakTheFile) {
    EXPECT_FALSE(writeSetting("a=b", "x"));
    EXPECT_FALSE(writeSetting("key", "two\nlines"));
    EXPECT_FALSE(writeSetting("", "x"));
    EXPECT_FALSE(fs::exists(home_ / "VORTEL.conf"));
}

TEST_F(SettingsStoreTest, ReadsOnlyWholeNumbersAsIntegers) {
    test::writeFile(home_ / "VORTEL.conf", "a=12\nb=-3\nc=12x\nd=\ne= 4\n[section]\n# comment=1\nf=+7\r\n");
    EXPECT_EQ(readIntegerSetting("a"), 12);
    EXPECT_EQ(readIntegerSetting("b"), -3);
    EXPECT_FALSE(readIntegerSetting("c").has_value());
    EXPECT_FALSE(readIntegerSetting("d").has_value());
    EXPECT_FALSE(readIntegerSetting("e").has_value());
    EXPECT_FALSE(readSetting("# comment").has_value());
    EXPECT_EQ(readIntegerSetting("f"), 7);
}

// The machine file has a fixed place under /etc/xdg. The child lays it on a tmpfs in a mount
// namespace of its own, so that the computer's own folder is never written.
[[noreturn]] void readBesideAMachineFile() {
    const fs::path machine = machineSettingsFile();
    const fs::path xdg = machine.parent_path().parent_path();
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", xdg.c_str(), "tmpfs", 0, "size=1m") != 0) {
        std::fprintf(stderr, "no tmpfs over %s\n", xdg.c_str());
        std::_Exit(2);
    }
    fs::create_directories(machine.parent_path());
    test::writeFile(machine, "updateFrequency=3\nmapVersion=machine\n");
    const bool user = writeSetting("mapVersion", "user");
    const bool frequency = readIntegerSetting("updateFrequency") == 3;
    const bool mapVersion = readSetting("mapVersion") == "user";
    std::fprintf(stderr, "written %d, frequency from the machine %d, own value first %d\n", user, frequency,
                 mapVersion);
    std::_Exit(user && frequency && mapVersion ? 0 : 1);
}

TEST_F(SettingsStoreTest, FallsBackToTheMachineFile) {
    const fs::path xdg = fs::path(machineSettingsFile()).parent_path().parent_path();
    if (!test::isRoot() || !fs::is_directory(xdg)) GTEST_SKIP() << "needs root and " << xdg;
    EXPECT_EXIT(readBesideAMachineFile(), ::testing::ExitedWithCode(0), "");
}

TEST_F(SettingsStoreTest, FailsWhenTheFileCannotBeWritten) {
    test::ScopedEnv unwritable("VORTEL_CONFIG_HOME", "/proc/vortel-cannot-be-here");
    EXPECT_FALSE(writeSetting("mapVersion", "x"));
    // Not "absent": a machine file of the computer may hold one.
    EXPECT_NE(readSetting("mapVersion"), "x");
}

}  // namespace
}  // namespace vortel::platform
