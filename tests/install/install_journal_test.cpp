#include "install/install_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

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

// A journal that is there but cannot be read whole and closed is an install cut off all the
// same: no drive is written, the backup (the only copy of what the card held) moves to a name
// no later backup replaces, and the journal is set aside so that the user is not locked out.
TEST(InstallJournal, ADamagedJournalKeepsTheBackupAndWritesNoDevice) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    JournalEntry journal;
    journal.stage = JournalStage::changing;
    journal.deviceRoot = "E:";
    journal.formatting = true;
    journal.restoreFiles = {"Navi/Save/KSTPOI17.DAT"};
    const struct {
        const char* name;
        std::function<void(const std::string& path, const std::string& whole)> damage;
    } damages[] = {
        {"cut to 10 bytes",
         [](const std::string& path, const std::string& whole) {
             test::writeFile(path, whole.substr(0, 10));
         }},
        {"emptied", [](const std::string& path, const std::string&) { test::writeFile(path, ""); }},
        {"its stage misspelt",
         [](const std::string& path, const std::string& whole) {
             std::string text = whole;
             text.replace(text.find("stage=changing"), 14, "stage=Changing");
             test::writeFile(path, text);
         }},
        {"CRLF line ends",
         [](const std::string& path, const std::string& whole) {
             std::string text;
             for (char c : whole) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
             test::writeFile(path, text);
         }},
        {"cut inside its restore list",
         [](const std::string& path, const std::string& whole) {
             test::writeFile(path, whole.substr(0, whole.find("restoreFile=") + 20));
         }},
        {"a folder in its place",
         [](const std::string& path, const std::string&) {
             std::filesystem::remove(path);
             std::filesystem::create_directories(path + "/x");
         }},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        test::TmpfsMount device(64ull << 20);
        ASSERT_TRUE(device.ok());
        test::TempDir work;
        const std::string workFolder = work.path() + "/";
        test::writeFile(workFolder + "_backup_/Navi/Save/KSTPOI17.DAT", "poi");
        test::writeFile(workFolder + "_backup_/Music/song.mp3", "song");
        test::writeFile(device.path() + "/Music/song.mp3", "song");  // half cleared
        test::DriveMapping drives({{'E', device.path()}});
        recordDeviceIdentity(journal);
        ASSERT_TRUE(writeJournal(workFolder, journal));
        ASSERT_EQ(journalState(workFolder), JournalState::whole);
        damage.damage(journalPath(workFolder), test::readFile(journalPath(workFolder)));
        EXPECT_EQ(journalState(workFolder), JournalState::damaged);
        EXPECT_TRUE(hasJournal(workFolder));
        EXPECT_EQ(journalledWorkFolder(workFolder, std::nullopt), workFolder);

        Progress reporter;
        EXPECT_EQ(recoverInterruptedInstall(workFolder, "E:", reporter), RecoveryResult::damaged);
        // The half-cleared card is left as it is.
        EXPECT_EQ(test::readFile(device.path() + "/Music/song.mp3"), "song");
        EXPECT_FALSE(platform::exists(device.path() + "/Navi"));
        EXPECT_FALSE(platform::exists(workFolder + "_backup_"));
        std::vector<std::string> kept;
        for (const auto& entry : std::filesystem::directory_iterator(workFolder)) {
            if (entry.path().filename().string().starts_with("_backup_kept-"))
                kept.push_back(entry.path());
        }
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(test::readFile(kept[0] + "/Navi/Save/KSTPOI17.DAT"), "poi");
        EXPECT_NE(damagedJournalNotice(workFolder).find(kept[0]), std::string::npos);
        EXPECT_EQ(journalState(workFolder), JournalState::absent);
    }
}

// Journals this version writes, and those the versions before it wrote (which had no closing
// line and fewer lines), are read whole.
TEST(InstallJournal, ReadsTheJournalsOfThisAndEarlierVersions) {
    test::TempDir work;
    const std::string workFolder = work.path() + "/";
    const std::string previous =
        "stage=verified\ndeviceRoot=E:\nbackupFiles=3\nbackupBytes=99\ndeviceCapacity=67108864\n"
        "deviceLabel=KESTRA\ndeviceMounted=1\ndeviceUuid=1234-ABCD\ndeviceSource=/dev/"
        "sdb1\ndeviceAnchor=\n"
        "deviceFormatting=0\nrestoreFile=Navi/Save/KSTPOI17.DAT\n";
    const struct {
        const char* name;
        std::string text;
        bool whole;
    } journals[] = {
        {"the previous version's", previous, true},
        {"the first version's", "stage=changing\ndeviceRoot=E:\nbackupFiles=3\nbackupBytes=99\n",
         true},
        {"one cut at a line that no version ended with",
         "stage=changing\ndeviceRoot=E:\nbackupFiles=3\n", false},
        {"one with a line after its closing line", previous + "journalEnd=1\ndeviceLabel=OTHER\n",
         false},
        {"one whose number is not one",
         "stage=changing\ndeviceRoot=E:\nbackupFiles=3x\nbackupBytes=99\n", false},
    };
    for (const auto& journal : journals) {
        SCOPED_TRACE(journal.name);
        test::writeFile(journalPath(workFolder), journal.text);
        EXPECT_EQ(journalState(workFolder),
                  journal.whole ? JournalState::whole : JournalState::damaged);
    }
    test::writeFile(journalPath(workFolder), previous);
    std::optional<JournalEntry> read = readJournal(workFolder);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->device.uuid, "1234-ABCD");
    EXPECT_EQ(read->restoreFiles, std::vector<std::string>{"Navi/Save/KSTPOI17.DAT"});
    // Written again, it ends with the closing line; without it, it reads as the previous version's.
    ASSERT_TRUE(writeJournal(workFolder, *read));
    const std::string written = test::readFile(journalPath(workFolder));
    EXPECT_TRUE(written.ends_with("\njournalEnd=1\n")) << written;
    EXPECT_EQ(written.substr(0, written.size() - 13), previous);
}

// A card in the reader that was formatted anew (new UUID, same size and label) is the one whose
// format was cut off only while nothing is written on it; one holding files is another card.
TEST(InstallJournal, ACardFormattedAnewIsTakenOnlyWhileItHoldsNothing) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    for (bool holdsFiles : {false, true}) {
        SCOPED_TRACE(holdsFiles ? "holding files" : "empty");
        test::LoopExt4Mount card(32ull << 20, "KESTRA");
        if (!card.ok()) GTEST_SKIP() << "ext4 on a loop device cannot be mounted here";
        test::TempDir work;
        const std::string workFolder = work.path() + "/";
        test::writeFile(workFolder + "_backup_/Navi/Save/KSTPOI17.DAT", "poi");
        test::DriveMapping drives({{'E', card.path()}});
        JournalEntry journal;
        journal.stage = JournalStage::changing;
        journal.deviceRoot = "E:";
        journal.formatting = true;
        recordDeviceIdentity(journal);
        ASSERT_TRUE(writeJournal(workFolder, journal));
        const std::string device = platform::volumeDevice(card.path());
        ASSERT_EQ(test::runCommand("umount '" + card.path() + "' && mkfs.ext4 -q -F -L KESTRA '" +
                                   device + "' && mount '" + device + "' '" + card.path() + "'"),
                  0);
        if (holdsFiles) test::writeFile(card.path() + "/DCIM/holiday.jpg", "someone else's photo");

        Progress reporter;
        EXPECT_EQ(recoverInterruptedInstall(workFolder, "E:", reporter),
                  holdsFiles ? RecoveryResult::failed : RecoveryResult::restored);
        EXPECT_EQ(platform::exists(card.path() + "/Navi/Save/KSTPOI17.DAT"), !holdsFiles);
        if (holdsFiles) {
            EXPECT_EQ(test::readFile(card.path() + "/DCIM/holiday.jpg"), "someone else's photo");
            EXPECT_NE(reporter.status().find("label KESTRA, "), std::string::npos)
                << reporter.status();
        }
    }
}

}  // namespace
}  // namespace vortel::install
