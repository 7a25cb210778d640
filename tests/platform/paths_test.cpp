/*
 * Checks how drive letters become folders of the computer: first which letters the drive table
 * offers and which it refuses, then how a path such as E:/Navi turns into a native one, and last
 * the plain text helpers for paths. The settings a test needs are scoped objects, so an inner one
 * holds until its block ends and the order of declaration matters. Two of the table tests mount
 * real file systems, which takes root, and are skipped without it.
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
    // Declared after the mapping so that this text is what the table reads. "GG=/x" has two
    // letters, "=/y" has none and "H=" has no folder, so of five items two remain.
    test::ScopedEnv malformed("VORTEL_DRIVES", "e=/media/u/NAVI/;F=/mnt/sd;GG=/x;=/y;H=");
    std::vector<Drive> table = driveTable();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].letter, 'E');
    // The trailing separator is dropped, so that joining a name to the mount point gives no double
    // one.
    EXPECT_EQ(table[0].mountPoint, "/media/u/NAVI");
    EXPECT_EQ(table[1].letter, 'F');
    EXPECT_EQ(mountPointOf('f'), "/mnt/sd");
    EXPECT_FALSE(mountPointOf('G').has_value());
}

// A card is a block device; a tmpfs under /mnt is not a drive.
TEST(DriveTable, FindsRemovableMountsOfBlockDevicesWhenTheVariableIsUnset) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    // 16 << 20 bytes is 16 MiB. The loop device gives the mount a block device as its source,
    // which a tmpfs lacks.
    test::LoopExt4Mount card(16 << 20, "CARD");
    if (!card.ok()) GTEST_SKIP() << "ext4 on a loop device cannot be mounted here";
    // The process id keeps test processes running at the same time from sharing a folder under
    // /mnt.
    const std::string point = "/mnt/vortel-drive-test-" + std::to_string(::getpid());
    const std::string memory = point + "-tmpfs";
    std::filesystem::create_directories(point);
    std::filesystem::create_directories(memory);
    ASSERT_EQ(::mount(card.path().c_str(), point.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount("tmpfs", memory.c_str(), "tmpfs", 0, "size=1m"), 0);
    std::vector<Drive> table;
    {
        // Only the reading of the table needs the variable gone; the block ends the override
        // before the clean-up.
        test::ScopedEnv unset("VORTEL_DRIVES", nullptr);
        table = driveTable();
    }
    // The table is already a copy, so both mounts go before anything is checked and a failed check
    // leaves none behind. The unmount must come first, as a folder in use as a mount point cannot
    // be removed.
    for (const std::string& mounted : {point, memory}) {
        ::umount2(mounted.c_str(), MNT_DETACH);
        std::filesystem::remove(mounted);
    }
    auto at = [&](const std::string& where) {
        return std::find_if(table.begin(), table.end(), [&](const Drive& d) { return d.mountPoint == where; });
    };
    // Must stop the test when it fails, since the next line dereferences the iterator.
    ASSERT_NE(at(point), table.end());
    EXPECT_GE(at(point)->letter, 'D');
    EXPECT_EQ(at(memory), table.end());
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                               [](const Drive& a, const Drive& b) { return a.mountPoint < b.mountPoint; }));
}

// A drive is where a whole volume is mounted; any other folder named in the variable is left out
// of the table and said to be refused, unless the tests' switch lets folders stand in.
TEST(DriveTable, TakesOnlyTheRootsOfMountedVolumes) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    TempDir parent;
    const std::string card = parent.path() + "/card";
    const std::string bound = parent.path() + "/bound";
    const std::string whole = parent.path() + "/whole";
    for (const std::string& folder : {card, bound, whole}) std::filesystem::create_directories(folder);
    ASSERT_EQ(::mount("tmpfs", card.c_str(), "tmpfs", 0, "size=1m"), 0);
    // Made after the mount, so the folder lies on the tmpfs. Binding it gives a mount point that
    // shows only part of a volume, while binding the card itself shows the whole.
    std::filesystem::create_directories(card + "/Navi");
    ASSERT_EQ(::mount((card + "/Navi").c_str(), bound.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount(card.c_str(), whole.c_str(), nullptr, MS_BIND, nullptr), 0);
    struct Case {
        const char* what;
        std::string folder;
        bool drive;      // in the table without the switch
        bool refused;    // said to be refused
    };
    // The last row is neither refused nor left out: an absent folder keeps its letter, and it is
    // nativePath that then gives an empty path.
    const std::vector<Case> cases = {
        {"the card's mount", card, true, false},
        {"the card's mount written with a trailing separator", card + "/", true, false},
        {"the whole card mounted a second time", whole, true, false},
        {"a plain folder", parent.path(), false, true},
        {"the folder above the card's mount", card + "/..", false, true},
        {"a folder on the card", card + "/Navi", false, true},
        {"a folder of the card bound elsewhere", bound, false, true},
        {"a folder that is not there (a device pulled with its folder)", parent.path() + "/gone", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriveMapping drives({{'E', c.folder}});
        {
            // Confined to this block, because the checks after it need the switch on again.
            test::ScopedEnv strict("VORTEL_TEST_FOLDER_DRIVES", nullptr);
            EXPECT_EQ(mountPointOf('E').has_value(), c.drive);
            EXPECT_EQ(refusalOf('e').has_value(), c.refused);
            if (c.refused) {
                EXPECT_EQ(refusedDrives().size(), 1u);
                // The message repeats the folder as it was configured, so "/.." is expected to
                // appear unresolved.
                EXPECT_NE(refusalMessage(*refusalOf('E')).find("E=" + c.folder + " is not used"), std::string::npos);
            }
        }
        EXPECT_TRUE(mountPointOf('E').has_value());  // the tests' switch lets any folder stand in
        EXPECT_FALSE(refusalOf('E').has_value());
    }
    // Each entry on its own: a refused one leaves the others in the table.
    DriveMapping both({{'E', card}, {'F', parent.path()}});
    // "0" turns the switch off just as leaving it unset does.
    test::ScopedEnv strict("VORTEL_TEST_FOLDER_DRIVES", "0");
    ASSERT_EQ(driveTable().size(), 1u);
    EXPECT_EQ(driveTable().front().letter, 'E');
    EXPECT_EQ(refusalOf('F')->folder, parent.path());
    ::umount2(whole.c_str(), MNT_DETACH);
    ::umount2(bound.c_str(), MNT_DETACH);
    ::umount2(card.c_str(), MNT_DETACH);
}

TEST(NativePath, ResolvesExistingComponentsWithoutRegardToCase) {
    TempDir drive;
    writeFile(drive / "Navi/Maps/Europe.map", "x");
    DriveMapping drives({{'E', drive.path()}});

    EXPECT_EQ(nativePath("E:"), drive.path());
    // Letter, separators and names all differ from the disk: e: finds E, NAVI finds Navi, and
    // europe.MAP finds Europe.map.
    EXPECT_EQ(nativePath("e:\\NAVI\\maps\\europe.MAP"), drive.path() + "/Navi/Maps/Europe.map");
    // Components that do not exist yet keep the case they were given.
    EXPECT_EQ(nativePath("E:/navi/New/File.txt"), drive.path() + "/Navi/New/File.txt");
    // A trailing separator survives, unlike in the mount points of the table.
    EXPECT_EQ(nativePath("E:/Navi/"), drive.path() + "/Navi/");
}

TEST(NativePath, RefusesAbsentDrivesAndKeepsNativePaths) {
    DriveMapping drives({{'E', "/nonexistent"}});
    EXPECT_EQ(nativePath("Q:/Navi"), "");
    // The mount point of a pulled device is gone: nothing may be written in its place.
    EXPECT_EQ(nativePath("E:/Navi"), "");
    // A backslash is an ordinary character in a Linux file name, so only drive paths have theirs
    // converted.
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
    // After the colon only a separator or the end of the text makes a drive path.
    EXPECT_FALSE(isDrivePath("E:x"));
    EXPECT_FALSE(isDrivePath("/tmp"));
    EXPECT_EQ(driveOf("e:/Navi"), "E:");
}

}  // namespace
}  // namespace vortel::platform
