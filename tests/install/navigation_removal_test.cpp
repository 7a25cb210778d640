/*
 * Checks how removeTree deletes the navigation folder named by a drive path. The fixture maps
 * drive E: to a temporary folder, so a test builds files there, calls removeTree with an E: path
 * and then looks at the real folder. Results are read from three sides: the return value, what is
 * left on disk and the recorded progress calls. The tests that mount a file system need root and
 * are skipped otherwise.
 */
#include "install/navigation_removal.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

#include "fileengine/util.h"
#include "progress_log.h"
#include "test_support.h"

namespace vortel::install {
namespace {

namespace fs = std::filesystem;
using test::DriveMapping;
using test::TempDir;
using test::writeFile;

using Calls = std::vector<test::ProgressCall>;

class NavigationRemovalTest : public ::testing::Test {
protected:
    TempDir device_;
    // Must stay below device_: members are initialised in declaration order and this one reads its
    // path.
    DriveMapping drives_{{'E', device_.path()}};
};

TEST_F(NavigationRemovalTest, RemovesTheFolderWithReadOnlyFilesAndReportsPercentages) {
    writeFile(device_ / "Navi/Kestra.exe", std::string(600, 'k'));
    writeFile(device_ / "Navi/Maps/eu.map", std::string(400, 'm'));
    ASSERT_TRUE(util::setFileAttribute("E:/Navi/Maps/eu.map", platform::kAttributeReadOnly));
    writeFile(device_ / "Other/keep.txt", "keep");
    Calls calls;
    test::ProgressInto into(&calls, nullptr);
    // The lower-case path must still find the folder created as Navi.
    EXPECT_TRUE(removeTree("E:/navi", &into));
    EXPECT_FALSE(fs::exists(device_ / "Navi"));
    EXPECT_TRUE(fs::exists(device_ / "Other/keep.txt"));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls.back(), test::ProgressCall(100, 100));
    // The two files hold 600 and 400 of 1000 bytes, so the first call says 60 or 40 depending on
    // which is deleted first.
    EXPECT_TRUE(calls.front() == test::ProgressCall(60, 100) || calls.front() == test::ProgressCall(40, 100));
}

TEST_F(NavigationRemovalTest, ASmallFolderGoesWithoutProgressAndAMissingOneIsNothingToDo) {
    writeFile(device_ / "Navi/a.txt", std::string(50, 'a'));
    Calls calls;
    test::ProgressInto into(&calls, nullptr);
    EXPECT_TRUE(removeTree("E:/Navi", &into));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(removeTree("E:/Navi", &into));
}

TEST_F(NavigationRemovalTest, AFileThatCannotBeDeletedStopsTheRemoval) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    writeFile(device_ / "Navi/a.txt", "a");
    std::string locked = device_ / "Navi/Locked";
    fs::create_directories(locked);
    // Root ignores permission bits, so a separate file system made read-only is what keeps the
    // file from being deleted.
    ASSERT_EQ(::mount("tmpfs", locked.c_str(), "tmpfs", 0, "size=1m"), 0);
    // Detaches the mount even when an assertion leaves the test early, and before the fixture's
    // temporary folder is destroyed.
    struct Unmount {
        std::string point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } unmount{locked};
    writeFile(locked + "/in-use.dat", "held");
    ASSERT_EQ(::mount(nullptr, locked.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    EXPECT_FALSE(removeTree("E:/Navi", nullptr));
    EXPECT_TRUE(fs::exists(locked + "/in-use.dat"));
    EXPECT_TRUE(fs::exists(device_ / "Navi"));
}

// The removal deletes the device's links themselves and never anything they point at, nor
// reads it.
TEST(NavigationRemovalOnLinks, DeletesLinksButNeverWhatTheyPointAt) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    struct Case {
        const char* what;
        const char* link;    // below the device
        const char* target;  // below the canary
    };
    const Case cases[] = {
        {"the navigation folder is a link", "Navi", ""},
        {"a folder inside it is a link", "Navi/Maps", "/keep"},
        {"a file inside it is a link", "Navi/Kestra.exe", "/secret.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TmpfsMount device(4 * 1024 * 1024);
        test::Canary canary;
        ASSERT_TRUE(device.ok() && canary.ok());
        DriveMapping drives({{'E', device.path()}});
        writeFile(device.path() + "/Navi/Voice/v.dat", "v");
        writeFile(device.path() + "/Music/a.mp3", "a");
        // symlink fails when its name is taken, so the real folder makes way for the link in the
        // first case.
        if (std::string(c.link) == "Navi") fs::remove_all(device.path() + "/Navi");
        ASSERT_EQ(::symlink((canary.path() + c.target).c_str(), (device.path() + "/" + c.link).c_str()), 0);

        EXPECT_TRUE(removeTree("E:/Navi", nullptr));
        // symlink_status looks at the link itself; following it would report a leftover dangling
        // link as gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(device.path() + "/Navi")));
        EXPECT_EQ(test::readFile(device.path() + "/Music/a.mp3"), "a");
        EXPECT_EQ(canary.disturbed(), "");
    }
}

}  // namespace
}  // namespace vortel::install
