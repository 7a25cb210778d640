#include "install/keep_outside_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace vortel::install {
namespace {

namespace fs = std::filesystem;
using test::DriveMapping;
using test::TempDir;
using test::readFile;
using test::writeFile;

// The user's files brought back after a format go onto the device only: a link standing where
// one of them or one of their folders belongs is replaced or refused, and the computer's folder
// behind it is neither read nor changed.
TEST(BringBackOnLinks, NeverWritesThroughALinkOnTheDevice) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    struct Case {
        const char* what;
        const char* link;    // on the device
        const char* target;  // below the canary
        const char* file;    // in the backup
    };
    const Case cases[] = {
        {"a folder brought back is a link", "Music", "", "Music/song.mp3"},
        {"a folder deep down is a link", "Music/Album", "/keep", "Music/Album/track.mp3"},
        {"a file brought back is a link", "Photos/a.jpg", "/secret.txt", "Photos/a.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TmpfsMount device(4 * 1024 * 1024);
        test::Canary canary;
        TempDir work;
        ASSERT_TRUE(device.ok() && canary.ok());
        DriveMapping drives({{'E', device.path()}});
        const std::string workFolder = work.path() + "/";
        writeFile(workFolder + "_backup_/" + c.file, "saved");
        fs::create_directories(fs::path(device.path() + "/" + c.link).parent_path());
        fs::create_symlink(canary.path() + c.target, device.path() + "/" + c.link);
        Progress reporter;

        const OutsideFilesOutcome outcome = bringBackOutsideFiles("E:", workFolder, {"/Navi"}, reporter);
        EXPECT_EQ(outcome.files, 1u);
        // Either the file reached the device itself, or it is named as not brought back.
        const fs::path placed = device.path() + "/" + c.file;
        const bool onDevice = fs::is_regular_file(fs::symlink_status(placed)) && readFile(placed.string()) == "saved";
        EXPECT_NE(onDevice, outcome.notBroughtBack.size() == 1) << outcome.notBroughtBack.size();
        EXPECT_EQ(canary.disturbed(), "");
    }
}

}  // namespace
}  // namespace vortel::install
