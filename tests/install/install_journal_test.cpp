#include "install/install_journal.h"

#include <gtest/gtest.h>

#include "discovery/work_folder.h"
#include "platform/file_system.h"
#include "platform/volume.h"
#include "test_support.h"

namespace vortel::install {
namespace {

// Drive letters are handed out afresh at each start: the recovery must find its device by what
// the volume is, and never restore onto another drive that now has the old letter.
TEST(InstallJournal, RecoveryFollowsTheDeviceAndNeverWritesAnotherDrive) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    test::TmpfsMount device(600ull << 20), other(700ull << 20);
    ASSERT_TRUE(device.ok() && other.ok());
    test::TempDir work;
    const std::string workFolder = work.path() + "/";
    test::writeFile(workFolder + "_backup_/Navi/Save/KSTPOI17.DAT", "poi");
    test::writeFile(device.path() + "/Navi/Kestra.exe", "half installed");
    test::writeFile(other.path() + "/photos/cat.jpg", "someone else's");

    JournalEntry journal;
    journal.stage = JournalStage::changing;
    journal.deviceRoot = "E:";
    {
        test::DriveMapping before({{'E', device.path()}});
        recordDeviceIdentity(journal);
    }
    ASSERT_EQ(journal.device.capacityBytes, 600ull << 20);
    ASSERT_TRUE(writeJournal(workFolder, journal));

    test::DriveMapping now({{'E', other.path()}, {'F', device.path()}});
    EXPECT_EQ(findRecordedDevice(journal), "F:");
    Progress reporter;
    EXPECT_EQ(recoverInterruptedInstall(workFolder, "E:", reporter), RecoveryResult::failed);
    EXPECT_EQ(test::readFile(other.path() + "/photos/cat.jpg"), "someone else's");
    EXPECT_TRUE(readJournal(workFolder).has_value());

    EXPECT_EQ(recoverInterruptedInstall(workFolder, "F:", reporter), RecoveryResult::restored);
    EXPECT_EQ(test::readFile(device.path() + "/Navi/Save/KSTPOI17.DAT"), "poi");
    EXPECT_FALSE(platform::exists(device.path() + "/Navi/Kestra.exe"));
    EXPECT_FALSE(readJournal(workFolder).has_value());
}

// A format makes a new file system with a new UUID: cut off before the journal recorded it, the
// device is known by its size and label, and only then.
TEST(InstallJournal, ADeviceFormattedWhenTheInstallWasCutOffIsStillFound) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    for (bool formatting : {true, false}) {
        SCOPED_TRACE(formatting ? "cut off in the format" : "cut off after the format was recorded");
        test::LoopExt4Mount card(32ull << 20, "KESTRA");
        if (!card.ok()) GTEST_SKIP() << "ext4 on a loop device cannot be mounted here";
        test::TempDir work;
        const std::string workFolder = work.path() + "/";
        test::writeFile(workFolder + "_backup_/Navi/Save/KSTPOI17.DAT", "poi");
        test::DriveMapping drives({{'E', card.path()}});
        JournalEntry journal;
        journal.stage = JournalStage::changing;
        journal.deviceRoot = "E:";
        journal.formatting = formatting;
        recordDeviceIdentity(journal);
        ASSERT_FALSE(journal.device.uuid.empty());
        ASSERT_TRUE(writeJournal(workFolder, journal));

        const std::string device = platform::volumeDevice(card.path());
        ASSERT_EQ(test::runCommand("umount '" + card.path() + "' && mkfs.ext4 -q -F -L KESTRA '" + device +
                                   "' && mount '" + device + "' '" + card.path() + "'"),
                  0);
        Progress reporter;
        EXPECT_EQ(recoverInterruptedInstall(workFolder, "E:", reporter),
                  formatting ? RecoveryResult::restored : RecoveryResult::failed);
        EXPECT_EQ(platform::exists(card.path() + "/Navi/Save/KSTPOI17.DAT"), formatting);
        EXPECT_EQ(readJournal(workFolder).has_value(), !formatting);
    }
}

// The restore list comes back whole, however long, in its order.
TEST(InstallJournal, KeepsALongRestoreListWhole) {
    test::TempDir work;
    JournalEntry journal;
    journal.stage = JournalStage::verified;
    journal.deviceRoot = "E:";
    for (int i = 0; i < 300; ++i) {
        journal.restoreFiles.push_back("Navi/Save/" + std::string(40, 'a') + std::to_string(i) + ".dat");
    }
    ASSERT_TRUE(writeJournal(work.path() + "/", journal));
    std::optional<JournalEntry> read = readJournal(work.path() + "/");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->stage, JournalStage::verified);
    EXPECT_EQ(read->restoreFiles, journal.restoreFiles);
}

// The work folder of earlier versions is used once: when its journal is finished it goes,
// unless something of the user's is in it besides what the tool put there.
TEST(InstallJournal, AFinishedJournalInTheOldWorkFolderTakesTheFolderWithIt) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    const std::pair<const char*, bool> cases[] = {
        {"", false},                                // only the journal, the backup and the unpacked packages
        {"_kept_/Navi/Save/KSTPOI17.DAT", true},  // files of the user's kept from a backup
        {"notes.txt", true},
    };
    for (const auto& [extra, stays] : cases) {
        SCOPED_TRACE(extra);
        test::TmpfsMount device(600ull << 20);
        ASSERT_TRUE(device.ok());
        test::TempDir temp;
        test::ScopedEnv tmpdir("TMPDIR", temp.path());
        const std::string old = temp.path() + "/_vortel_/";
        test::writeFile(old + "_backup_/Navi/Save/KSTPOI17.DAT", "poi");
        test::writeFile(old + "_decompress_/_program_/Navi/Kestra.exe", "new");
        if (*extra != '\0') test::writeFile(old + extra, "mine");
        test::writeFile(device.path() + "/Navi/Kestra.exe", "half installed");
        test::DriveMapping drives({{'E', device.path()}});
        JournalEntry journal;
        journal.stage = JournalStage::changing;
        journal.deviceRoot = "E:";
        recordDeviceIdentity(journal);
        ASSERT_TRUE(writeJournal(old, journal));
        ASSERT_EQ(journalledWorkFolder(temp.path() + "/state/", discovery::ownLegacyWorkFolder()), old);

        Progress reporter;
        EXPECT_EQ(recoverInterruptedInstall(old, "E:", reporter), RecoveryResult::restored);
        EXPECT_EQ(test::readFile(device.path() + "/Navi/Save/KSTPOI17.DAT"), "poi");
        EXPECT_FALSE(readJournal(old).has_value());
        EXPECT_EQ(platform::exists(old), stays);
        if (stays) {
            EXPECT_EQ(test::readFile(old + extra), "mine");
        }
    }
}

}  // namespace
}  // namespace vortel::install
