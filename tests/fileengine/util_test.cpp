/*
 * Runs the util file helpers against real folders and, where drive letters or free space matter,
 * against tmpfs mounts mapped to letters. Tests compare the returned result and then look at the
 * disk itself, so a helper that reports success without doing the work is caught. Steps within a
 * test build on each other: a file moved or deleted by one line serves as the missing source of a
 * later one. The tests that mount are skipped without root.
 */
#include "fileengine/util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "test_support.h"

namespace vortel {
namespace {

namespace fs = std::filesystem;
using test::DebugCapture;
using test::DriveMapping;
using test::TempDir;
using test::readFile;
using test::writeFile;

TEST(UtilCreateDirectory, MapsTheOutcomes) {
    TempDir dir;
    EXPECT_EQ(util::createDirectory(dir / "a"), FileResult::ok);
    EXPECT_TRUE(fs::is_directory(dir / "a"));
    EXPECT_EQ(util::createDirectory(dir / "a"), FileResult::alreadyExists);
    // Parents are not created on the way: a missing one is an error of its own, distinct from a
    // parent that is a plain file, as below.
    EXPECT_EQ(util::createDirectory(dir / "missing/b"), FileResult::pathNotFound);
    writeFile(dir / "file", "x");
    EXPECT_EQ(util::createDirectory(dir / "file/sub"), FileResult::otherError);
}

TEST(UtilMoveFile, NeverReplacesAnExistingTarget) {
    TempDir dir;
    writeFile(dir / "from.txt", "from");
    writeFile(dir / "to.txt", "to");
    // A plain POSIX rename would silently replace the target, so the refusal has to come from the
    // helper, and both contents must survive it.
    EXPECT_EQ(util::moveFile(dir / "from.txt", dir / "to.txt"), FileResult::targetExists);
    EXPECT_EQ(readFile(dir / "from.txt"), "from");
    EXPECT_EQ(readFile(dir / "to.txt"), "to");

    EXPECT_EQ(util::moveFile(dir / "from.txt", dir / "renamed.txt"), FileResult::ok);
    EXPECT_EQ(readFile(dir / "renamed.txt"), "from");
    EXPECT_FALSE(fs::exists(dir / "from.txt"));
    // The source is gone after the move above. A missing source and a missing target folder must
    // give different results, though rename reports ENOENT for both.
    EXPECT_EQ(util::moveFile(dir / "from.txt", dir / "x.txt"), FileResult::fileNotFound);
    EXPECT_EQ(util::moveFile(dir / "renamed.txt", dir / "missing/x.txt"), FileResult::pathNotFound);
}

TEST(UtilMoveFile, MovesFilesButNotFoldersAcrossDrives) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    // Two mounts are two file systems, so a rename between them fails with EXDEV and the file's
    // content has to be copied.
    test::TmpfsMount e(1 << 20), f(1 << 20);
    ASSERT_TRUE(e.ok() && f.ok());
    DriveMapping drives({{'E', e.path()}, {'F', f.path()}});
    writeFile(e.path() + "/Navi/a.txt", "content");
    // The path differs in case from Navi/a.txt on disk and must still find it.
    EXPECT_EQ(util::moveFile("E:/navi/A.TXT", "F:/a.txt"), FileResult::ok);
    EXPECT_EQ(readFile(f.path() + "/a.txt"), "content");
    EXPECT_FALSE(fs::exists(e.path() + "/Navi/a.txt"));

    DebugCapture capture;
    EXPECT_EQ(util::moveFile("E:/Navi", "F:/Navi"), FileResult::otherError);
    EXPECT_TRUE(capture.contains("dwErr=18"));  // EXDEV
    EXPECT_TRUE(fs::is_directory(e.path() + "/Navi"));
}

TEST(UtilDeleteFile, ClearsReadOnlyOnlyWhenAsked) {
    TempDir dir;
    writeFile(dir / "ro.txt", "x");
    ASSERT_TRUE(util::setFileAttribute(dir / "ro.txt", platform::kAttributeReadOnly));
    std::uint32_t attributes = 0;
    ASSERT_TRUE(util::getFileAttribute(dir / "ro.txt", attributes));
    EXPECT_TRUE(attributes & platform::kAttributeReadOnly);

    EXPECT_EQ(util::deleteFile(dir / "ro.txt", true), FileResult::ok);
    EXPECT_FALSE(fs::exists(dir / "ro.txt"));
    EXPECT_EQ(util::deleteFile(dir / "ro.txt", true), FileResult::fileNotFound);
    fs::create_directory(dir / "folder");
    // A folder is refused and left in place, even an empty one.
    EXPECT_EQ(util::deleteFile(dir / "folder", false), FileResult::accessDenied);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST(UtilDeleteFile, RemovesALinkAndNotItsTarget) {
    TempDir dir;
    writeFile(dir / "target/keep.txt", "keep");
    fs::create_directory_symlink(dir / "target", dir / "link");
    // A link to a folder counts as a file, which lets deleteFile remove the link without following
    // it.
    EXPECT_TRUE(util::isFile(dir / "link"));
    EXPECT_EQ(util::deleteFile(dir / "link", true), FileResult::ok);
    EXPECT_EQ(readFile(dir / "target/keep.txt"), "keep");
}

TEST(UtilDeleteDirectory, RemovesFoldersFilesAndReportsNothingThere) {
    TempDir dir;
    writeFile(dir / "tree/a/b.txt", "x");
    writeFile(dir / "plain.txt", "x");
    EXPECT_EQ(util::deleteDirectory(dir / "tree/"), FileResult::ok);
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(util::deleteDirectory(dir / "plain.txt"), FileResult::ok);
    EXPECT_FALSE(fs::exists(dir / "plain.txt"));

    DebugCapture capture;
    // A path that is already gone is a failure here, and it leaves exactly one debug line.
    EXPECT_EQ(util::deleteDirectory(dir / "tree"), FileResult::failed);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"SHFO(2)!=0\n"});
}

TEST(UtilGetFileSize, ReadsFilesAndFailsOnFoldersAndDanglingLinks) {
    TempDir dir;
    writeFile(dir / "f.bin", std::string(1234, 'x'));
    fs::create_symlink(dir / "gone", dir / "dangling");
    std::uint64_t size = 99;
    EXPECT_EQ(util::getFileSize(dir / "f.bin", size), FileResult::ok);
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(util::getFileSize(dir.path(), size), FileResult::failed);
    // Failure resets the size to 0, replacing the 1234 of the call before.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(util::getFileSize(dir / "dangling", size), FileResult::failed);
    EXPECT_EQ(util::getFileSize(dir / "nothing", size), FileResult::failed);
}

TEST(UtilIsFile, IsTrueForEverythingButAnExistingFolder) {
    TempDir dir;
    writeFile(dir / "f", "");
    EXPECT_TRUE(util::isFile(dir / "f"));
    // True for a missing path too, so this cannot serve as an existence check.
    EXPECT_TRUE(util::isFile(dir / "nothing"));
    EXPECT_FALSE(util::isFile(dir.path()));
}

TEST(UtilDiskSpace, ReadsTheDriveOfThePath) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    test::TmpfsMount mount(500ull << 20);
    ASSERT_TRUE(mount.ok());
    DriveMapping drives({{'E', mount.path()}});
    // The one byte over 2 MiB costs a whole page, which puts free space just under 498 MiB and
    // shows that megabytes round down to 497.
    test::writeBytes(mount.path() + "/x.bin", (2 << 20) + 1, 7);
    EXPECT_EQ(util::getTotalMegabytes("E:"), 500u);
    // Only the drive counts; the rest of the path need not exist.
    EXPECT_EQ(util::getTotalMegabytes("E:/Navi/not-there"), 500u);
    // tmpfs allocates whole pages: 2 MiB + 1 byte takes 2 MiB + 4 KiB.
    EXPECT_EQ(util::getFreeBytes("E:"), (500ull << 20) - (2 << 20) - 4096);
    EXPECT_EQ(util::getFreeMegabytes("E:"), 497u);
    // No drive and an unmapped one both read as 0, the same as a full drive.
    EXPECT_EQ(util::getFreeBytes(""), 0u);
    EXPECT_EQ(util::getFreeBytes("Q:"), 0u);
    EXPECT_EQ(util::getTotalMegabytes("Q:"), 0u);
}

TEST(UtilAttributes, ClearAndSetTheChangeableBits) {
    TempDir dir;
    writeFile(dir / "f", "x");
    ASSERT_TRUE(util::setFileAttribute(dir / "f", platform::kAttributeReadOnly));
    ASSERT_TRUE(util::setFileAttributeWritable(dir / "f"));
    std::uint32_t attributes = 0;
    ASSERT_TRUE(util::getFileAttribute(dir / "f", attributes));
    EXPECT_FALSE(attributes & platform::kAttributeReadOnly);

    // A marker value shows that a failed read leaves the output untouched, unlike getFileSize,
    // which zeroes it.
    attributes = 0x1234;
    EXPECT_FALSE(util::getFileAttribute(dir / "nothing", attributes));
    EXPECT_EQ(attributes, 0x1234u);
    EXPECT_FALSE(util::setFileAttributeWritable(dir / "nothing"));
    ASSERT_TRUE(util::getFileAttribute(dir.path(), attributes));
    EXPECT_TRUE(attributes & platform::kAttributeDirectory);
}

TEST(UtilModulePath, NamesTheRunningProgram) {
    std::string path = "unchanged";
    util::getModulePath(path);
    // Tied to the name of the test executable: renaming that binary breaks this check.
    EXPECT_EQ(fs::path(path).filename(), "fileengine_tests");
}

}  // namespace
}  // namespace vortel
