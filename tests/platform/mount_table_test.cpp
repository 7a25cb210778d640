#include "platform/mount_table.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>

#include "test_support.h"

namespace vortel::platform {
namespace {

// The table writes a blank, a tab and a backslash in a mount point as octal escapes; they come
// back as they were, so that the point matches the path a drive resolves to.
TEST(MountTable, GivesMountPointsWithBlanksAsTheyAre) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    test::TempDir dir;
    const std::string point = dir / "NO NAME\tcard\\1";
    std::filesystem::create_directories(point);
    if (::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
    const std::vector<MountEntry> table = readMountTable();
    const MountEntry inside = mountOf(point + "/Navi");
    ::umount2(point.c_str(), MNT_DETACH);

    EXPECT_TRUE(std::any_of(table.begin(), table.end(), [&](const MountEntry& entry) {
        return entry.point == point && entry.type == "tmpfs" && entry.source == "tmpfs";
    }));
    EXPECT_EQ(inside.point, point);
    EXPECT_EQ(inside.type, "tmpfs");
}

}  // namespace
}  // namespace vortel::platform
