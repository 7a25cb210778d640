/*
 * Compares what an install or a restore left on a device with what it came from, and expects the
 * verdict to turn on a single difference. The fixture lays a package below the work folder and its
 * installed copy in a folder mapped as drive E:, and each of its tests then alters one side before
 * asking for the check. The tests outside the fixture mount ext4 images instead, because garbled
 * bytes have to reach the medium itself, and they skip without root.
 */
#include "install/update_file_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "status_recorder.h"
#include "test_support.h"

namespace vortel::install {
namespace {

namespace fs = std::filesystem;
using discovery::ActionKind;
using discovery::UpdateInfo;
using test::DebugCapture;
using test::DriveMapping;
using test::TempDir;
using test::writeFile;

using Quiet = test::StatusRecorder;

UpdateInfo package(std::int32_t type) {
    UpdateInfo info;
    info.type = type;
    return info;
}

class UpdateFileCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(unpacked("_program_/Navi/Kestra.exe"), "real program");
        writeFile(unpacked("_program_/Navi/skin.dat"), "skin");
        writeFile(unpacked("_program_/Navi/lang/en.txt"), "english");
        // Differs from the package's Kestra.exe in letter case and in content, so a check can pass
        // only if it leaves the program file out whatever the case of its name.
        writeFile(device_ / "Navi/KESTRA.EXE", "placeholder");
        writeFile(device_ / "Navi/skin.dat", "skin");
        writeFile(device_ / "Navi/lang/en.txt", "english");
        // The package has no such file, so a pass also shows that extra files on the device are
        // accepted.
        writeFile(device_ / "Navi/extra.txt", "not in the package");
    }
    std::string unpacked(const std::string& relative) const { return work_ / ("_decompress_/" + relative); }
    FileCheckResult check(const UpdateInfo& info) { return checkUpdateFiles(info, inputs_, reporter_); }

    // Declared before drives_ and inputs_, whose initializers read these paths; members are built
    // in the order of declaration.
    TempDir device_, work_;
    DriveMapping drives_{{'E', device_.path()}};
    InstallInputs inputs_{"E:", work_.path() + "/", "/Navi", "/Navi/Maps", "Kestra.exe"};
    Quiet reporter_;
};

TEST_F(UpdateFileCheckTest, PassesWhenEveryFileArrivedIgnoringTheHeldBackProgram) {
    EXPECT_EQ(check(package(2)), FileCheckResult::passed);
    EXPECT_EQ(reporter_.last(), "Checking the navigation program...");
}

TEST_F(UpdateFileCheckTest, FailsAtTheFirstDifferenceOrMissingFolder) {
    // Same length as "skin", so comparing sizes alone would miss the change.
    writeFile(device_ / "Navi/skin.dat", "skiN");
    DebugCapture capture;
    EXPECT_EQ(check(package(2)), FileCheckResult::failed);

    // Puts the good content back, so the second failure can come only from the empty folder that
    // the device lacks.
    writeFile(device_ / "Navi/skin.dat", "skin");
    fs::create_directories(unpacked("_program_/Navi/empty"));
    EXPECT_EQ(check(package(2)), FileCheckResult::failed);
}

// SetUp unpacks only _program_, so these four types find no folder of their own and must fail
// rather than pass with nothing compared.
TEST_F(UpdateFileCheckTest, AMissingUnpackedFolderFails) {
    EXPECT_EQ(check(package(1)), FileCheckResult::failed);
    EXPECT_EQ(check(package(4)), FileCheckResult::failed);
    EXPECT_EQ(check(package(3)), FileCheckResult::failed);
    EXPECT_EQ(check(package(5)), FileCheckResult::failed);

    fs::create_directories(unpacked("_mapdata_/EU/Maps"));
    EXPECT_EQ(check(package(1)), FileCheckResult::passed);  // an empty package folder has nothing to compare
}

TEST_F(UpdateFileCheckTest, CustomDataRunsItsActionsAgainAndComparesWhatTheyCopied) {
    writeFile(unpacked("_custom_data_/Poi/cams.poi"), "cams");
    UpdateInfo data = package(6);
    // Navi/Poi is the target on the device and Poi the source below _custom_data_. Nothing has put
    // cams.poi on the device yet, so finding it there afterwards proves that the check did the
    // copy.
    data.actions.push_back({ActionKind::copy, "Navi/Poi", "Poi"});
    EXPECT_EQ(check(data), FileCheckResult::passed);
    EXPECT_EQ(test::readFile(device_ / "Navi/Poi/cams.poi"), "cams");
    EXPECT_EQ(reporter_.last(), "Checking the data...");
}

// A card that garbled a write: the check must read the installed file from the card, not the
// computer's cached copy of what was written.
TEST(CompareTrees, ReadsTheInstalledFilesFromTheMediumItself) {
    if (!test::isRoot()) GTEST_SKIP() << "loop devices need root";
    test::LoopExt4Mount card(32 << 20, "KESTRA");
    ASSERT_TRUE(card.ok()) << card.problem();
    DriveMapping drives({{'E', card.path()}});
    TempDir unpacked;
    std::string map(300000, '\0');
    // i * 7 alone repeats every 256 bytes, which would make all 4096-byte blocks equal. The i /
    // 4093 term shifts them: byte 0 is 0, while byte 4096 is 28672 + 1, which is 1 modulo 256.
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<char>(i * 7 + i / 4093);
    writeFile(unpacked / "Maps/eu.map", map);
    writeFile(card.path() + "/Navi/Maps/eu.map", map);  // the install
    // Proves the trees equal first, so the later failure can be due only to the garbled bytes.
    ASSERT_EQ(compareTrees(unpacked / "Maps", "E:/Navi/Maps", "Kestra.exe", nullptr), FileCheckResult::passed);

    ASSERT_TRUE(card.changeInImage(card.path() + "/Navi/Maps/eu.map", 200000, "garbled"));
    EXPECT_EQ(compareTrees(unpacked / "Maps", "E:/Navi/Maps", "Kestra.exe", nullptr), FileCheckResult::failed);
}

// A restore is proved by reading the device back: the same names, sizes and bytes as the backup,
// the system folders that the backup leaves out aside.
TEST(CheckRestoredDevice, NamesTheFirstThingThatDiffersFromTheBackup) {
    if (!test::isRoot()) GTEST_SKIP() << "loop devices need root";
    struct Case {
        const char* what;
        std::function<void(test::LoopExt4Mount&)> change;
        const char* named;  // empty: the device holds the backup
    };
    const Case cases[] = {
        {"nothing", [](test::LoopExt4Mount&) {}, ""},
        {"a file left out of the backup at the root", [](test::LoopExt4Mount& card) {
             writeFile(card.path() + "/RECYCLER/junk.mp3", "junk");
         }, ""},
        {"bytes garbled on the card", [](test::LoopExt4Mount& card) {
             ASSERT_TRUE(card.changeInImage(card.path() + "/Music/a.mp3", 70000, "garbled"));
         }, "E:/Music/a.mp3"},
        {"a missing file", [](test::LoopExt4Mount& card) { fs::remove(card.path() + "/Music/A.MP3"); },
         "E:/Music/A.MP3"},
        {"an extra file", [](test::LoopExt4Mount& card) { writeFile(card.path() + "/Music/b.mp3", "new"); },
         "E:/Music/b.mp3"},
        {"a missing folder", [](test::LoopExt4Mount& card) { fs::remove(card.path() + "/Empty"); }, "E:/Empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::LoopExt4Mount card(32 << 20, "KESTRA");
        ASSERT_TRUE(card.ok()) << card.problem();
        DriveMapping drives({{'E', card.path()}});
        TempDir backup;
        std::string song(100000, 's');
        writeFile(backup / "Music/a.mp3", song);
        // ext4 keeps a.mp3 and A.MP3 as two files, so a difference has to name the right one in
        // its exact case.
        writeFile(backup / "Music/A.MP3", "second song");
        fs::create_directories(backup / "Empty");
        // A new ext4 file system comes with this folder, which the backup does not hold.
        fs::remove_all(card.path() + "/lost+found");
        // The recursive option is needed to bring Music and Empty along with what they contain.
        fs::copy(backup.path(), card.path(), fs::copy_options::recursive);
        c.change(card);

        std::string difference;
        const FileCheckResult result = checkRestoredDevice("E:", backup.path(), difference);
        if (*c.named == '\0') {
            EXPECT_EQ(result, FileCheckResult::passed) << difference;
        } else {
            EXPECT_EQ(result, FileCheckResult::failed);
            // Only the path has to appear, so the wording around it may change freely.
            EXPECT_NE(difference.find(c.named), std::string::npos) << difference;
        }
    }
}

}  // namespace
}  // namespace vortel::install
