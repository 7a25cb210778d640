#include "install/device_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "fake_udisks.h"
#include "platform/mount_table.h"
#include "platform/paths.h"
#include "progress_log.h"
#include "test_support.h"

namespace vortel::install {
namespace {

namespace fs = std::filesystem;
using test::DriveMapping;
using test::TempDir;
using test::writeFile;

// Stands in for the system's service: records what it was asked and reports as told.
class FakeFormatService : public platform::FormatService {
public:
    // These two steer the fake and are set before the call. The fields below keep the last
    // request, and calls counts format() only, not available().
    bool isAvailable = true;
    bool succeed = true;
    std::string mountPoint, fileSystem, label;
    bool quick = false;
    int calls = 0;

    bool available() override { return isAvailable; }
    // Calls back before it returns: progress three times, then the output text, then the outcome.
    // The data pointers lead to locals, so a receiver has to read them inside the callback.
    void format(const std::string& point, const std::string& type, const std::string& name, bool quickFormat,
                platform::FormatCallback callback) override {
        ++calls;
        mountPoint = point;
        fileSystem = type;
        label = name;
        quick = quickFormat;
        for (std::uint32_t percent : {0u, 50u, 100u}) callback(platform::kFormatProgress, 0, &percent);
        platform::FormatText text{1, "Formatting done.\n"};
        callback(platform::kFormatOutput, 0, &text);
        // The outcome travels as a single byte, 1 for success and 0 for failure.
        std::uint8_t flag = succeed ? 1 : 0;
        callback(platform::kFormatDone, 0, &flag);
    }
};

using Calls = std::vector<test::ProgressCall>;

TEST(DeviceFormat, AsksForTheVolumesOwnTypeAndLabelAndPassesProgressOn) {
    if (!test::isRoot()) GTEST_SKIP() << "fusefat mounts need root here";
    test::FatImage fat(64 << 20, "KESTRA");
    if (!fat.ok()) GTEST_SKIP() << "mkfs.vfat or fusefat missing";
    DriveMapping drives({{'E', fat.path()}});
    writeFile(fat.path() + "/Navi/Kestra.exe", "old");
    FakeFormatService service;
    Calls calls;
    test::ProgressInto into(&calls, nullptr);
    test::DebugCapture capture;
    EXPECT_EQ(formatDevice("E:", &into, false, service), FormatResult::formatted);
    EXPECT_EQ(service.fileSystem, "fuse.fusefat");
    EXPECT_EQ(service.label, "KESTRA");
    EXPECT_EQ(service.mountPoint, fat.path());
    EXPECT_FALSE(service.quick);
    // Each percentage arrives as a position out of 100, in the order the service sent it.
    EXPECT_EQ(calls, (Calls{{0, 100}, {50, 100}, {100, 100}}));
    EXPECT_TRUE(capture.contains("Formatting done.\n"));
    // The fake does not touch the volume: what is left shows nothing was deleted by hand.
    EXPECT_TRUE(fs::exists(fat.path() + "/Navi/Kestra.exe"));
}

TEST(DeviceFormat, EmptiesTheRootWhenTheServiceIsMissingOrFails) {
    struct Case {
        bool available, succeed;
        bool volume;  // the drive is a tmpfs volume's root, else a plain folder (the tests' switch)
        int expectedCalls;
    } cases[] = {{false, true, false, 0}, {true, false, true, 1},
                 // The service is only ever handed a whole volume: a folder standing in for one
                 // is emptied instead.
                 {true, true, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedCalls);
        if (c.volume && !test::isRoot()) continue;
        std::optional<test::TmpfsMount> volume;
        TempDir folder;
        if (c.volume) {
            volume.emplace(16 << 20);
            ASSERT_TRUE(volume->ok());
        }
        const std::string device = c.volume ? volume->path() : folder.path();
        writeFile(device + "/Navi/Kestra.exe", "old");
        writeFile(device + "/photo.jpg", "mine");
        DriveMapping drives({{'E', device}});
        FakeFormatService service;
        service.isAvailable = c.available;
        service.succeed = c.succeed;
        EXPECT_EQ(formatDevice("E:", nullptr, true, service), FormatResult::emptied);
        EXPECT_EQ(service.calls, c.expectedCalls);
        EXPECT_TRUE(fs::is_empty(device));
    }
}

// Only a whole volume's root is ever formatted or emptied: a drive whose folder is anything else
// (here a plain folder) is left as it is, whether the service is there or not.
TEST(DeviceFormat, NeverFormatsOrEmptiesAFolderThatIsNotAVolumesRoot) {
    for (bool available : {false, true}) {
        SCOPED_TRACE(available);
        TempDir folder;
        writeFile(folder / "Navi/Kestra.exe", "old");
        writeFile(folder / "photo.jpg", "mine");
        DriveMapping drives({{'E', folder.path()}});
        test::ScopedEnv strict("VORTEL_TEST_FOLDER_DRIVES", "0");
        FakeFormatService service;
        service.isAvailable = available;
        EXPECT_EQ(formatDevice("E:", nullptr, true, service), FormatResult::deviceLost);
        EXPECT_EQ(service.calls, 0);
        EXPECT_EQ(test::readFile(folder / "photo.jpg"), "mine");
        EXPECT_EQ(test::readFile(folder / "Navi/Kestra.exe"), "old");
    }
}

// Compares the text exactly: a trailing slash or a path through a symbolic link would not match
// the entry in the table.
bool isMountPoint(const std::string& path) {
    for (const platform::MountEntry& entry : platform::readMountTable()) {
        if (entry.point == path) return true;
    }
    return false;
}

// The system's own format service talking to a udisks2 service on a private bus, for an ext4
// card on a loop device.
class UdisksFormat : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::isRoot()) GTEST_SKIP() << "loop devices and mounts need root";
        // A fatal failure or a skip in SetUp keeps the test body from running, so the tests can
        // rely on the bus and the mounted card.
        ASSERT_TRUE(bus_.ok() && card_.ok());
        writeFile(card_.path() + "/Navi/Kestra.exe", "old");
        writeFile(card_.path() + "/photo.jpg", "mine");
    }
    // The result is dereferenced unchecked, so the card has to be mounted at its folder when this
    // is called.
    platform::DeviceIdentity identityNow() { return *platform::identifyFolder(card_.path()); }

    test::PrivateSystemBus bus_;
    test::LoopExt4Mount card_{16 << 20, "KESTRA"};
    std::unique_ptr<platform::FormatService> service_ = platform::systemFormatService();
};

TEST_F(UdisksFormat, MakesANewFileSystemWithTheOldTypeAndLabelWhereTheDriveIs) {
    DriveMapping drives({{'E', card_.path()}});
    test::FakeUdisks udisks({{"card", card_.device(), card_.path()}});
    ASSERT_TRUE(udisks.ok());
    platform::DeviceIdentity identity = identityNow();
    // formatDevice changes identity through the pointer, so the old values are kept for
    // comparison.
    const platform::DeviceIdentity before = identity;

    EXPECT_EQ(formatDevice("E:", nullptr, true, *service_, &identity), FormatResult::formatted);
    // The order matters: the file system is unmounted before it is replaced and mounted again
    // afterwards. Type and label are those the card had.
    EXPECT_EQ(udisks.calls(), (std::vector<std::string>{"Unmount card", "Format card ext4 KESTRA", "Mount card"}));
    // A new ext4 file system comes with a lost+found folder, so the root need not be quite empty.
    EXPECT_TRUE(fs::is_empty(card_.path()) || fs::exists(card_.path() + "/lost+found"));
    EXPECT_FALSE(fs::exists(card_.path() + "/Navi"));
    // A new UUID shows that a file system was really made; merely deleting the files would have
    // kept the old one.
    EXPECT_NE(identity.uuid, before.uuid);
    EXPECT_EQ(identity.label, "KESTRA");
    EXPECT_EQ(identity.device, before.device);
    EXPECT_TRUE(platform::driveIsDevice("E:", identity));
}

TEST_F(UdisksFormat, AFailedFormatLeavesTheDeviceMountedAndEmptiesItsRoot) {
    DriveMapping drives({{'E', card_.path()}});
    test::FakeVolume volume{"card", card_.device(), card_.path()};
    volume.failFormat = true;
    test::FakeUdisks udisks({volume});
    ASSERT_TRUE(udisks.ok());
    platform::DeviceIdentity identity = identityNow();
    const platform::DeviceIdentity before = identity;

    EXPECT_EQ(formatDevice("E:", nullptr, true, *service_, &identity), FormatResult::emptied);
    EXPECT_TRUE(isMountPoint(card_.path()));
    // Stricter than after a format: not even lost+found may be left.
    EXPECT_TRUE(fs::is_empty(card_.path()));
    // The file system is still the old one, so the identity must not change.
    EXPECT_EQ(identity.uuid, before.uuid);
}

// udisks2 mounts the new file system under its own folder. A drive named by a fixed folder is
// then not the device: nothing is written into the folder left behind, and the identity follows
// the medium so the device can be found again. A discovered drive follows the mount.
TEST_F(UdisksFormat, AMountThatMovesIsFollowedOnlyWhereTheDriveTableFollowsIt) {
    for (bool fixedFolder : {true, false}) {
        SCOPED_TRACE(fixedFolder ? "drive named by a fixed folder" : "discovered drive");
        // The first round ends with the card no longer mounted at its own folder, so the second
        // has to mount it there again.
        if (!isMountPoint(card_.path())) {
            ASSERT_EQ(test::runCommand("mount '" + card_.device() + "' '" + card_.path() + "'"), 0);
        }
        writeFile(card_.path() + "/Navi/Kestra.exe", "old");
        // Declared before udisks and so destroyed after it, as the fake mounts the card inside
        // this folder.
        test::TempDir media;
        test::FakeVolume volume{"card", card_.device(), card_.path()};
        volume.mountAfterFormatAt = media / "KESTRA";
        // Only one of the two may exist in a round, and it has to live until the round ends, hence
        // the optionals instead of a local in each branch.
        std::optional<DriveMapping> drives;
        std::optional<test::NoDriveMapping> discovery;
        if (fixedFolder) {
            drives.emplace(std::initializer_list<std::pair<char, std::string>>{{'E', card_.path()}});
        } else {
            discovery.emplace();
        }
        test::FakeUdisks udisks({volume});
        ASSERT_TRUE(udisks.ok());
        const std::string root = fixedFolder ? "E:" : "D:";
        // Both rounds must start with the letter leading to the card, or the results below would
        // prove nothing.
        ASSERT_EQ(platform::mountPointOf(root[0]), card_.path());
        platform::DeviceIdentity identity = identityNow();
        const platform::DeviceIdentity before = identity;

        const FormatResult result = formatDevice(root, nullptr, true, *service_, &identity);
        EXPECT_TRUE(isMountPoint(media / "KESTRA"));
        EXPECT_FALSE(fs::exists(media / "KESTRA/Navi"));
        EXPECT_NE(identity.uuid, before.uuid);
        EXPECT_EQ(identity.label, "KESTRA");
        if (fixedFolder) {
            EXPECT_EQ(result, FormatResult::deviceLost);
            EXPECT_FALSE(isMountPoint(card_.path()));
            // With the card gone from here, this looks at the bare folder beneath the former
            // mount.
            EXPECT_TRUE(fs::is_empty(card_.path()));
        } else {
            EXPECT_EQ(result, FormatResult::formatted);
            EXPECT_EQ(platform::mountPointOf('D'), media / "KESTRA");
            EXPECT_TRUE(platform::driveIsDevice(root, identity));
        }
    }
}

// The real udisksd mounts the new file system under /media/root: a drive named by the folder
// it left is then not the device.
TEST_F(UdisksFormat, TheRealServiceMountsTheNewFileSystemElsewhereAndNothingIsWrittenInTheOldFolder) {
    if (!test::RealUdisks::installed()) GTEST_SKIP() << "udisks2 or udev missing";
    DriveMapping drives({{'E', card_.path()}});
    test::RealUdisks udisks({card_.device()});
    ASSERT_TRUE(udisks.ok());
    platform::DeviceIdentity identity = identityNow();
    const platform::DeviceIdentity before = identity;

    EXPECT_EQ(formatDevice("E:", nullptr, true, *service_, &identity), FormatResult::deviceLost);
    EXPECT_FALSE(isMountPoint(card_.path()));
    EXPECT_TRUE(fs::is_empty(card_.path()));
    // The identity is brought up to date even though the result is deviceLost.
    EXPECT_NE(identity.uuid, before.uuid);
    EXPECT_EQ(identity.label, "KESTRA");
    EXPECT_EQ(identity.device, before.device);
}

}  // namespace
}  // namespace vortel::install
