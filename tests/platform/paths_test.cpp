/*
 * Checks how drive letters are found and how drive paths become native ones. The table comes
 * either from the VORTEL_DRIVES variable or, when that is unset, from the mounted block devices;
 * nativePath then looks up the letter and matches each component to what exists on disk. The last
 * test covers the plain text functions, which need no drive.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

#include "test_support.h"

namespace vortel::platform {
namespace {

using test::DriveMapping;
using test::TempDir;
using test::writeFile;

TEST(DriveTable, ReadsTheVariableAndIgnoresMalformedItems) {
    DriveMapping drives({{'e', "/media/u/NAVI/"}, {'F', "/mnt/sd"}});
    ::setenv("VORTEL_DRIVES", "e=/media/u/NAVI/;F=/mnt/sd;GG=/x;=/y;H=", 1);
    std::vector<Drive> table = driveTable();
    // Three items fall away: GG is no single letter, "=/y" has no letter and "H=" has no folder.
    // Of those kept, the letter is made upper case and the closing slash is cut.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].letter, 'E');
    EXPECT_EQ(table[0].mountPoint, "/media/u/NAVI");
    EXPECT_EQ(table[1].letter, 'F');
    EXPECT_EQ(mountPointOf('f'), "/mnt/sd");
    EXPECT_FALSE(mountPointOf('G').has_value());
}

// A card is a block device; a tmpfs under /mnt is not a drive.
TEST(DriveTable, FindsRemovableMountsOfBlockDevicesWhenTheVariableIsUnset) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    test::LoopExt4Mount card(16 << 20, "CARD");
    if (!card.ok()) GTEST_SKIP() << "ext4 on a loop device cannot be mounted here";
    // The process number keeps test runs at the same time from using each other's folders.
    const std::string point = "/mnt/vortel-drive-test-" + std::to_string(::getpid());
    const std::string memory = point + "-tmpfs";
    std::filesystem::create_directories(point);
    std::filesystem::create_directories(memory);
    ASSERT_EQ(::mount(card.path().c_str(), point.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount("tmpfs", memory.c_str(), "tmpfs", 0, "size=1m"), 0);
    const char* saved = std::getenv("VORTEL_DRIVES");
    // The text is copied because changing the environment may invalidate the pointer from getenv;
    // afterwards saved only tells whether the variable was set.
    std::string savedValue = saved != nullptr ? saved : "";
    ::unsetenv("VORTEL_DRIVES");

    // The result is taken here and judged only after the variable is restored and both mounts are
    // gone: a failing ASSERT returns at once and would leave them behind.
    std::vector<Drive> table = driveTable();

    if (saved != nullptr) ::setenv("VORTEL_DRIVES", savedValue.c_str(), 1);
    for (const std::string& mounted : {point, memory}) {
        ::umount2(mounted.c_str(), MNT_DETACH);
        // The folder can be removed only once nothing is mounted on it.
        std::filesystem::remove(mounted);
    }
    auto at = [&](const std::string& where) {
        return std::find_if(table.begin(), table.end(), [&](const Drive& d) { return d.mountPoint == where; });
    };
    ASSERT_NE(at(point), table.end());
    EXPECT_GE(at(point)->letter, 'D');
    EXPECT_EQ(at(memory), table.end());
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                               [](const Drive& a, const Drive& b) { return a.mountPoint < b.mountPoint; }));
}

TEST(NativePath, ResolvesExistingComponentsWithoutRegardToCase) {
    TempDir drive;
    writeFile(drive / "Navi/Maps/Europe.map", "x");
    DriveMapping drives({{'E', drive.path()}});

    EXPECT_EQ(nativePath("E:"), drive.path());
    // Both separators and any case are accepted, and the result carries the names as they are on
    // the disk.
    EXPECT_EQ(nativePath("e:\\NAVI\\maps\\europe.MAP"), drive.path() + "/Navi/Maps/Europe.map");
    // Components that do not exist yet keep the case they were given.
    EXPECT_EQ(nativePath("E:/navi/New/File.txt"), drive.path() + "/Navi/New/File.txt");
    EXPECT_EQ(nativePath("E:/Navi/"), drive.path() + "/Navi/");
}

TEST(NativePath, RefusesAbsentDrivesAndKeepsNativePaths) {
    DriveMapping drives({{'E', "/nonexistent"}});
    EXPECT_EQ(nativePath("Q:/Navi"), "");
    // The mount point of a pulled device is gone: nothing may be written in its place.
    EXPECT_EQ(nativePath("E:/Navi"), "");
    // In a native path a backslash is an ordinary character of a name, so it must not be turned
    // into a separator.
    EXPECT_EQ(nativePath("/tmp/x\\y"), "/tmp/x\\y");
    EXPECT_EQ(nativePath("relative/name"), "relative/name");
}

TEST(PathText, SplitsAndJoins) {
    EXPECT_EQ(joinPath("E:", "Navi"), "E:/Navi");
    EXPECT_EQ(normaliseSeparators("Navi\\Save/x"), "Navi/Save/x");
    EXPECT_EQ(parentPath("E:/Navi/a.txt"), "E:/Navi");
    EXPECT_EQ(parentPath("a.txt"), "");
    EXPECT_EQ(lastComponent("E:\\Navi\\Save"), "Save");
    EXPECT_TRUE(isDrivePath("E:"));
    EXPECT_TRUE(isDrivePath("e:\\x"));
    // After the colon there must be a separator or the end of the text.
    EXPECT_FALSE(isDrivePath("E:x"));
    EXPECT_FALSE(isDrivePath("/tmp"));
    EXPECT_EQ(driveOf("e:/Navi"), "E:");
}

}  // namespace
}  // namespace vortel::platform
