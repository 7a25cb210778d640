/*
 * Checks what a volume query reports for a tmpfs, an ordinary folder and FAT volumes, and how
 * labels and letter case are handled on them. Most tests mount a volume of known size or label,
 * map a drive letter to it and then ask through that letter. Where root or a mount tool is
 * missing, they skip instead of failing.
 */
#include "platform/volume.h"

#include "platform/paths.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace vortel::platform {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(Volume, ReportsTheExactCapacityAndFreeBytesOfATmpfsDrive) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    test::TmpfsMount mount(64 * kMiB);
    ASSERT_TRUE(mount.ok());
    test::DriveMapping drives({{'E', mount.path()}});

    VolumeInfo before;
    ASSERT_TRUE(queryVolume("E:", before));
    EXPECT_EQ(before.capacityBytes, 64 * kMiB);
    EXPECT_EQ(before.freeBytes, 64 * kMiB);
    EXPECT_EQ(before.fileSystem, "tmpfs");
    EXPECT_EQ(before.mountPoint, mount.path());
    EXPECT_GT(before.clusterSize, 0u);

    // 3 MiB is a whole number of memory pages, so the free space falls from 64 MiB to exactly 61
    // MiB. The second query names the file itself, not the drive.
    test::writeBytes(mount.path() + "/Navi/big.bin", 3 * kMiB, 1);
    VolumeInfo after;
    ASSERT_TRUE(queryVolume("E:/Navi/big.bin", after));
    EXPECT_EQ(after.freeBytes, 61 * kMiB);
}

TEST(Volume, AnswersForTheNearestExistingFolderOfANativePath) {
    test::TempDir dir;
    VolumeInfo info;
    // None of these three folders exists, so the answer has to come from the temporary folder
    // above them.
    ASSERT_TRUE(queryVolume(dir / "not/yet/made", info));
    EXPECT_GT(info.capacityBytes, 0u);
    // No mapping is made for this letter, so there is no existing parent to fall back on.
    EXPECT_FALSE(queryVolume("Q:/Navi", info));
}

TEST(Volume, ReadsTheLabelAndCaseRulesOfAFatImage) {
    if (!test::isRoot()) GTEST_SKIP() << "fusefat mounts need root here";
    test::FatImage fat(64 * kMiB, "KESTRA");
    if (!fat.ok()) GTEST_SKIP() << "mkfs.vfat or fusefat missing";
    test::DriveMapping drives({{'F', fat.path()}});
    test::writeFile(fat.path() + "/Navi/Save/KSTPOI17.DAT", "poi");

    EXPECT_EQ(volumeLabel("F:"), "KESTRA");
    // The file was written with other letter case, so this read depends on nativePath finding the
    // real name.
    EXPECT_EQ(test::readFile(nativePath("F:/NAVI/save/kstpoi17.dat")), "poi");
    VolumeInfo info;
    ASSERT_TRUE(queryVolume("F:", info));
    // The type names the FUSE driver here; the kernel's own mount in the next test reports vfat.
    EXPECT_EQ(info.fileSystem, "fuse.fusefat");
}

TEST(Volume, ReadsTheLabelAndCaseRulesOfAVfatCard) {
    if (!test::isRoot()) GTEST_SKIP() << "loop devices need root";
    test::LoopFatMount card(64 * kMiB, "KESTRA");
    if (!card.ok()) GTEST_SKIP() << "no vfat card: " << card.problem();
    test::DriveMapping drives({{'F', card.path()}});
    test::writeFile(card.path() + "/Navi/Save/KSTPOI17.DAT", "poi");

    EXPECT_EQ(volumeLabel("F:"), "KESTRA");
    EXPECT_EQ(test::readFile(nativePath("F:/NAVI/save/kstpoi17.dat")), "poi");
    VolumeInfo info;
    ASSERT_TRUE(queryVolume("F:", info));
    EXPECT_EQ(info.fileSystem, "vfat");
    EXPECT_GT(info.capacityBytes, 0u);
}

TEST(Volume, HasNoLabelForAVolumeWithoutOne) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    test::TmpfsMount mount(kMiB);
    ASSERT_TRUE(mount.ok());
    // Asked by native path, with no drive mapping in place.
    EXPECT_EQ(volumeLabel(mount.path()), "");
}

}  // namespace
}  // namespace vortel::platform
