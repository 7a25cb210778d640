#include "platform/device_identity.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include "test_support.h"

namespace vortel::platform {
namespace {

using test::DriveMapping;

// What takes a device's folder or letter is never the device: not the folder a lazy unmount
// leaves, not another volume of the same size without label; a plain folder drive stays itself.
TEST(DeviceIdentity, TellsTheDeviceFromWhatTakesItsPlace) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    test::TmpfsMount device(64ull << 20), other(64ull << 20), unmounted(64ull << 20);
    test::TempDir folder;
    ASSERT_TRUE(device.ok() && other.ok() && unmounted.ok());
    const auto identityAt = [](const std::string& path) {
        DriveMapping drives({{'E', path}});
        return identifyDrive("E:");
    };
    const std::optional<DeviceIdentity> recorded = identityAt(device.path());
    const std::optional<DeviceIdentity> wasMounted = identityAt(unmounted.path());
    const std::optional<DeviceIdentity> plainFolder = identityAt(folder.path());
    ASSERT_TRUE(recorded && wasMounted && plainFolder);
    EXPECT_TRUE(recorded->mounted);
    EXPECT_FALSE(plainFolder->mounted);
    ASSERT_EQ(::umount2(unmounted.path().c_str(), MNT_DETACH), 0);

    struct Case {
        const char* what;
        const DeviceIdentity& recorded;
        std::string now;
        bool same;
    } cases[] = {
        {"the device itself", *recorded, device.path(), true},
        {"another tmpfs of the same size", *recorded, other.path(), false},
        {"the folder a lazy unmount left", *wasMounted, unmounted.path(), false},
        {"a plain folder drive", *plainFolder, folder.path(), true},
    };
    for (const Case& c : cases) {
        DriveMapping drives({{'E', c.now}});
        EXPECT_EQ(driveIsDevice("E:", c.recorded), c.same) << c.what;
    }
    DriveMapping absent({{'E', "/nonexistent/vortel-device"}});
    EXPECT_FALSE(driveIsDevice("E:", *recorded));
}

}  // namespace
}  // namespace vortel::platform
