/*
 * Runs the backup, the restore and the user-file copy on throwaway devices and compares whole
 * trees before and after. Data goes from the mapped drive into "_backup_" under the work folder,
 * and from there back to a drive, so most restore and copy tests make a backup first, then damage
 * the device. Tests that need a small disk, special files or immutable files use a tmpfs mount and
 * are skipped without root. The reporter passed to a job records its status texts, and subclasses
 * of it or of Progress use its hooks to stop a job or to interfere in the middle of a copy.
 */
#include "fileengine/user_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/paths.h"
#include "progress_log.h"
#include "status_recorder.h"
#include "test_support.h"

namespace vortel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test::DriveMapping;
using test::TempDir;
using test::readFile;
using test::writeFile;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint32_t kChunk = 512 * 1024;  // the copy job's chunk
// Four chunks, 2 MiB, so a change made after the first chunk still has three chunks of the copy
// ahead of it.
constexpr std::size_t kSize = 4 * kChunk;

using StatusLog = test::StatusRecorder;

// A list of every path under root with file contents, to compare whole trees.
std::map<std::string, std::string> snapshot(const std::string& root) {
    // The map sorts by relative path, so two trees compare equal whatever order the file system
    // lists them in.
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string relative = fs::relative(entry.path(), root).string();
        // Everything that is not a folder is opened here, so a tree holding a pipe would block;
        // use snapshotNoRead for those.
        tree[relative] = entry.is_directory() ? "<dir>" : readFile(entry.path().string());
    }
    return tree;
}

// Like snapshot, but a file that is not a regular one is named by its type, never opened.
std::map<std::string, std::string> snapshotNoRead(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string relative = fs::relative(entry.path(), root).string();
        // symlink_status looks at the entry itself, so a link is recorded as a link and not as
        // what it points to.
        const fs::file_type type = entry.symlink_status().type();
        if (type == fs::file_type::directory) {
            tree[relative] = "<dir>";
        } else if (type == fs::file_type::regular) {
            tree[relative] = readFile(entry.path().string());
        } else {
            // The number has no meaning outside this run; it just has to be the same in both
            // snapshots being compared.
            tree[relative] = "<type " + std::to_string(static_cast<int>(type)) + ">";
        }
    }
    return tree;
}

class UserDataTest : public ::testing::Test {
protected:
    // Lays out six files that a backup must hold, an empty folder, and two system folders that it
    // leaves out. The tests rely on these counts and texts, so a file added here changes the
    // expected number of saved files.
    void SetUp() override {
        writeFile(device_ / "Navi/Kestra.exe", "old program");
        writeFile(device_ / "Navi/Maps/eu.map", "old map");
        writeFile(device_ / "Navi/Save/KSTPOI17.DAT", "my places");
        writeFile(device_ / "Navi/Save/route.tmp", "route");
        writeFile(device_ / "Navi/HikeMate/FireHydrant.htb", "hikes");
        writeFile(device_ / "Music/song.mp3", "song");
        fs::create_directories(device_ / "Empty");
        fs::create_directories(device_ / "RECYCLER/junk");
        writeFile(device_ / "System Volume Information/IndexerVolumeGuid", "guid");
    }
    // Has no final slash, unlike workFolder(), whose slash the jobs are given as part of the path.
    std::string backup() const { return work_.path() + "/_backup_"; }
    std::string workFolder() const { return work_.path() + "/"; }

    TempDir device_, work_;
    // Must stay below device_: members are built in the order of declaration, and this one reads
    // device_'s path.
    DriveMapping drives_{{'E', device_.path()}};
    StatusLog log_;
};

TEST_F(UserDataTest, BacksUpTheWholeDeviceButItsSystemFolders) {
    // Left in the backup folder beforehand to show that a new backup replaces the old one and does
    // not merge with it.
    writeFile(backup() + "/stale.txt", "from an earlier run");
    BackupOutcome outcome = backupDevice("E:", workFolder(), log_);
    EXPECT_EQ(outcome.result, BackupOutcome::Result::complete);
    EXPECT_EQ(outcome.files, 6u);
    std::map<std::string, std::string> saved = snapshot(backup());
    // Indexing a map adds a missing key with an empty text, so a file that was not saved fails the
    // comparison; the absences below use count, which adds nothing.
    EXPECT_EQ(saved["Navi/Save/KSTPOI17.DAT"], "my places");
    EXPECT_EQ(saved["Empty"], "<dir>");
    EXPECT_FALSE(saved.count("RECYCLER"));
    EXPECT_FALSE(saved.count("System Volume Information"));
    EXPECT_FALSE(saved.count("stale.txt"));
}

TEST_F(UserDataTest, ABackupThatMeetsALinkIsRefusedAndNamesIt) {
    // The link's target does not exist, so the backup must notice the link itself. The problem
    // text gives the drive path the user knows, not the folder behind the mapping.
    fs::create_symlink(device_ / "gone", device_ / "Navi/unreadable.dat");
    BackupOutcome outcome = backupDevice("E:", workFolder(), log_);
    EXPECT_EQ(outcome.result, BackupOutcome::Result::refused);
    EXPECT_THAT(outcome.problem, HasSubstr("E:/Navi/unreadable.dat"));
}

TEST_F(UserDataTest, WaitsForRoomOnTheComputerBeforeTheBackup) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    test::TmpfsMount computer(2 * kMiB);
    ASSERT_TRUE(computer.ok());
    test::writeBytes(device_ / "Music/album.flac", kMiB, 1);
    // Leaves about 64 KiB free on a 2 MiB disk, while the album alone needs 1 MiB. The shortfall
    // is about 960 KiB, which the message gives as 1 MB.
    test::writeBytes(computer.path() + "/filler.bin", 2 * kMiB - 64 * 1024, 2);
    std::atomic<bool> finished = false;
    BackupOutcome outcome;
    // The backup waits until there is room, so it needs its own thread while this one frees the
    // space.
    std::thread job([&] {
        outcome = backupDevice("E:", computer.path() + "/", log_, std::chrono::milliseconds(5));
        finished = true;
    });
    // Waits at most 400 times 5 ms, about two seconds, for the first status; if none comes, the
    // checks below fail instead of the test hanging here.
    for (int i = 0; i < 400 && log_.statuses().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(finished);
    // Has to come before the join: the job is waiting for this space and would not end without it.
    fs::remove(computer.path() + "/filler.bin");
    // outcome is a plain object written by the job's thread, so it may be read only after the
    // join; finished is atomic because it is read earlier.
    job.join();
    EXPECT_EQ(outcome.result, BackupOutcome::Result::complete);
    ASSERT_FALSE(log_.statuses().empty());
    EXPECT_THAT(log_.statuses().front(), HasSubstr("does not have enough room: 1 MB more is needed. Please delete"));
}

// Gives up waiting for room as soon as it is told there is none.
class StopAtFirstStatus : public StatusLog {
public:
    // Any status at all ends the job, so a backup that wrongly asks for room fails the test
    // instead of waiting for ever.
    bool stopDue() override { return !statuses().empty(); }
};

TEST_F(UserDataTest, CountsTheOldBackupAsRoomForTheNewOne) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    test::TmpfsMount computer(2 * kMiB);
    ASSERT_TRUE(computer.ok());
    test::writeBytes(device_ / "Music/album.flac", kMiB, 1);
    // Less room than the device's files free, but the old backup that is deleted first makes it.
    test::writeBytes(computer.path() + "/_backup_/Music/album.flac", 3 * kMiB / 2, 2);
    // Checks the setup: the old 1.5 MiB backup leaves less than the album's 1 MiB free on the 2
    // MiB disk. Without that shortage the test would pass even if the old backup were not counted.
    ASSERT_LT(fs::space(computer.path()).free, kMiB);
    StopAtFirstStatus reporter;
    const BackupOutcome outcome = backupDevice("E:", computer.path() + "/", reporter);
    EXPECT_EQ(outcome.result, BackupOutcome::Result::complete);
    EXPECT_TRUE(reporter.statuses().empty());
    EXPECT_EQ(readFile(computer.path() + "/_backup_/Navi/Save/KSTPOI17.DAT"), "my places");
    // The old album was 1.5 MiB, so a size of exactly 1 MiB shows that the new file replaced it.
    EXPECT_EQ(fs::file_size(computer.path() + "/_backup_/Music/album.flac"), kMiB);
}

TEST_F(UserDataTest, RestorePutsBackExactlyTheBackupsTree) {
    ASSERT_EQ(backupDevice("E:", workFolder(), log_).result, BackupOutcome::Result::complete);
    // Taken from the backup and not from the device, so it lacks the system folders, which are
    // added by hand below.
    std::map<std::string, std::string> before = snapshot(backup());
    // Imitates an install that broke off: most of Navi is missing, the program has the wrong
    // content, and new.dat is a file the backup never had and the restore must delete.
    fs::remove_all(device_ / "Navi");
    writeFile(device_ / "Navi/Kestra.exe", "half-installed program");
    writeFile(device_ / "Navi/new.dat", "new");

    EXPECT_EQ(restoreDevice("E:", workFolder(), log_), RestoreResult::restored);
    // A snapshot lists folders as entries of their own, so RECYCLER and the junk folder inside it
    // both need a line.
    before["RECYCLER"] = before["RECYCLER/junk"] = "<dir>";  // left out of the backup, kept on the device
    before["System Volume Information"] = "<dir>";
    before["System Volume Information/IndexerVolumeGuid"] = "guid";
    EXPECT_EQ(snapshot(device_.path()), before);
    EXPECT_EQ(log_.statuses().back(), "Putting your files back on the device...");
}

TEST_F(UserDataTest, RestoreWithoutABackupLeavesTheDeviceAlone) {
    std::map<std::string, std::string> before = snapshot(device_.path());
    EXPECT_EQ(restoreDevice("E:", workFolder(), log_), RestoreResult::noBackup);
    // A backup folder with nothing in it must count as no backup; restoring from it would
    // otherwise empty the device.
    fs::create_directories(backup());
    EXPECT_EQ(restoreDevice("E:", workFolder(), log_), RestoreResult::noBackup);
    EXPECT_EQ(snapshot(device_.path()), before);
}

TEST_F(UserDataTest, CopiesBackTheNamedUserFilesOnly) {
    ASSERT_EQ(backupDevice("E:", workFolder(), log_).result, BackupOutcome::Result::complete);
    fs::remove_all(device_ / "Navi");
    // One name that exists, one that climbs out of the backup with "..", and one that the backup
    // does not hold. The backslashes must be taken as folder separators.
    const std::vector<std::string> onlyPoi = {"Navi\\Save\\KSTPOI17.DAT", "..\\..\\etc\\passwd", "Navi\\Missing.dat"};
    // The result counts files that could not be copied; neither the climbing name nor the missing
    // one adds to it.
    EXPECT_EQ(copyUserFiles("E:", workFolder(), &onlyPoi, nullptr), 0u);
    EXPECT_EQ(readFile(device_ / "Navi/Save/KSTPOI17.DAT"), "my places");
    EXPECT_FALSE(fs::exists(device_ / "Navi/HikeMate"));
    EXPECT_FALSE(fs::exists(device_ / "Navi/Save/route.tmp"));
}

TEST_F(UserDataTest, WithoutAListCopiesTheDefaultFilesWhateverTheirCase) {
    // The backup now holds "navi" and "Navi" as two separate folders, which a case-sensitive disk
    // allows but the device must not end up with.
    writeFile(backup() + "/navi/save/kstpoi17.dat", "lower-case places");
    writeFile(backup() + "/Navi/HikeMate/FireHydrant.htb", "hikes");
    writeFile(backup() + "/Navi/Maps/big.map", std::string(1000, 'm'));
    test::ProgressLog log;
    const std::vector<test::ProgressCall>& calls = log.calls;
    TempDir fresh;
    DriveMapping drives({{'F', fresh.path()}});
    // A list with no names is treated like no list: the default files are copied, not nothing.
    const std::vector<std::string> empty;
    EXPECT_EQ(copyUserFiles("F:", workFolder(), &empty, &log), 0u);
    EXPECT_EQ(readFile(fresh / "navi/save/kstpoi17.dat"), "lower-case places");
    // The device ignores letter case: the hiking file joins the folder the POI file made.
    EXPECT_EQ(readFile(fresh / "navi/HikeMate/FireHydrant.htb"), "hikes");
    ASSERT_FALSE(calls.empty());
    // 17 bytes of "lower-case places" and 5 of "hikes" make a total of 22; the map's 1000 bytes
    // would show up here if it were counted.
    EXPECT_EQ(calls.back().second, 17u + 5u);  // the map folder does not count
}

// Three spellings meet here: the backup has NAVI/SAVE/kstpoi17.dat, the list says
// Navi\Save\KSTPOI17.DAT, and the device has Navi/Save after the install.
TEST(UserFileCopy, FindsListedFilesInTheBackupWhateverTheirCase) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    test::TmpfsMount device(4 * kMiB);
    ASSERT_TRUE(device.ok());
    TempDir work;
    DriveMapping drives({{'E', device.path()}});
    StatusLog log;
    writeFile(device.path() + "/NAVI/SAVE/kstpoi17.dat", "my places");
    writeFile(device.path() + "/NAVI/SAVE/mine.txt", "mine");
    ASSERT_EQ(backupDevice("E:", work.path() + "/", log).result, BackupOutcome::Result::complete);
    // The install replaced the folder with the package's spelling of it.
    fs::remove_all(device.path() + "/NAVI");
    // Writing any file makes Navi/Save, the folder that the copied files must join.
    writeFile(device.path() + "/Navi/Save/placeholder", "");

    const std::vector<std::string> list = {"Navi\\Save\\KSTPOI17.DAT", "Navi\\Save\\mine.txt"};
    EXPECT_EQ(copyUserFiles("E:", work.path() + "/", &list, nullptr), 0u);
    // The folder keeps the device's spelling while the file keeps the backup's, not the one in the
    // list.
    EXPECT_EQ(readFile(device.path() + "/Navi/Save/kstpoi17.dat"), "my places");
    EXPECT_EQ(readFile(device.path() + "/Navi/Save/mine.txt"), "mine");
    EXPECT_FALSE(fs::exists(device.path() + "/NAVI"));
}

// A device of its own on a real mount, with the system folders that the backup leaves out.
class RestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed ASSERT in SetUp keeps the test body from running. The mount was
        // already tried when the fixture was built, so root is checked first: without it a failed
        // mount means a skip, not an error.
        if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
        ASSERT_TRUE(device_.ok());
        writeFile(device_.path() + "/Navi/Kestra.exe", "old program");
        writeFile(device_.path() + "/Music/song.mp3", "song");
        writeFile(device_.path() + "/RECYCLER/S-1-5-21/Dc1.mp3", "deleted song");
        writeFile(device_.path() + "/Recycled/INFO2", "info");
        writeFile(device_.path() + "/System Volume Information/IndexerVolumeGuid", "guid");
    }
    std::string workFolder() const { return work_.path() + "/"; }
    std::string device(const std::string& name) const { return device_.path() + "/" + name; }

    // Declared before drives_, which reads its path; members are destroyed in reverse, so the
    // mapping goes before the mount does.
    test::TmpfsMount device_{4 * kMiB};
    TempDir work_;
    DriveMapping drives_{{'E', device_.path()}};
    StatusLog log_;
};

TEST_F(RestoreTest, LeavesWhatTheBackupLeftOutWhereItIs) {
    // Includes the system folders, which the backup will not hold, so an equal tree at the end
    // means the restore did not touch them.
    std::map<std::string, std::string> before = snapshot(device_.path());
    ASSERT_EQ(backupDevice("E:", workFolder(), log_).result, BackupOutcome::Result::complete);
    fs::remove_all(device("Navi"));
    writeFile(device("Navi/Kestra.exe"), "half-installed program");

    EXPECT_EQ(restoreDevice("E:", workFolder(), log_), RestoreResult::restored);
    EXPECT_EQ(snapshot(device_.path()), before);
}

TEST_F(RestoreTest, MakesTheSavedSystemFoldersAgainWhateverACutWriteLeftOfThem) {
    std::map<std::string, std::string> before = snapshot(device_.path());
    // The final true makes the backup save the system folders too, which the shorter calls leave
    // out. That is needed here because the device loses them, and the backup is then the one place
    // they can come from.
    ASSERT_EQ(backupDevice("E:", workFolder(), log_, std::chrono::milliseconds(10), true).result,
              BackupOutcome::Result::complete);
    // The format took them; the write back was cut off in the first file.
    fs::remove_all(device("Navi"));
    fs::remove_all(device("RECYCLER"));
    fs::remove_all(device("Recycled"));
    fs::remove_all(device("System Volume Information"));
    // Half of the saved "guid". The restore must not take a system folder for intact because it
    // exists: this one has to be completed, while RECYCLER and Recycled have to be made again from
    // nothing.
    writeFile(device("System Volume Information/IndexerVolumeGuid"), "gu");
    writeFile(device("Navi/Kestra.exe"), "half-installed program");

    EXPECT_EQ(restoreDevice("E:", workFolder(), log_), RestoreResult::restored);
    EXPECT_EQ(snapshot(device_.path()), before);
}

TEST(BackupDevice, StopsWhenTheOldBackupCannotBeRemovedWhole) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    test::TmpfsMount device(4 * kMiB), computer(4 * kMiB);
    ASSERT_TRUE(device.ok() && computer.ok());
    DriveMapping drives({{'E', device.path()}});
    writeFile(device.path() + "/Music/song.mp3", "song");
    const std::string stale = computer.path() + "/_backup_/Navi/stale.dat";
    writeFile(stale, "from an older device");
    // The immutable flag stops even root from deleting the file, so the folders above it cannot be
    // removed either.
    ASSERT_EQ(test::runCommand("chattr +i '" + stale + "'"), 0);
    StatusLog log;
    BackupOutcome outcome = backupDevice("E:", computer.path() + "/", log);
    // Cleared before the checks, so that the file can be deleted again whatever they find.
    test::runCommand("chattr -i '" + stale + "'");
    EXPECT_EQ(outcome.result, BackupOutcome::Result::oldBackupKept);
    EXPECT_THAT(outcome.problem, HasSubstr(computer.path() + "/_backup_"));
    // Nothing new may be copied beside the stale file; a mixture of two devices would later be
    // restored as if it were one.
    EXPECT_FALSE(fs::exists(computer.path() + "/_backup_/Music"));
}

// A pipe would block the backup for ever, a device file would be saved as an empty file.
TEST(BackupDevice, RefusesPipesAndDeviceFilesNamingThemAndKeepsTheOldBackup) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    struct Case {
        const char* name;
        mode_t type;
    };
    for (const Case c : {Case{"Music/pipe", S_IFIFO}, Case{"Navi/zero", S_IFCHR}}) {
        SCOPED_TRACE(c.name);
        test::TmpfsMount device(4 * kMiB);
        ASSERT_TRUE(device.ok());
        DriveMapping drives({{'E', device.path()}});
        TempDir work;
        writeFile(device.path() + "/Navi/Kestra.exe", "program");
        writeFile(device.path() + "/Music/song.mp3", "song");
        // mknod ignores the device number for a pipe, so one call serves both cases.
        ASSERT_EQ(::mknod((device.path() + "/" + c.name).c_str(), c.type | 0644, ::makedev(1, 5)), 0);
        writeFile(work.path() + "/_backup_/Music/song.mp3", "the last good backup");
        // Uses the version that opens regular files only, since reading the pipe would block and
        // the device file is not one to read whole.
        std::map<std::string, std::string> before = snapshotNoRead(device.path());
        StatusLog log;

        BackupOutcome outcome = backupDevice("E:", work.path() + "/", log);
        EXPECT_EQ(outcome.result, BackupOutcome::Result::refused);
        EXPECT_THAT(outcome.problem, HasSubstr(std::string("E:/") + c.name));
        // The refusal has to come before the old backup is deleted, or the user would be left with
        // neither.
        EXPECT_EQ(readFile(work.path() + "/_backup_/Music/song.mp3"), "the last good backup");
        EXPECT_EQ(snapshotNoRead(device.path()), before);
    }
}

// A file rewritten at the same size while it is copied gives a copy half old and half new.
TEST(BackupDevice, CopiesAFileThatChangedMeanwhileOnceMoreAndThenFails) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    // Rewrites the file in place, same size, after the first chunk of each copy of it.
    class Rewriter : public Progress {
      public:
        Rewriter(std::string path, int rewrites) : path_(std::move(path)), rewritesLeft_(rewrites) {}

      protected:
        void bytesChanged(std::uint64_t done, std::uint64_t) override {
            // The album is the device's one file, so done reaches kChunk once in each copy of it.
            // A second copy starts counting again and gives the next rewrite its chance.
            if (done != kChunk || rewritesLeft_ == 0) return;
            --rewritesLeft_;
            // Opening for both reading and writing keeps the file and its length; opening for
            // writing alone would cut it to nothing first.
            std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
            // The letter moves on before each use: the file starts as all 'a', the first rewrite
            // makes it 'b', the second 'c'. The stream closes when the hook returns, so the new
            // bytes are in the file by then.
            file << std::string(kSize, static_cast<char>('a' + ++generation_));
        }

      private:
        std::string path_;
        int rewritesLeft_ = 0;
        int generation_ = 0;
    };
    struct Case {
        int rewrites;
        BackupOutcome::Result result;
    };
    // With one rewrite the first copy is spoiled and the second is good, so the backup is
    // complete. With two, both copies are spoiled and the backup gives up and names the file.
    for (const Case c : {Case{1, BackupOutcome::Result::complete}, Case{2, BackupOutcome::Result::incomplete}}) {
        SCOPED_TRACE(c.rewrites);
        test::TmpfsMount device(8 * kMiB), computer(8 * kMiB);
        ASSERT_TRUE(device.ok() && computer.ok());
        DriveMapping drives({{'E', device.path()}});
        const std::string album = device.path() + "/Music/album.flac";
        writeFile(album, std::string(kSize, 'a'));
        Rewriter rewriter(album, c.rewrites);

        BackupOutcome outcome = backupDevice("E:", computer.path() + "/", rewriter);
        EXPECT_EQ(outcome.result, c.result);
        if (c.result == BackupOutcome::Result::complete) {
            // Compared with the album as it is now, all 'b', so a copy that mixes 'a' and 'b'
            // fails.
            EXPECT_EQ(readFile(computer.path() + "/_backup_/Music/album.flac"), readFile(album));
        } else {
            EXPECT_THAT(outcome.problem, HasSubstr("E:/Music/album.flac"));
        }
    }
}

// The backup, the restore and the user-file copy never reach through a link on the device to
// a folder of the computer: nothing there is read, listed, changed or deleted. The backup
// refuses a link wherever it lies, the system folders it leaves out included, and names it.
TEST(UserDataOnLinks, NoJobReachesThroughALinkOnTheDevice) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    enum class Job { backup, restore, userFiles };
    struct Case {
        const char* what;
        Job job;
        const char* link;           // on the device, to the canary folder
        const char* backupFile;     // laid in the backup before the job (restore, user files)
    };
    const Case cases[] = {
        {"backup, a left-out root folder is a link", Job::backup, "RECYCLER", nullptr},
        {"backup, a link inside a left-out folder", Job::backup, "Recycled/old", nullptr},
        {"backup, a link among the user's files", Job::backup, "Music/album", nullptr},
        {"restore, a link where the backup has a folder", Job::restore, "Music", "Music/song.mp3"},
        {"restore, a kept system folder is a link", Job::restore, "RECYCLER", "RECYCLER/info.txt"},
        {"user files, their folder is a link", Job::userFiles, "Navi/Save", "Navi/Save/KSTPOI17.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TmpfsMount device(4 * kMiB);
        test::Canary canary;
        TempDir work;
        ASSERT_TRUE(device.ok() && canary.ok());
        DriveMapping drives({{'E', device.path()}});
        const std::string workFolder = work.path() + "/";
        writeFile(device.path() + "/Navi/Kestra.exe", "program");
        fs::create_directories(device.path() + "/Recycled");
        // Makes the folder that will hold the link, such as Music for "Music/album"; for a link in
        // the root this is the device itself, and nothing is made.
        fs::create_directories(fs::path(device.path() + "/" + c.link).parent_path());
        fs::create_symlink(canary.path(), device.path() + "/" + c.link);
        // The backup cases leave this null because that job writes the folder itself.
        if (c.backupFile != nullptr) writeFile(workFolder + "_backup_/" + c.backupFile, "saved");
        StatusLog log;

        switch (c.job) {
            case Job::backup: {
                const BackupOutcome outcome = backupDevice("E:", workFolder, log);
                EXPECT_EQ(outcome.result, BackupOutcome::Result::refused);
                // The same text is expected for left-out folders as for the user's own, so the
                // search for links has to cover folders that are never copied.
                EXPECT_THAT(outcome.problem, HasSubstr(std::string("E:/") + c.link));
                break;
            }
            case Job::restore:
                EXPECT_EQ(restoreDevice("E:", workFolder, log), RestoreResult::restored);
                // With the canary undisturbed, this content shows that a real folder took the
                // link's place and the file was not written through it.
                EXPECT_EQ(readFile(device.path() + "/" + c.backupFile), "saved");
                break;
            case Job::userFiles:
                // A null list means the default files. The one file in the backup cannot be placed
                // without passing the link, so it is counted as failed.
                EXPECT_EQ(copyUserFiles("E:", workFolder, nullptr, nullptr), 1u);
                // Unlike the restore, this job leaves the link where it is and gives up on the
                // file.
                EXPECT_TRUE(fs::is_symlink(device.path() + "/" + c.link));
                break;
        }
        // Checked after every job, whether it refused, succeeded or failed, because a correct
        // result alone does not show that the folder behind the link was left alone.
        EXPECT_EQ(canary.disturbed(), "");
    }
}

}  // namespace
}  // namespace vortel
