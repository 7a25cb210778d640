// udisks2 at the D-Bus level: a private bus stands in for the system bus and a small udisks2
// service on it serves real ext4 file systems on loop devices.
#include "platform/udisks.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "fake_udisks.h"
#include "platform/format_service.h"
#include "platform/mount_table.h"
#include "platform/paths.h"

namespace vortel::platform {
namespace {

namespace fs = std::filesystem;
using test::FakeUdisks;
using test::FakeVolume;
using test::LoopExt4Mount;
using test::PrivateSystemBus;
using Calls = std::vector<std::string>;

// Reads the mount table afresh on each call, so a test sees the state after an unmount or a
// format. The path must equal the mount point exactly; a folder inside a mounted volume gives
// false.
bool isMountPoint(const std::string& path) {
    for (const MountEntry& entry : readMountTable()) {
        if (entry.point == path) return true;
    }
    return false;
}

// Asks blkid for one tag of the device. The option -p makes it read the device itself and not its
// cache, which could still hold the old UUID right after a format. Only the first line is kept;
// without a newline find gives npos, and substr returns the whole output.
std::string probe(const std::string& device, const std::string& tag) {
    std::string out;
    test::runCommand("blkid -p -o value -s " + tag + " '" + device + "'", &out);
    return out.substr(0, out.find('\n'));
}

// What the format service reported.
struct FormatReport {
    bool done = false;
    bool success = false;
    std::string text;
};
// recordFormat has no parameter for a context, so a test points this at its own local report
// before it calls format. The callback uses the pointer unchecked, and the report lives only until
// that test returns.
FormatReport* currentReport = nullptr;
// What data points to depends on the command: one byte for kFormatDone, where nonzero means
// success, and a FormatText for kFormatOutput. Texts are appended in the order they arrive, and
// other commands leave the report as it is.
bool recordFormat(int command, std::uint32_t, const void* data) {
    if (command == kFormatDone) {
        currentReport->done = true;
        currentReport->success = *static_cast<const std::uint8_t*>(data) != 0;
    } else if (command == kFormatOutput) {
        currentReport->text += static_cast<const FormatText*>(data)->text;
    }
    return true;
}

class Udisks : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp, so without root the bus is not checked and the test body does
    // not run. The bus is a member and therefore new for each test, which keeps services of one
    // test out of the next.
    void SetUp() override {
        if (!test::isRoot()) GTEST_SKIP() << "loop devices and mounts need root";
        ASSERT_TRUE(bus_.ok()) << "dbus-daemon did not start";
    }
    PrivateSystemBus bus_;
};

TEST_F(Udisks, DrivesAreTheMountPointsOfRemovableDrivesElseTheMountTableScan) {
    LoopExt4Mount card(16 << 20, "NAVI");
    LoopExt4Mount disk(16 << 20, "DATA");
    LoopExt4Mount hidden(16 << 20, "RECOVERY");
    ASSERT_TRUE(card.ok() && disk.ok() && hidden.ok()) << card.problem() << disk.problem() << hidden.problem();
    test::NoDriveMapping discovery;
    // Neither is under a folder of removable media: the scan alone finds neither.
    for (const Drive& d : driveTable()) {
        EXPECT_NE(d.mountPoint, card.path());
        EXPECT_NE(d.mountPoint, disk.path());
    }
    // No service is on the private bus yet, so there is no list at all. That differs from the
    // empty list of a running service without removable drives, and it is what sends driveTable to
    // the scan.
    EXPECT_FALSE(udisksRemovableMountPoints());

    FakeVolume recovery{"recovery", hidden.device(), hidden.path()};
    recovery.hintIgnore = true;
    // The false in the entry of the disk makes it a fixed one; the card leaves that field at its
    // default.
    FakeUdisks udisks({{"card", card.device(), card.path()}, {"disk", disk.device(), disk.path(), false}, recovery});
    ASSERT_TRUE(udisks.ok());
    // The fixed disk and the volume udisks2 hides stay out; the card is the only drive.
    ASSERT_EQ(udisksRemovableMountPoints(), std::vector<std::string>{card.path()});
    std::vector<Drive> drives = driveTable();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].letter, 'D');
    EXPECT_EQ(drives[0].mountPoint, card.path());
    test::writeFile(card.path() + "/Navi/Kestra.exe", "x");
    // Names on ext4 are case-sensitive, so the lower-case path reaches the file only if nativePath
    // finds the spelling used on the disk.
    EXPECT_EQ(nativePath("D:/navi/kestra.exe"), card.path() + "/Navi/Kestra.exe");
}

TEST_F(Udisks, FormatKeepsTypeAndLabelAndMountsTheNewFileSystemBack) {
    LoopExt4Mount card(16 << 20, "NAVI");
    ASSERT_TRUE(card.ok()) << card.problem();
    test::writeFile(card.path() + "/Navi/Kestra.exe", "old");
    // Type and label are the same before and after the format, so a changed UUID is the sign that
    // a new file system was made.
    const std::string oldUuid = probe(card.device(), "UUID");
    FakeUdisks udisks({{"card", card.device(), card.path()}});
    ASSERT_TRUE(udisks.ok());

    std::unique_ptr<FormatService> service = systemFormatService();
    ASSERT_TRUE(service->available());
    FormatReport report;
    currentReport = &report;
    service->format(card.path(), "ext4", "NAVI", true, &recordFormat);
    EXPECT_TRUE(report.done && report.success) << report.text;
    // The order matters: the volume must be unmounted before it is formatted and can be mounted
    // only afterwards. The whole list is compared, so an extra or repeated call fails the test
    // too.
    EXPECT_EQ(udisks.calls(), (Calls{"Unmount card", "Format card ext4 NAVI", "Mount card"}));
    EXPECT_TRUE(isMountPoint(card.path()));
    EXPECT_FALSE(fs::exists(card.path() + "/Navi"));
    EXPECT_EQ(probe(card.device(), "LABEL"), "NAVI");
    EXPECT_NE(probe(card.device(), "UUID"), oldUuid);
    EXPECT_EQ(report.text, "");
}

TEST_F(Udisks, AFailedFormatReportsFailureAndLeavesTheOldFileSystemMounted) {
    LoopExt4Mount card(16 << 20, "NAVI");
    ASSERT_TRUE(card.ok()) << card.problem();
    test::writeFile(card.path() + "/Navi/Kestra.exe", "old");
    FakeVolume volume{"card", card.device(), card.path()};
    volume.failFormat = true;
    FakeUdisks udisks({volume});
    ASSERT_TRUE(udisks.ok());

    FormatReport report;
    currentReport = &report;
    systemFormatService()->format(card.path(), "ext4", "NAVI", true, &recordFormat);
    EXPECT_TRUE(report.done);
    EXPECT_FALSE(report.success);
    // The mount is requested after the failed format as well, and this step brings the old file
    // system back.
    EXPECT_EQ(udisks.calls(), (Calls{"Unmount card", "Format card ext4 NAVI", "Mount card"}));
    // Not left unmounted: the device is where it was, with what it held.
    EXPECT_TRUE(isMountPoint(card.path()));
    EXPECT_EQ(test::readFile(card.path() + "/Navi/Kestra.exe"), "old");
}

TEST_F(Udisks, AFormatMountedBackElsewhereSaysWhere) {
    LoopExt4Mount card(16 << 20, "NAVI");
    ASSERT_TRUE(card.ok()) << card.problem();
    test::TempDir media;
    FakeVolume volume{"card", card.device(), card.path()};
    volume.mountAfterFormatAt = media / "NAVI";
    FakeUdisks udisks({volume});
    ASSERT_TRUE(udisks.ok());

    FormatReport report;
    currentReport = &report;
    systemFormatService()->format(card.path(), "ext4", "NAVI", true, &recordFormat);
    // A different mount folder does not turn the format into a failure; the text is the only hint
    // that the old path no longer leads to the card.
    EXPECT_TRUE(report.success);
    EXPECT_FALSE(isMountPoint(card.path()));
    EXPECT_TRUE(isMountPoint(media / "NAVI"));
    // The slash binds tighter than the plus signs, so the path is joined first and the quotes then
    // enclose all of it.
    EXPECT_NE(report.text.find("mounted at \"" + media / "NAVI" + "\""), std::string::npos) << report.text;
}

TEST_F(Udisks, EjectUnmountsThenPowersTheDriveOff) {
    LoopExt4Mount card(16 << 20, "NAVI");
    ASSERT_TRUE(card.ok()) << card.problem();
    test::NoDriveMapping discovery;
    FakeUdisks udisks({{"card", card.device(), card.path()}});
    ASSERT_TRUE(udisks.ok());
    ASSERT_EQ(mountPointOf('D'), card.path());

    EXPECT_EQ(ejectDrive("D:"), EjectResult::poweredOff);
    EXPECT_TRUE(safeToRemove(EjectResult::poweredOff));
    EXPECT_EQ(udisks.calls(), (Calls{"Unmount card", "PowerOff card"}));
    EXPECT_FALSE(isMountPoint(card.path()));
    // The drive is gone from the table once powered off.
    EXPECT_EQ(mountPointOf('D'), std::nullopt);
    // The letter has no mount point any more, so the same call that answered poweredOff now finds
    // no device behind it.
    EXPECT_EQ(ejectDrive("D:"), EjectResult::notADevice);
}

TEST_F(Udisks, EjectOfABusyVolumeDoesNotPowerOffAndIsNotSafe) {
    LoopExt4Mount card(16 << 20, "NAVI");
    ASSERT_TRUE(card.ok()) << card.problem();
    FakeVolume volume{"card", card.device(), card.path()};
    volume.failUnmount = true;
    test::DriveMapping drives({{'E', card.path()}});
    FakeUdisks udisks({volume});
    ASSERT_TRUE(udisks.ok());

    EXPECT_EQ(ejectDrive("E:"), EjectResult::busy);
    EXPECT_FALSE(safeToRemove(EjectResult::busy));
    // A refused unmount must end the eject here. With PowerOff after it, a volume still in use
    // would lose its device.
    EXPECT_EQ(udisks.calls(), (Calls{"Unmount card"}));
    EXPECT_TRUE(isMountPoint(card.path()));
}

TEST_F(Udisks, EjectWithoutTheServiceOrOfAFolderSaysSo) {
    test::TempDir folder;
    test::DriveMapping drives({{'E', folder.path()}});
    // The bus runs but nobody on it offers udisks2, and this is reported before the folder is
    // judged. Once the service is there, the same folder gives notADevice, as does F, which has no
    // mapping.
    EXPECT_EQ(ejectDrive("E:"), EjectResult::serviceMissing);
    FakeUdisks udisks({});
    ASSERT_TRUE(udisks.ok());
    EXPECT_EQ(ejectDrive("E:"), EjectResult::notADevice);
    EXPECT_EQ(ejectDrive("F:"), EjectResult::notADevice);
    EXPECT_TRUE(udisks.calls().empty());
}

std::vector<std::string> mountPointsOf(const std::vector<Drive>& drives) {
    std::vector<std::string> points;
    for (const Drive& d : drives) points.push_back(d.mountPoint);
    return points;
}

// A udisks2 that stops answering must not hold up the drive lookups nor the eject: after a
// time-out it counts as absent, and the eject says that it did not happen.
TEST_F(Udisks, AServiceThatHangsCountsAsAbsentAndTheEjectSaysSo) {
    LoopExt4Mount card(16 << 20, "NAVI");
    ASSERT_TRUE(card.ok()) << card.problem();
    FakeVolume volume{"card", card.device(), card.path()};
    // GetAll is the standard D-Bus call for reading the properties of an object, so the service is
    // present on the bus but its description of the volume does not arrive.
    volume.hangOn = "GetAll";
    {
        test::NoDriveMapping discovery;
        // Taken before the service starts, as the yardstick: with a hanging service the drive
        // table must show the same mount points as with none.
        const std::vector<std::string> scanned = mountPointsOf(driveTable());
        FakeUdisks udisks({volume});
        ASSERT_TRUE(udisks.ok());
        EXPECT_EQ(udisksRemovableMountPoints(), std::nullopt);
        EXPECT_EQ(mountPointsOf(driveTable()), scanned);
    }
    // The inner scope has ended the first fake service and the drive discovery, so E is now mapped
    // by hand and a second service with the same fault can take the name on the bus.
    test::DriveMapping drives({{'E', card.path()}});
    FakeUdisks udisks({volume});
    ASSERT_TRUE(udisks.ok());
    EXPECT_EQ(ejectDrive("E:"), EjectResult::noAnswer);
    EXPECT_FALSE(safeToRemove(EjectResult::noAnswer));
    EXPECT_TRUE(isMountPoint(card.path()));
}

// A system bus that stops answering (stopped as a hung daemon would be) is given up on too.
TEST_F(Udisks, ABusThatHangsCountsAsAbsentAndTheEjectSaysSo) {
    test::TempDir folder;
    test::DriveMapping drives({{'E', folder.path()}});
    // SIGSTOP freezes the daemon but leaves its socket open, so callers meet silence and not an
    // error. The destructor wakes it again before the fixture shuts the bus down, also when the
    // test ends early.
    struct Stopped {
        explicit Stopped(pid_t pid) : pid(pid) { ::kill(pid, SIGSTOP); }
        ~Stopped() { ::kill(pid, SIGCONT); }
        pid_t pid;
    } stopped(bus_.pid());
    EXPECT_EQ(udisksRemovableMountPoints(), std::nullopt);
    // A silent bus cannot tell whether the service exists, so the answer is noAnswer and not
    // serviceMissing.
    EXPECT_EQ(ejectDrive("E:"), EjectResult::noAnswer);
}

// The real udisksd serves a loop device as a block device of no drive: not removable, and
// with nothing to power off.
TEST_F(Udisks, TheRealServiceFormatsALoopDeviceAndMountsItUnderItsOwnFolder) {
    if (!test::RealUdisks::installed()) GTEST_SKIP() << "udisks2 or udev missing";
    LoopExt4Mount card(16 << 20, "KESTRA");
    ASSERT_TRUE(card.ok()) << card.problem();
    test::writeFile(card.path() + "/Navi/Kestra.exe", "old");
    const std::string oldUuid = probe(card.device(), "UUID");
    test::RealUdisks udisks({card.device()});
    ASSERT_TRUE(udisks.ok());
    EXPECT_EQ(udisksRemovableMountPoints(), std::vector<std::string>{});

    FormatReport report;
    currentReport = &report;
    systemFormatService()->format(card.path(), "ext4", "KESTRA", true, &recordFormat);
    EXPECT_TRUE(report.done && report.success) << report.text;
    EXPECT_EQ(probe(card.device(), "LABEL"), "KESTRA");
    EXPECT_NE(probe(card.device(), "UUID"), oldUuid);
    // The real service chooses the mount folder itself. The old one is therefore expected to be
    // free, and the text has to name the new place.
    EXPECT_FALSE(isMountPoint(card.path()));
    EXPECT_NE(report.text.find("mounted at \"/media/"), std::string::npos) << report.text;
}

TEST_F(Udisks, TheRealServiceUnmountsALoopDeviceItCannotPowerOff) {
    if (!test::RealUdisks::installed()) GTEST_SKIP() << "udisks2 or udev missing";
    LoopExt4Mount card(16 << 20, "KESTRA");
    ASSERT_TRUE(card.ok()) << card.problem();
    test::DriveMapping drives({{'E', card.path()}});
    test::RealUdisks udisks({card.device()});
    ASSERT_TRUE(udisks.ok());

    // With no drive to power off, the unmount is the whole eject. safeToRemove accepts this result
    // like poweredOff, while busy and noAnswer are turned down.
    EXPECT_EQ(ejectDrive("E:"), EjectResult::unmountedOnly);
    EXPECT_TRUE(safeToRemove(EjectResult::unmountedOnly));
    EXPECT_FALSE(isMountPoint(card.path()));
}

}  // namespace
}  // namespace vortel::platform
