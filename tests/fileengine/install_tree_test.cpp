#include "fileengine/install_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/paths.h"
#include "progress_log.h"
#include "test_support.h"

namespace vortel {
namespace {

namespace fs = std::filesystem;
using test::DriveMapping;
using test::TempDir;
using test::readFile;
using test::writeFile;

class InstallTreeTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so both folders start empty every time.
    TempDir package_, device_;
    // The second member is the path of the file found; it stays empty until installTree meets the
    // program.
    HeldBackProgram heldBack_{"Kestra.exe", {}};
};

TEST_F(InstallTreeTest, HoldsBackTheProgramFileInAnyCaseAndCopiesTheRest) {
    struct Case {
        const char* storedAs;
        const char* programFileName;
    } cases[] = {{"Navi/Kestra.exe", "Kestra.exe"}, {"NAVI/KESTRA.EXE", "Kestra.exe"}, {"Navi/Navi.exe", "Navi.exe"}};
    for (const Case& c : cases) {
        TempDir package, device;
        writeFile(package / c.storedAs, "program");
        // The second file goes beside the program, in "NAVI" for the second case, so the skip must
        // pick out one file and not its folder.
        const std::string folder = fs::path(c.storedAs).parent_path().string();
        writeFile(package / (folder + "/USBDectect.exe"), "usb");
        writeFile(package / "System.bin", "sys");
        DriveMapping drives({{'E', device.path()}});
        HeldBackProgram heldBack{c.programFileName, {}};
        InstallCopier job;
        ASSERT_EQ(installTree(job, package.path(), "E:", &heldBack, nullptr), InstallTreeResult::ok);
        EXPECT_EQ(heldBack.file, package / c.storedAs) << c.storedAs;
        EXPECT_FALSE(fs::exists(device / c.storedAs)) << c.storedAs;
        // Read through nativePath because the second case stores the folder as "NAVI", which a
        // plain host path spelled "Navi" would miss.
        EXPECT_EQ(readFile(platform::nativePath("E:/Navi/USBDectect.exe")), "usb");
        EXPECT_EQ(readFile(device / "System.bin"), "sys");

        ASSERT_TRUE(copyHeldBackProgram(heldBack, "E:", "/Navi"));
        EXPECT_EQ(readFile(platform::nativePath("E:/Navi/" + std::string(c.programFileName))), "program");
    }
}

TEST_F(InstallTreeTest, StopsAtTheFirstFileThatCannotBeCopied) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    test::TmpfsMount small(64 * 1024);
    ASSERT_TRUE(small.ok());
    writeFile(package_ / "a.bin", std::string(16 * 1024, 'a'));
    // On a device of 64 KiB, a.bin (16 KiB) fits, b.bin (256 KiB) cannot, and c.bin is a single
    // byte.
    test::writeBytes(package_ / "b.bin", 256 * 1024, 3);
    writeFile(package_ / "c.bin", "c");
    DriveMapping drives({{'E', small.path()}});
    InstallCopier job;
    EXPECT_EQ(installTree(job, package_.path(), "E:", &heldBack_, nullptr),
              InstallTreeResult::copyFailed);
    // Walk order decides which files came before the failing one; the one after never arrives.
    std::vector<std::string> order = job.fileList;
    auto failed = std::find(order.begin(), order.end(), "b.bin");
    ASSERT_NE(failed, order.end());
    for (auto it = failed + 1; it != order.end(); ++it) EXPECT_FALSE(fs::exists(small.path() + "/" + *it)) << *it;
}

TEST_F(InstallTreeTest, AFolderTheDeviceDoesNotTakeFailsTheInstall) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    // The device's table of names is full: its files can be written over, but no new folder
    // can be made, so the package's empty folder never reaches it.
    test::TmpfsMount full(1 << 20, 16);
    ASSERT_TRUE(full.ok());
    writeFile(full.path() + "/Navi/Kestra.exe", "program 1");
    // Makes folders until mkdir fails, so the table's limit ends the loop. The program was written
    // first because it could not be added afterwards.
    for (int i = 0; ::mkdir((full.path() + "/fill" + std::to_string(i)).c_str(), 0755) == 0; ++i) {
    }
    writeFile(package_ / "Navi/Kestra.exe", "program 2");
    fs::create_directories(package_ / "Navi/Plugins");
    DriveMapping drives({{'E', full.path()}});
    InstallCopier job;
    EXPECT_EQ(installTree(job, package_.path(), "E:", nullptr, nullptr), InstallTreeResult::copyFailed);
    EXPECT_FALSE(fs::exists(full.path() + "/Navi/Plugins"));
}

TEST_F(InstallTreeTest, MergesIntoAnExistingTreeAndReportsProgress) {
    writeFile(package_ / "Maps/eu.map", "new map");
    writeFile(device_ / "Navi/Maps/eu.map", "old map");
    writeFile(device_ / "Navi/Maps/keep.poi", "mine");
    DriveMapping drives({{'E', device_.path()}});
    InstallCopier job;
    test::ProgressLog log;
    const std::vector<test::ProgressCall>& calls = log.calls;
    // The lower-case target must land in the existing Navi/Maps, and "new map" is 7 bytes, hence
    // progress from 0 to 7 of 7.
    ASSERT_EQ(installTree(job, package_ / "Maps", "E:/navi/maps", &heldBack_, &log), InstallTreeResult::ok);
    EXPECT_EQ(readFile(device_ / "Navi/Maps/eu.map"), "new map");
    EXPECT_EQ(readFile(device_ / "Navi/Maps/keep.poi"), "mine");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls.front(), test::ProgressCall(0, 7));
    EXPECT_EQ(calls.back(), test::ProgressCall(7, 7));
}

TEST_F(InstallTreeTest, WithoutAHeldBackFileTheFinalCopyDoesNothing) {
    DriveMapping drives({{'E', device_.path()}});
    // No installTree ran, so heldBack_.file is still empty: that counts as success and does not
    // even create the folder.
    EXPECT_TRUE(copyHeldBackProgram(heldBack_, "E:", "/Navi"));
    EXPECT_TRUE(fs::is_empty(device_.path()));
}

}  // namespace
}  // namespace vortel
