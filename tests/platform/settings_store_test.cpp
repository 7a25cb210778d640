#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <iterator>

#include "test_support.h"

namespace vortel::platform {
namespace {

namespace fs = std::filesystem;

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("VORTEL_CONFIG_HOME", home_.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("VORTEL_CONFIG_HOME"); }
    test::TempDir home_;
};

TEST_F(SettingsStoreTest, WritesReadsAndReplacesValues) {
    EXPECT_EQ(userSettingsFile(), home_ / "VORTEL.conf");
    EXPECT_FALSE(readSetting("mapVersion").has_value());
    ASSERT_TRUE(writeSetting("mapVersion", "2014/8/26"));
    ASSERT_TRUE(writeIntegerSetting("lastUpDateTime", 1234567890));
    ASSERT_TRUE(writeSetting("mapVersion", "2015/1/2 = new"));
    EXPECT_EQ(readSetting("mapVersion"), "2015/1/2 = new");
    EXPECT_EQ(readIntegerSetting("lastUpDateTime"), 1234567890);
    EXPECT_EQ(test::readFile(home_ / "VORTEL.conf"), "mapVersion=2015/1/2 = new\nlastUpDateTime=1234567890\n");
    ASSERT_TRUE(removeSetting("mapVersion"));
    EXPECT_FALSE(readSetting("mapVersion").has_value());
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

TEST_F(SettingsStoreTest, FallsBackToTheMachineFile) {
    std::string machine = machineSettingsFile();
    if (!test::isRoot() || fs::exists(machine)) GTEST_SKIP() << "needs root and no machine file yet";
    struct RemoveAtEnd {
        std::string path;
        ~RemoveAtEnd() { fs::remove(path); }
    } cleanup{machine};
    test::writeFile(machine, "updateFrequency=3\nmapVersion=machine\n");
    ASSERT_TRUE(writeSetting("mapVersion", "user"));
    EXPECT_EQ(readIntegerSetting("updateFrequency"), 3);
    EXPECT_EQ(readSetting("mapVersion"), "user");
}

TEST_F(SettingsStoreTest, FailsWhenTheFileCannotBeWritten) {
    ::setenv("VORTEL_CONFIG_HOME", "/proc/vortel-cannot-be-here", 1);
    EXPECT_FALSE(writeSetting("mapVersion", "x"));
    // Not "absent": the machine file of FallsBackToTheMachineFile, run beside this test, may hold one.
    EXPECT_NE(readSetting("mapVersion"), "x");
}

}  // namespace
}  // namespace vortel::platform
