/*
 * Plans an update from a package list and a device, and checks the figures and the text made from
 * them before anything is downloaded. Small tmpfs mounts stand for the device and the computer, so
 * that a few MiB decide whether room is short. Each test puts known files on them, fills a
 * WizardState, calls planUpdate and passes the result to describePlan. Expected free space is read
 * from the mounts after planning, so the figures agree only while planning itself writes nothing
 * there. The last test needs no mounts and covers the rounding of sizes.
 */
#include "install/update_plan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/translate.h"
#include "test_support.h"

namespace vortel::install {
namespace {

namespace fs = std::filesystem;
using discovery::PackageType;
using discovery::UpdateInfo;
using discovery::UpdateInfos;
using discovery::UpdateSource;

constexpr std::uint64_t kMiB = 1024 * 1024;

UpdateInfo package(PackageType type, discovery::Version version, std::initializer_list<std::uint64_t> sources,
                   std::uint32_t size = 0) {
    UpdateInfo info;
    info.type = discovery::wireNumber(type);
    info.version = version.value_or("");
    info.size = size;
    for (std::uint64_t bytes : sources) {
        UpdateSource source;
        // The count is read before the source is added, so the addresses end in 0, 1 and so on and
        // stay distinct.
        source.uri = "http://127.0.0.1/packages/" + std::to_string(info.sources.size());
        source.size = static_cast<std::uint32_t>(bytes);
        info.sources.push_back(source);
    }
    return info;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A device of 8 MiB holding 3 MiB and a page (2 MiB of it maps), and a computer whose work
// folder lies on a volume of 16 MiB.
class UpdatePlanOnDrives : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::isRoot()) GTEST_SKIP() << "tmpfs drives need root";
        ASSERT_TRUE(device_.ok());
        ASSERT_TRUE(computer_.ok());
        test::writeBytes(device_.path() + "/Navi/Maps/old.map", 2 * kMiB, 1);
        // One whole page, so the file takes as much room on tmpfs as its size says.
        test::writeBytes(device_.path() + "/Navi/Kestra.exe", 4096, 2);
        test::writeBytes(device_.path() + "/Music/song.mp3", kMiB, 3);
        fs::create_directories(work());
    }
    // Ends in a slash because file names are appended to it directly.
    std::string work() const { return computer_.path() + "/vortel/"; }
    std::uint64_t deviceFree() const { return fs::space(device_.path()).free; }
    std::uint64_t computerFree() const { return fs::space(computer_.path()).free; }

    UpdatePlan plan(UpdateInfos list) {
        discovery::WizardState state("KESTRA-M9");
        state.updateList() = std::move(list);
        state.setDeviceRoot("E:");
        return planUpdate(state, work());
    }

    // Both mounts must stand before drives_, which reads the path of device_ when it is built.
    test::TmpfsMount device_{8 * kMiB};
    test::TmpfsMount computer_{16 * kMiB};
    test::DriveMapping drives_{{'E', device_.path()}};
};

TEST_F(UpdatePlanOnDrives, CountsTheDownloadTheRoomAndTheBackupAndSaysWhatIsShort) {
    constexpr std::uint64_t kDeviceFiles = 3 * kMiB + 4096;
    struct Case {
        const char* name;
        UpdateInfos list;
        std::uint64_t partialFile;  // bytes of map.part1.rar already in the work folder
        std::uint64_t download;
        std::uint64_t toCome;
        std::uint64_t deviceNeeded;
        std::uint64_t deviceFreed;
        bool deviceShort;
        bool computerShort;
    };
    // With 3 MiB and a page in use, the device has just under 5 MiB free. The program of 7 MiB
    // frees nothing and is short by 2 MiB and 4096 bytes; the map of 10 MiB also gains the 2 MiB
    // of old maps and is short by 3 MiB and 4096 bytes. The computer needs the download, the
    // unpacked files and the backup together: for the last case 12 + 12 + 3 MiB and a page, more
    // than its 16 MiB.
    const Case cases[] = {
        {"room everywhere: the new maps replace the old folder",
         {package(PackageType::map, "2014/8/26", {kMiB, kMiB / 2}), package(PackageType::prog, "V3.4.1", {kMiB / 2})},
         0, 2 * kMiB, 2 * kMiB, 2 * kMiB, 2 * kMiB, false, false},
        {"part of a package is in the work folder already",
         {package(PackageType::map, "2014/8/26", {kMiB})},
         kMiB / 4, kMiB, kMiB - kMiB / 4, kMiB, 2 * kMiB, false, false},
        {"a program freeing nothing that is known, larger unpacked than downloaded",
         {package(PackageType::prog, std::nullopt, {kMiB}, 7 * kMiB)},
         0, kMiB, kMiB, 7 * kMiB, 0, true, false},
        {"a map larger than the device",
         {package(PackageType::map, "2015/1/1", {kMiB}, 10 * kMiB)},
         0, kMiB, kMiB, 10 * kMiB, 2 * kMiB, true, false},
        {"more than the computer holds",
         {package(PackageType::mapc, "2015/1/1", {6 * kMiB, 6 * kMiB})},
         0, 12 * kMiB, 12 * kMiB, 12 * kMiB, 2 * kMiB, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the partial file of an earlier case, which would otherwise lower both the
        // download to come and the free room of this one. Removing a file that is not there is no
        // error.
        fs::remove(work() + "map.part1.rar");
        if (c.partialFile != 0) test::writeBytes(work() + "map.part1.rar", c.partialFile, 4);
        const UpdatePlan p = plan(c.list);

        EXPECT_EQ(p.device.drive, "E:");
        EXPECT_EQ(p.device.model, "KESTRA-M9");
        EXPECT_EQ(p.device.capacityBytes, 8 * kMiB);
        EXPECT_EQ(p.device.freeBytes, deviceFree());
        ASSERT_EQ(p.packages.size(), c.list.size());
        EXPECT_EQ(p.packages[0].type, c.list[0].type);
        EXPECT_EQ(p.downloadBytes, c.download);
        EXPECT_EQ(p.downloadToCome, c.toCome);
        EXPECT_EQ(p.deviceNeededBytes, c.deviceNeeded);
        EXPECT_EQ(p.deviceFreedBytes, c.deviceFreed);
        EXPECT_EQ(p.backupBytes, kDeviceFiles);
        EXPECT_EQ(p.backupFolder, work() + "_backup_");
        EXPECT_EQ(p.computerNeededBytes, c.toCome + c.deviceNeeded + kDeviceFiles);
        EXPECT_EQ(p.computerFreeBytes, computerFree());

        // The numbers are unsigned, so the room is capped at the need before subtracting; with
        // room to spare the result is 0 instead of a huge wrapped value.
        const std::uint64_t deviceMissing = c.deviceNeeded - std::min(c.deviceNeeded, deviceFree() + c.deviceFreed);
        EXPECT_EQ(p.deviceShortBy(), deviceMissing);
        EXPECT_EQ(p.deviceShortBy() != 0, c.deviceShort);
        EXPECT_EQ(p.computerShortBy() != 0, c.computerShort);
        // A lower bound only: the division drops the fraction, and the estimate may hold more than
        // the download.
        EXPECT_GE(p.estimatedTime.count(), static_cast<long long>(c.toCome / kAssumedDownloadBytesPerSecond));

        const std::string text = describePlan(p);
        EXPECT_TRUE(contains(text, "Device: drive E:, label none, model KESTRA-M9")) << text;
        EXPECT_TRUE(contains(text, "Size 8.0 MB")) << text;
        // When nothing is short this looks for "short of 0.0 MB", which must not appear either.
        EXPECT_EQ(contains(text, "The device is short of " + megabytesText(deviceMissing)), c.deviceShort) << text;
        EXPECT_EQ(contains(text, "This computer is short of " + megabytesText(p.computerShortBy())), c.computerShort)
            << text;
        EXPECT_EQ(contains(text, "still to fetch"), c.toCome != c.download) << text;
        EXPECT_TRUE(contains(text, "Backup of the device: " + megabytesText(kDeviceFiles) + ", kept in " + work() +
                                       "_backup_"))
            << text;
        EXPECT_TRUE(contains(text, "This is only an estimate: it assumes a download at 2 MB/s")) << text;
        EXPECT_EQ(contains(text, "version unknown"), c.list[0].version.empty()) << text;
    }
}

TEST_F(UpdatePlanOnDrives, CountsTheOldBackupAsRoomTheBackupFrees) {
    // Takes half of the computer's 16 MiB. The new plan needs 2 MiB to download, 4 MiB unpacked
    // and 3 MiB and a page of backup, so it fits only once these 8 MiB count as free.
    test::writeBytes(work() + "_backup_/Navi/Maps/old.map", 8 * kMiB, 5);
    // 9 MiB needed in all with 8 MiB free: short, but for the old backup the new one replaces.
    const UpdatePlan p = plan({package(PackageType::map, "2015/1/1", {2 * kMiB}, 4 * kMiB)});
    EXPECT_GT(p.computerNeededBytes, p.computerFreeBytes);
    EXPECT_EQ(p.oldBackupBytes, 8 * kMiB);
    EXPECT_EQ(p.computerShortBy(), 0u);
    const std::string text = describePlan(p);
    EXPECT_TRUE(contains(text, "and 8.0 MB freed by the previous backup (in " + work() + ")")) << text;
    EXPECT_FALSE(contains(text, "This computer is short of")) << text;
}

// What the update writes and keeps, before anything is downloaded: a device that is not
// formatted keeps what lies outside the folder the update replaces; a formatted one has all of
// it written back.
TEST_F(UpdatePlanOnDrives, SaysWhatTheUpdateWritesToTheDeviceAndWhatItKeeps) {
    const std::uint64_t program = 4096, music = kMiB;  // the maps (2 MiB) lie in the folders replaced
    struct Case {
        const char* name;
        const char* model;
        const char* removeMode;  // nullptr: the description names none
        PackageType type;
        std::uint64_t kept;
        bool formatted;
    } cases[] = {
        {"maps replacing the map folder", "KESTRA-M9", nullptr, PackageType::map, program + music, false},
        {"a program replacing the navigation folder", "KESTRA-M9", nullptr, PackageType::prog, music, false},
        {"a device not formatted by default", "KESTRA-T5", nullptr, PackageType::prog, music, false},
        {"a full format asked for", "KESTRA-T5", "LowLevelFormat", PackageType::prog, 0, true},
        {"a model that is never formatted", "KESTRA-M9", "LowLevelFormat", PackageType::prog, music, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        discovery::WizardState state(c.model);
        UpdateInfo info = package(c.type, "1.0", {kMiB / 2});
        // Set only when the case names a mode, so that the others keep the default of UpdateInfo.
        if (c.removeMode != nullptr) info.removeMode = c.removeMode;
        state.updateList() = {info};
        state.setDeviceRoot("E:");
        const UpdatePlan p = planUpdate(state, work());
        EXPECT_EQ(p.deviceFormatted, c.formatted);
        EXPECT_EQ(p.deviceKeptBytes, c.kept);
        // After a format the music has to be written back on top of the package, 0.5 + 1 MiB,
        // which the text gives as 1.5 MB. The old maps are not added, since they lie in the folder
        // being replaced.
        EXPECT_EQ(p.deviceWrittenBytes, kMiB / 2 + (c.formatted ? music : 0));
        const std::string text = describePlan(p);
        if (c.formatted) {
            EXPECT_TRUE(contains(text, "The device is formatted first: the update writes 1.5 MB to it")) << text;
        } else {
            EXPECT_TRUE(contains(text, "The update writes at most 0.5 MB to the device and keeps " +
                                           megabytesText(c.kept) + " on it as it is."))
                << text;
        }
    }
}

TEST(UpdatePlan, SizesReadInMegabytesRoundedUpToATenth) {
    // The integer division makes 1.9 MiB 1992294 bytes, a fraction below the exact value, so it
    // still rounds up to 1.9; one byte more would read 2.0. The 5 GiB entry lies beyond 32 bits
    // and would expose a narrower type.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0.0 MB"}, {1, "0.1 MB"}, {kMiB, "1.0 MB"}, {kMiB + 1, "1.1 MB"},
        {kMiB * 19 / 10, "1.9 MB"}, {2 * kMiB - 1, "2.0 MB"}, {5ull << 30, "5120.0 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(megabytesText(bytes), text) << bytes;
}

}  // namespace
}  // namespace vortel::install
