/*
 * Checks how the file operations treat symbolic links, on a mounted device and in the computer's
 * own folders. On the device a tmpfs holds links to a canary folder outside it, and each operation
 * is tried through them before the links themselves are removed and the canary is examined. On the
 * computer a link among the parent folders is followed, while one in the last place is refused for
 * writing. Empty paths are tried as well, and each call must report failure.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "test_support.h"

namespace vortel::platform {
namespace {

namespace fs = std::filesystem;
using test::DriveMapping;
using test::TempDir;
using test::readFile;
using test::writeFile;

// Below a drive's mount point, named as a drive or natively, no file operation passes a link;
// a link itself is removed, never what it points at.
TEST(FileSystemOnADevice, NoOperationPassesALinkBelowTheMountPoint) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    test::TmpfsMount device(1 << 20);
    test::Canary canary;
    ASSERT_TRUE(device.ok() && canary.ok());
    DriveMapping drives({{'E', device.path()}});
    const std::string d = device.path();
    writeFile(d + "/Navi/a.txt", "a");
    // The first link stands for a folder in the middle of a path, the second for the file at its
    // end, so both positions are covered.
    fs::create_symlink(canary.path(), d + "/L");
    fs::create_symlink(canary / "secret.txt", d + "/Navi/secret.txt");

    int osError = 0;
    std::vector<std::string> names;
    File file;
    // Each entry returns true when its operation succeeded, so one EXPECT_FALSE serves them all,
    // whether the function reports a bool or a FileResult. Native paths and E: paths are mixed on
    // purpose, since the rule holds for both.
    const std::pair<const char*, std::function<bool()>> refused[] = {
        {"make a folder", [&] { return makeDirectory(d + "/L/new") == FileResult::ok; }},
        {"make folders", [&] { return makeDirectories(d + "/L/a/b"); }},
        {"remove a file", [&] { return removeFile(d + "/L/secret.txt") == FileResult::ok; }},
        {"remove a tree", [&] { return removeTree(d + "/L/keep", osError); }},
        {"move out of the link", [&] { return moveNoReplace(d + "/L/secret.txt", d + "/Navi/s", osError) == FileResult::ok; }},
        {"move into the link", [&] { return moveNoReplace(d + "/Navi/a.txt", d + "/L/p", osError) == FileResult::ok; }},
        {"move the link", [&] { return moveNoReplace(d + "/L", d + "/Navi/Maps", osError) == FileResult::ok; }},
        {"write through", [&] { return file.open(d + "/L/secret.txt", File::Mode::writeTruncate); }},
        {"write onto", [&] { return file.open(d + "/Navi/secret.txt", File::Mode::writeTruncate); }},
        {"read through", [&] { return file.open("E:/L/secret.txt", File::Mode::readNoLinks); }},
        {"list", [&] { return listDirectory(d + "/L", names); }},
        {"list below", [&] { return listDirectory("E:/L/keep", names); }},
        {"change attributes", [&] { return writeAttributes(d + "/L/secret.txt", kAttributeReadOnly); }},
        {"size", [&] { std::uint64_t size = 0; return fileSize(d + "/L/secret.txt", size) == FileResult::ok; }},
        {"remove an empty folder", [&] { return removeEmptyDirectory(d + "/L/keep/deep"); }},
    };
    for (const auto& [what, operation] : refused) {
        EXPECT_FALSE(operation()) << what;
        // The entries share one File; closing it keeps an open that wrongly succeeded from
        // affecting the next entry.
        file.close();
    }
    // Questions follow the same rule as changes: through a link the answer is no, whatever lies
    // behind it.
    EXPECT_FALSE(isDirectory(d + "/L"));
    EXPECT_FALSE(exists(d + "/L/secret.txt"));
    // This has to wait until the loop is done, because nearly all its entries need the link L.
    // Here the link is itself the target, so removing it succeeds.
    EXPECT_TRUE(removeTree(d + "/L", osError));
    EXPECT_EQ(removeFile("E:/Navi/secret.txt"), FileResult::ok);
    // The file that was to be moved into the link is still at its old place with its content.
    EXPECT_EQ(readFile(d + "/Navi/a.txt"), "a");
    // Asked last, so that it also covers the two removals above, which must not have reached the
    // targets.
    EXPECT_EQ(canary.disturbed(), "");
}

// A drive that went leaves empty paths behind: they name nothing, not the current folder.
TEST(FileSystemOnADevice, AnEmptyPathNamesNothing) {
    std::vector<std::string> names;
    int osError = 0;
    EXPECT_FALSE(listDirectory("", names));
    EXPECT_FALSE(isDirectory(""));
    EXPECT_FALSE(exists(""));
    EXPECT_FALSE(removeTree("", osError));
    EXPECT_FALSE(makeDirectories(""));
}

// The computer's own folders behave as they always did: a link among the folders above a
// file is followed, only the file itself is never a link.
TEST(FileSystemOnTheComputer, FoldersAboveAFileMayBeLinks) {
    TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_symlink(dir / "real", dir / "linked");
    File file;
    // linked leads to real, so the new file has to turn up as real/f.txt.
    ASSERT_TRUE(file.open(dir / "linked/f.txt", File::Mode::writeTruncate));
    file.write("x", 1);
    file.close();
    EXPECT_EQ(readFile(dir / "real/f.txt"), "x");
    std::vector<std::string> names;
    EXPECT_TRUE(listDirectory(dir / "linked", names));
    // The listing is compared whole, so it must come before g.txt is added to the same folder.
    EXPECT_EQ(names, std::vector<std::string>{"f.txt"});
    fs::create_symlink(dir / "real/f.txt", dir / "real/g.txt");
    // The path passes the folder link as before, but its last component is now a link too, and
    // that alone makes the open fail.
    EXPECT_FALSE(file.open(dir / "linked/g.txt", File::Mode::writeTruncate));
}

}  // namespace
}  // namespace vortel::platform
