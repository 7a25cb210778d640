// What a drive is, beyond the folder it is reached through: enough to tell the device an
// install works on from whatever else takes its folder or its letter (another card, the
// computer's own disk under a mount folder left behind), also across restarts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vortel::platform {

struct DeviceIdentity {
    bool mounted = false;  // the drive's folder is a mount point, not a plain folder
    std::string uuid;      // file-system UUID (a FAT volume's serial); empty when none
    std::string label;
    std::uint64_t capacityBytes = 0;  // 0: nothing recorded
    std::string device;               // the block device or image behind the mount; empty for tmpfs
    // For a volume without UUID (tmpfs) and for a plain folder: device number, inode and birth
    // time of the drive's folder, "MAJ:MIN:INO@SEC.NSEC". A fresh tmpfs may get the number of
    // one unmounted before, never its birth time.
    std::string anchor;

    bool known() const { return capacityBytes != 0; }
};

// The identity of the drive a drive path ("E:") names now; nullopt when the drive is absent.
std::optional<DeviceIdentity> identifyDrive(std::string_view driveRoot);

// The identity of the volume mounted on, or the plain folder at, a native folder.
std::optional<DeviceIdentity> identifyFolder(const std::string& folder);

// True when now is the recorded volume: a mount point still (or still the same plain folder),
// with the same UUID, label and capacity, or the same anchor where there is no UUID. An
// identity recorded before UUIDs were (neither UUID nor anchor) is compared by capacity and
// label alone.
bool isSameDevice(const DeviceIdentity& recorded, const DeviceIdentity& now);

// True when driveRoot names the recorded volume now.
bool driveIsDevice(std::string_view driveRoot, const DeviceIdentity& recorded);

// After a format the file system is new (its UUID, perhaps its label and size, change), but the
// medium is the same: the same block device or image, or, without one, the same anchor.
bool isSameMedium(const DeviceIdentity& before, const DeviceIdentity& after);

// True when now may be the recorded volume formatted anew before anything was written to it: a
// new file system on the same medium, of the same size and label, whose root folder (native
// path) holds nothing but what a new file system keeps there of its own ("lost+found",
// "System Volume Information"...). Another card of the same size and label in the same
// reader, and one holding anything at all, is not.
bool isFreshFormatOf(const DeviceIdentity& recorded, const DeviceIdentity& now,
                     const std::string& root);

// The identity of a formatted device read from the medium itself, wherever the system mounted
// it (or not at all): its new UUID and label, and its capacity from a mount of it when there
// is one, else the old capacity. A medium without a device, or one whose UUID cannot be read,
// keeps the identity it had.
DeviceIdentity identityOfMedium(const DeviceIdentity& before);

// One line of text for messages and the debug output.
std::string describeIdentity(const DeviceIdentity& identity);

}  // namespace vortel::platform
