/*
 * Tests copying single files and whole trees onto a device, with the progress, log lines and
 * results that go with it. A job object carries the state: its variant, the running and total byte
 * counts and, for trees, the list of files. copyFile() adds to the running count and reports after
 * each chunk, so several files can share one progress display. copyTree() works through a list
 * that collectTree() or the test itself has filled, and returns the number of files that failed.
 * Real pipes, links and small mounts provide the awkward cases.
 */
#include "fileengine/copy_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fileengine/tree_walk.h"
#include "fileengine/util.h"
#include "progress_log.h"
#include "test_support.h"

namespace vortel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test::DebugCapture;
using test::DriveMapping;
using test::TempDir;
using test::readFile;
using test::writeFile;

using Call = test::ProgressCall;
using test::ProgressLog;

// Also returns false when the attributes cannot be read, so a false result alone does not prove
// that the file exists.
bool isReadOnly(const std::string& path) {
    std::uint32_t attributes = 0;
    return util::getFileAttribute(path, attributes) && (attributes & platform::kAttributeReadOnly) != 0;
}

TEST(CopyFile, CopiesInChunksAndReportsWholeJobProgress) {
    TempDir dir;
    // Three full buffers and 10 bytes more make four chunks, hence four progress calls. The count
    // starts at 100 to stand for files copied earlier, so the first call reports 100 plus one
    // buffer, and the total is passed on as the job holds it.
    test::writeBytes(dir / "src.bin", 3 * kCopyBufferSize + 10, 3);
    TreeCopier job;
    job.totalBytes = 5000000;
    job.doneBytes = 100;
    ProgressLog log;
    ASSERT_TRUE(copyFile(job, dir / "src.bin", dir / "new/folder/dst.bin", &log));
    EXPECT_EQ(readFile(dir / "new/folder/dst.bin"), readFile(dir / "src.bin"));
    EXPECT_EQ(job.doneBytes, 100 + 3 * kCopyBufferSize + 10);
    ASSERT_EQ(log.calls.size(), 4u);
    EXPECT_EQ(log.calls.front(), Call(100 + kCopyBufferSize, 5000000));
    EXPECT_EQ(log.calls.back().first, job.doneBytes);
}

TEST(CopyFile, EmptySourceGivesEmptyDestinationWithoutProgress) {
    TempDir dir;
    writeFile(dir / "empty", "");
    // The old content shows that the destination is emptied even though no byte is written to it.
    writeFile(dir / "dst", "old content");
    InstallCopier job;
    ProgressLog log;
    EXPECT_TRUE(copyFile(job, dir / "empty", dir / "dst", &log));
    EXPECT_EQ(fs::file_size(dir / "dst"), 0u);
    EXPECT_TRUE(log.calls.empty());
}

TEST(CopyFile, KeepsTheDestinationsAttributesAndNotTheSources) {
    TempDir dir;
    writeFile(dir / "src.txt", "new");
    writeFile(dir / "ro-dst.txt", "old");
    ASSERT_TRUE(util::setFileAttribute(dir / "ro-dst.txt", platform::kAttributeReadOnly));
    writeFile(dir / "ro-src.txt", "from a read-only file");
    ASSERT_TRUE(util::setFileAttribute(dir / "ro-src.txt", platform::kAttributeReadOnly));
    // The source is dated 400 days back, so a copy that took over its time would miss the one-hour
    // limit below by far.
    fs::last_write_time(dir / "src.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));

    TreeCopier job;
    // A read-only destination has to be writable during the copy and read-only again after it.
    ASSERT_TRUE(copyFile(job, dir / "src.txt", dir / "ro-dst.txt", nullptr));
    EXPECT_EQ(readFile(dir / "ro-dst.txt"), "new");
    EXPECT_TRUE(isReadOnly(dir / "ro-dst.txt"));

    ASSERT_TRUE(copyFile(job, dir / "ro-src.txt", dir / "fresh.txt", nullptr));
    EXPECT_FALSE(isReadOnly(dir / "fresh.txt"));

    ASSERT_TRUE(copyFile(job, dir / "src.txt", dir / "dated.txt", nullptr));
    auto age = fs::file_time_type::clock::now() - fs::last_write_time(dir / "dated.txt");
    EXPECT_LT(age, std::chrono::hours(1));
}

TEST(CopyFile, UnreadableSourceLeavesTheDestinationAndFails) {
    struct Case {
        CopyVariant variant;
        const char* name;
    } cases[] = {{CopyVariant::tree, "tree"}, {CopyVariant::install, "install"}, {CopyVariant::userFiles, "user"}};
    // The source must be opened before the destination is touched, or a failed copy would already
    // have emptied the old file. The log confirms this: it reports the input stream and says
    // nothing about the output stream. The rule holds for all three variants.
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "dst.txt", "precious");
        CopyJob job(c.variant);
        DebugCapture capture;
        EXPECT_FALSE(copyFile(job, dir / "missing.txt", dir / "dst.txt", nullptr)) << c.name;
        EXPECT_EQ(readFile(dir / "dst.txt"), "precious") << c.name;
        EXPECT_THAT(capture.text(), HasSubstr("is isn't ok\n")) << c.name;
        EXPECT_THAT(capture.text(), ::testing::Not(HasSubstr("os isn't ok"))) << c.name;
    }
}

TEST(CopyFile, NeverCopiesThroughASymbolicLink) {
    TempDir dir;
    writeFile(dir / "outside/secret.txt", "not for the device");
    fs::create_symlink(dir / "outside/secret.txt", dir / "link.txt");
    InstallCopier job;
    EXPECT_FALSE(copyFile(job, dir / "link.txt", dir / "device/link.txt", nullptr));
    EXPECT_FALSE(fs::exists(dir / "device/link.txt"));
}

// A pipe, a device file or a link is neither read nor written through: a pipe with nobody at
// its other end would block the copy for ever, and a device would be copied as an empty file.
TEST(CopyFile, TakesRegularFilesOnly) {
    TempDir dir;
    writeFile(dir / "file.txt", "content");
    writeFile(dir / "outside.txt", "outside");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    // Held open at both ends, so that a copy that opens the pipe anyway returns at once.
    const int holder = ::open((dir / "pipe").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    fs::create_symlink(dir / "outside.txt", dir / "link.txt");
    // The first two pairs have an unusable source, the last two an unusable destination. For a
    // refused source not even an empty destination may appear, and "outside.txt" must keep its
    // text because writing through the link would have changed it.
    const std::pair<std::string, std::string> cases[] = {
        {dir / "pipe", dir / "out/pipe"},
        {"/dev/zero", dir / "out/zero"},
        {dir / "file.txt", dir / "pipe"},
        {dir / "file.txt", dir / "link.txt"},
    };
    for (const auto& [source, destination] : cases) {
        TreeCopier job;
        EXPECT_FALSE(copyFile(job, source, destination, nullptr)) << source << " -> " << destination;
    }
    ::close(holder);
    EXPECT_FALSE(fs::exists(dir / "out/pipe"));
    EXPECT_FALSE(fs::exists(dir / "out/zero"));
    EXPECT_EQ(fs::symlink_status(dir / "pipe").type(), fs::file_type::fifo);
    EXPECT_EQ(readFile(dir / "outside.txt"), "outside");
}

TEST(CopyFile, UserFileJobLogsAMissingDestinationFolder) {
    TempDir dir;
    writeFile(dir / "poi.dat", "poi");
    UserFileCopier job;
    DebugCapture capture;
    // The missing folder is logged and then created, so the copy still succeeds. The tree job
    // below also creates its folder but logs nothing about it.
    ASSERT_TRUE(copyFile(job, dir / "poi.dat", dir / "Navi/Save/poi.dat", nullptr));
    EXPECT_EQ(capture.lines().front(), "cuf \"" + dir / "Navi/Save" + "\" not exists\n");

    TreeCopier tree;
    DebugCapture quiet;
    ASSERT_TRUE(copyFile(tree, dir / "poi.dat", dir / "Other/poi.dat", nullptr));
    EXPECT_THAT(quiet.text(), ::testing::Not(HasSubstr("not exists")));
}

TEST(CopyFile, ASourceThatEndsEarlyFails) {
    // The kernel reports 4096 bytes for this file and delivers fewer: the read of 0 bytes
    // before the announced length ends the copy.
    const std::string shortFile = "/sys/kernel/mm/transparent_hugepage/enabled";
    std::uint64_t announced = 0;
    // The test makes sense only where the kernel announces 4096 bytes for this file; elsewhere the
    // setting may be absent or sized differently, so it is skipped.
    if (util::getFileSize(shortFile, announced) != FileResult::ok || announced != 4096) {
        GTEST_SKIP() << "no file with a short body on this kernel";
    }
    TempDir dir;
    TreeCopier job;
    DebugCapture capture;
    EXPECT_FALSE(copyFile(job, shortFile, dir / "copy", nullptr));
    EXPECT_THAT(capture.text(), HasSubstr("!=totalSize(4096)\n"));
    // What was delivered before the early end stays in the destination. A caller has to go by the
    // false result, not by the presence of the file.
    EXPECT_GT(fs::file_size(dir / "copy"), 0u);
}

TEST(CopyFile, AFullDeviceGivesAShortWriteAndFalse) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    test::TmpfsMount device(1 << 20);
    ASSERT_TRUE(device.ok());
    TempDir dir;
    // 2 MiB, or 2097152 bytes, cannot fit on a device of 1 MiB, so the copy starts normally and
    // fails partway. The partial file is left behind, larger than nothing and smaller than the
    // source.
    test::writeBytes(dir / "big.bin", 2 << 20, 5);
    DriveMapping drives({{'E', device.path()}});
    TreeCopier job;
    DebugCapture capture;
    EXPECT_FALSE(copyFile(job, dir / "big.bin", "E:/Navi/big.bin", nullptr));
    EXPECT_THAT(capture.text(), HasSubstr("writeSize("));
    EXPECT_THAT(capture.text(), HasSubstr("!=totalSize(2097152)\n"));
    std::uint64_t left = fs::file_size(device.path() + "/Navi/big.bin");
    EXPECT_GT(left, 0u);
    EXPECT_LT(left, 2u << 20);
}

TEST(CopyFile, CopiesAFileOfMoreThanFourGibibytesWhole) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    const std::uint64_t size = 5ull << 30;
    // The source is sparse and takes up a few pages, but the copy may need the full 5 GiB, so the
    // extra 64 MiB is enough for both files on one mount.
    test::TmpfsMount ram(size + (64 << 20));
    ASSERT_TRUE(ram.ok());
    std::string source = ram.path() + "/sparse.bin";
    {
        std::ofstream out(source, std::ios::binary);
        // One mark lies just above 4 GiB, where a 32-bit offset would wrap round to 1, and cmp
        // would find it misplaced. The mark at size - 1 also gives the file its exact length.
        for (std::uint64_t offset : {std::uint64_t{0}, (std::uint64_t{4} << 30) + 1, size - 1}) {
            out.seekp(static_cast<std::streamoff>(offset));
            out.put('K');
        }
    }
    ASSERT_EQ(fs::file_size(source), size);

    TreeCopier job;
    job.totalBytes = size;
    ProgressLog log;
    ASSERT_TRUE(copyFile(job, source, ram.path() + "/copy.bin", &log));
    EXPECT_EQ(job.doneBytes, size);
    EXPECT_EQ(test::runCommand("cmp -s '" + source + "' '" + ram.path() + "/copy.bin'"), 0);
    // The progress carries the whole count: a display shows 5120 MB, not 1024.
    EXPECT_EQ(log.calls.back(), Call(size, size));
}

TEST(CopyTree, ReplacesAFileStandingWhereAFolderBelongs) {
    TempDir source, target;
    writeFile(source / "Navi/Save/poi.dat", "poi");
    writeFile(source / "Navi/a.txt", "a");
    writeFile(target / "Navi", "a plain file in the way");
    TreeCopier job;
    // Passing the length of the source path makes the collected names relative to it, as
    // copyTree() needs to join them to the target.
    collectTree(source.path(), source.path().size(), nullptr, nullptr, job.fileList, job.dirList, job.totalBytes);
    ProgressLog log;
    EXPECT_EQ(copyTree(job, source.path(), target.path(), &log), 0u);
    EXPECT_EQ(readFile(target / "Navi/Save/poi.dat"), "poi");
    EXPECT_EQ(readFile(target / "Navi/a.txt"), "a");
    // The first report comes before any byte is copied, with the total of both files: 3 bytes of
    // "poi" and 1 of "a" make 4.
    EXPECT_EQ(log.calls.front(), Call(0, 4));
    EXPECT_EQ(job.doneBytes, job.totalBytes);
}

TEST(CopyTree, CountsFilesThatWereNotCopiedAndGoesOn) {
    TempDir source, target;
    writeFile(source / "a.txt", "a");
    writeFile(source / "c.txt", "c");
    TreeCopier job;
    // Filled by hand so that the list names a file that no longer exists. It stands in the middle,
    // which lets "c.txt" prove that the copy goes on after a failure.
    job.fileList = {"a.txt", "vanished.txt", "c.txt"};
    EXPECT_EQ(copyTree(job, source.path(), target.path(), nullptr), 1u);
    EXPECT_EQ(readFile(target / "c.txt"), "c");
}

TEST(CopyTree, CopiesOntoADriveIgnoringLetterCase) {
    TempDir source, drive;
    writeFile(source / "NAVI/SAVE/poi.dat", "poi");
    fs::create_directories(drive / "Navi/Save");
    DriveMapping drives({{'E', drive.path()}});
    TreeCopier job;
    collectTree(source.path(), source.path().size(), nullptr, nullptr, job.fileList, job.dirList, job.totalBytes);
    EXPECT_EQ(copyTree(job, source.path(), "E:", nullptr), 0u);
    EXPECT_EQ(readFile(drive / "Navi/Save/poi.dat"), "poi");
    // Checked through the host path, where letter case counts, so a second folder made beside
    // "Navi" would be seen.
    EXPECT_FALSE(fs::exists(drive / "NAVI"));
}

}  // namespace
}  // namespace vortel
