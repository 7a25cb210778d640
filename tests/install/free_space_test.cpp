#include "install/free_space.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "fileengine/tree_size.h"
#include "test_support.h"

namespace vortel::install {
namespace {

namespace fs = std::filesystem;
using discovery::UpdateInfo;
using discovery::UpdateInfos;
using test::DriveMapping;
using test::TempDir;
using test::TmpfsMount;
using test::writeBytes;
using test::writeFile;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Only the type is filled in; the sizes come from the files each test unpacks.
UpdateInfos packages(std::initializer_list<std::int32_t> types) {
    UpdateInfos list;
    for (std::int32_t type : types) {
        UpdateInfo info;
        info.type = type;
        list.push_back(info);
    }
    return list;
}

// The waiting thread adds statuses while the test thread reads them, so both lock, and all() hands
// out a copy.
class RecordingReporter : public Progress {
public:
    void statusChanged(const std::string& text) override {
        std::lock_guard lock(mutex);
        statuses.push_back(text);
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return statuses;
    }
    std::mutex mutex;
    std::vector<std::string> statuses;
};

class FreeSpaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
        ASSERT_TRUE(device_.ok());
        inputs_ = {"E:", work_.path() + "/", "/Navi", "/Navi/Maps", ""};
    }
    std::string unpacked(const std::string& relative) const { return work_ / ("_decompress_/" + relative); }

    // Just 8 MiB, so a few small files fill it and the deficits can be worked out exactly. It
    // comes before drives_, whose initializer needs its path.
    TmpfsMount device_{8 * kMiB};
    TempDir work_;
    DriveMapping drives_{{'E', device_.path()}};
    RoomInputs inputs_;
};

TEST(FreeSpace, RoundsToClustersAndReportsTheDeficitInWholeMebibytesPlusOne) {
    EXPECT_EQ(clusterRounded(1, 32768), 32768u);
    EXPECT_EQ(clusterRounded(0, 32768), 0u);
    EXPECT_EQ(clusterRounded(32769, 32768), 65536u);
    EXPECT_EQ(deficitMegabytes(1), 1u);
    EXPECT_EQ(deficitMegabytes(kMiB), 2u);
    // 5 GiB is 5120 MiB, plus one. The ull suffix is needed because 5 << 30 does not fit in an
    // int.
    EXPECT_EQ(deficitMegabytes(5ull << 30), 5121u);
}

TEST_F(FreeSpaceTest, ProgramFilesReplacingFilesOfTheSameSizeNeedNoExtraRoom) {
    writeBytes(device_.path() + "/Navi/big.bin", 6 * kMiB, 1);
    writeBytes(unpacked("_program_/Navi/big.bin"), 6 * kMiB, 2);
    std::uint64_t deficit = 99;
    EXPECT_TRUE(checkDeviceRoom(inputs_, packages({2}), deficit));

    writeBytes(unpacked("_program_/Navi/more.bin"), 3 * kMiB, 3);
    EXPECT_FALSE(checkDeviceRoom(inputs_, packages({2}), deficit));
    // 3 MiB more on a device with 2 MiB free.
    EXPECT_EQ(deficit, 3 * kMiB - (8 * kMiB - 6 * kMiB));
}

TEST_F(FreeSpaceTest, AMapPackageFreesTheWholeMapFolderOncePerMapPackage) {
    writeBytes(device_.path() + "/Navi/Maps/old-name.map", 5 * kMiB, 1);
    writeBytes(unpacked("_mapdata_/x/Maps/new-name.map"), 7 * kMiB, 2);
    std::uint64_t deficit = 0;
    // 3 MiB are free and the old map gives back 5, so 7 fit. The names differ, so matching file by
    // file would have freed nothing.
    EXPECT_TRUE(checkDeviceRoom(inputs_, packages({1}), deficit));

    // A mapc package next to it needs its own room, but the map folder counts as freed twice.
    writeBytes(unpacked("_custom_mapdata_/Maps/extra.map"), 5 * kMiB, 3);
    // Needed are 7 + 5 = 12 MiB; free are 3 + 2 * 5 = 13. Counting the folder once would give only
    // 8 and fail.
    EXPECT_TRUE(checkDeviceRoom(inputs_, packages({1, 4}), deficit));
}

// A map folder that the removal does not take (it lies outside the navigation folder, or the
// navigation folder is inside it) is written over: only the files the new maps replace are freed.
TEST_F(FreeSpaceTest, AMapFolderThatStaysFreesOnlyWhatTheNewMapsReplace) {
    writeBytes(device_.path() + "/Music/old-name.map", 5 * kMiB, 1);
    writeBytes(device_.path() + "/Music/same-name.map", 1 * kMiB, 2);
    writeBytes(unpacked("_mapdata_/x/Music/new-name.map"), 5 * kMiB, 3);
    writeBytes(unpacked("_mapdata_/x/Music/same-name.map"), 1 * kMiB, 4);
    for (const char* navi : {"/Navi", ""}) {
        SCOPED_TRACE(navi);
        inputs_.naviFolder = navi;
        inputs_.mapsFolder = "/Music";
        std::uint64_t deficit = 0;
        EXPECT_FALSE(checkDeviceRoom(inputs_, packages({1}), deficit));
        // 6 MiB needed, 1 MiB of it replaced, 2 MiB free.
        EXPECT_EQ(deficit, 3 * kMiB);
    }
    // A custom map package empties its folder first: there the whole folder is freed.
    writeBytes(unpacked("_custom_mapdata_/Maps/extra.map"), 7 * kMiB, 5);
    std::uint64_t deficit = 0;
    EXPECT_TRUE(checkDeviceRoom(inputs_, packages({4}), deficit));
}

TEST_F(FreeSpaceTest, CustomDataVoiceAndCustomProgramCountAsNeeded) {
    writeBytes(unpacked("_custom_data_/Navi/Data/a.bin"), 9 * kMiB, 1);
    writeBytes(unpacked("_voice_/Navi/Voice/en.bin"), 9 * kMiB, 2);
    writeBytes(unpacked("_custom_program_/Navi/x.bin"), 9 * kMiB, 3);
    for (std::int32_t type : {6, 3, 5}) {
        std::uint64_t deficit = 0;
        EXPECT_FALSE(checkDeviceRoom(inputs_, packages({type}), deficit)) << type;
        // 9 MiB against an empty 8 MiB device. All three folders are there in each round, so a
        // deficit of 1 MiB also shows that only the listed package is counted.
        EXPECT_EQ(deficit, 1 * kMiB) << type;
    }
}

TEST_F(FreeSpaceTest, AVanishedDeviceIsNeverRoomy) {
    // This mapping names only F, while inputs_ still asks for E:.
    DriveMapping gone({{'F', "/nonexistent"}});
    std::uint64_t deficit = 7;
    EXPECT_FALSE(checkDeviceRoom(inputs_, packages({2}), deficit));
    // A refusal with a deficit of zero differs from a plain lack of room; starting at 7 shows that
    // the value is written.
    EXPECT_EQ(deficit, 0u);
}

TEST(FreeSpace, AVolumeThatReportsNoSizeIsNotWaitedFor) {
    test::FatImage fat(16 * kMiB, "KESTRA");  // fusefat reports no blocks at all
    if (!fat.ok()) GTEST_SKIP() << "mkfs.vfat or fusefat missing";
    TempDir work;
    DriveMapping drives({{'E', fat.path()}});
    writeBytes(work / "_decompress_/_program_/Navi/Kestra.exe", 2 * kMiB, 2);
    std::uint64_t deficit = 7;
    EXPECT_TRUE(checkDeviceRoom({"E:", work.path() + "/", "/Navi", "/Navi/Maps", ""}, packages({2}), deficit));
    EXPECT_EQ(deficit, 0u);
}

// Found before anything on the card changes, instead of after it was emptied.
TEST(FreeSpace, NamesAFileThatAFatCardCannotHold) {
    test::FatImage fat(16 * kMiB, "KESTRA");
    if (!fat.ok()) GTEST_SKIP() << "mkfs.vfat or fusefat missing";
    TempDir work;
    DriveMapping drives({{'E', fat.path()}, {'F', work.path()}});
    const std::string maps = work / "_decompress_/_mapdata_/EU/Maps";
    writeFile(maps + "/europe.map", "map");
    const RoomInputs fatCard{"E:", work.path() + "/", "/Navi", "/Navi/Maps", ""};
    EXPECT_EQ(fileTheDeviceCannotHold(fatCard, packages({1})), "");

    struct Case {
        const char* name;
        std::uint64_t size;
        const char* why;
    } cases[] = {
        {"big.map", (4ull << 30) + 4096, "holds no file of 4 GiB or more"},
        {"a:b.map", 1, "allows no name with any of"},
        {"what?.map", 1, "allows no name with any of"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = maps + "/" + c.name;
        ASSERT_EQ(test::runCommand("truncate -s " + std::to_string(c.size) + " '" + path + "'"), 0);
        const std::string problem = fileTheDeviceCannotHold(fatCard, packages({1}));
        EXPECT_THAT(problem, ::testing::HasSubstr(c.name));
        EXPECT_THAT(problem, ::testing::HasSubstr("(FAT32)"));
        EXPECT_THAT(problem, ::testing::HasSubstr(c.why));
        // A card of another file system is not bound by FAT's rules.
        EXPECT_EQ(fileTheDeviceCannotHold({"F:", work.path() + "/", "/Navi", "/Navi/Maps", ""}, packages({1})), "");
        fs::remove(path);
    }
}

TEST_F(FreeSpaceTest, WaitsUntilTheUserMakesRoom) {
    writeBytes(device_.path() + "/Navi/photos.bin", 7 * kMiB, 1);
    writeBytes(unpacked("_program_/Navi/Kestra.exe"), 2 * kMiB, 2);
    RecordingReporter reporter;
    std::atomic<bool> done = false;
    std::thread job([&] {
        EXPECT_TRUE(waitForDeviceRoom(inputs_, packages({2}), reporter, std::chrono::milliseconds(5)));
        done = true;
    });
    for (int i = 0; i < 400 && reporter.all().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(done);
    fs::remove(device_.path() + "/Navi/photos.bin");
    job.join();
    std::vector<std::string> statuses = reporter.all();
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], "Checking the room on the device...");
    // The device named as the file manager does: a tmpfs has no label, so by its size.
    EXPECT_TRUE(statuses[1].starts_with("Your device (")) << statuses[1];
    EXPECT_TRUE(statuses[1].ends_with(
        " MB volume) does not have enough room: 2 MB more is needed. Please delete old or unneeded files."))
        << statuses[1];
}

}  // namespace
}  // namespace vortel::install
