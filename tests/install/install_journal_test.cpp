#include "install/install_journal.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "test_support.h"

namespace vortel::install {
namespace {

class SilentReporter : public JobReporter {
public:
    void setStatus(const std::string&) override {}
};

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
    SilentReporter reporter;
    EXPECT_EQ(recoverInterruptedInstall(workFolder, "E:", reporter), RecoveryResult::failed);
    EXPECT_EQ(test::readFile(other.path() + "/photos/cat.jpg"), "someone else's");
    EXPECT_TRUE(readJournal(workFolder).has_value());

    EXPECT_EQ(recoverInterruptedInstall(workFolder, "F:", reporter), RecoveryResult::restored);
    EXPECT_EQ(test::readFile(device.path() + "/Navi/Save/KSTPOI17.DAT"), "poi");
    EXPECT_FALSE(platform::exists(device.path() + "/Navi/Kestra.exe"));
    EXPECT_FALSE(readJournal(workFolder).has_value());
}

}  // namespace
}  // namespace vortel::install
