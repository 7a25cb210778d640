/*
 * Builds an identity for the volume or folder behind a drive and compares two of them, to tell the
 * recorded device, its medium after a format and a different device apart. identifyDrive turns a
 * drive path into a native folder and passes it to identifyFolder, which gathers the facts;
 * driveIsDevice compares that fresh result with a recorded one. A mount with a UUID is told by it,
 * anything else by an anchor taken from the folder. No state is kept here between calls.
 */
#include "platform/device_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "platform/ascii_case.h"
#include "platform/mount_table.h"
#include "platform/paths.h"
#include "platform/volume.h"

namespace vortel::platform {
namespace {

// Falls back to the text given when the path cannot be resolved, so callers always have something
// to compare.
std::string canonicalOf(const std::string& folder) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(folder, ec);
    return ec ? folder : canonical.string();
}

// Compares text, so the folder must already be resolved: reached through a link, a mount point
// would pass for a plain folder.
bool isMountPoint(const std::string& canonicalFolder) {
    return mountOf(canonicalFolder).point == canonicalFolder;
}

std::string anchorOf(const std::string& folder) {
    struct statx st {};
    if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0) return {};
    const bool born = (st.stx_mask & STATX_BTIME) != 0;
    return std::to_string(st.stx_dev_major) + ":" + std::to_string(st.stx_dev_minor) + ":" +
           std::to_string(st.stx_ino) + "@" + std::to_string(born ? st.stx_btime.tv_sec : 0) + "." +
           std::to_string(born ? st.stx_btime.tv_nsec : 0);
}

// Every text of an identity goes into one journal line.
std::string oneLine(std::string text) {
    // Text with a line break is dropped whole, not cut, and then counts as absent.
    return text.find_first_of("\r\n") == std::string::npos ? text : std::string();
}

}  // namespace

std::optional<DeviceIdentity> identifyFolder(const std::string& folder) {
    struct stat st;
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    VolumeInfo volume;
    if (!queryVolume(folder, volume)) return std::nullopt;
    DeviceIdentity identity;
    const std::string canonical = canonicalOf(folder);
    identity.mounted = isMountPoint(canonical);
    identity.capacityBytes = volume.capacityBytes;
    identity.label = oneLine(volumeLabel(canonical));
    // For a plain folder, device and UUID stay empty: they would be those of the disk beneath,
    // which all its folders share.
    if (identity.mounted) {
        identity.device = oneLine(volumeDevice(canonical));
        identity.uuid = oneLine(deviceUuid(identity.device));
    }
    // A plain folder is told from any other folder of the same disk by its own anchor.
    if (identity.uuid.empty()) identity.anchor = anchorOf(folder);
    return identity;
}

std::optional<DeviceIdentity> identifyDrive(std::string_view driveRoot) {
    const std::string native = nativePath(driveOf(driveRoot));
    if (native.empty()) return std::nullopt;
    return identifyFolder(native);
}

bool isSameDevice(const DeviceIdentity& recorded, const DeviceIdentity& now) {
    if (recorded.capacityBytes != now.capacityBytes || recorded.label != now.label) return false;
    if (recorded.uuid.empty() && recorded.anchor.empty()) return true;
    if (recorded.mounted != now.mounted) return false;
    // The recorded side picks the test: a record with only an anchor does not match a volume that
    // now has a UUID, whose anchor is left empty.
    return recorded.uuid.empty() ? recorded.anchor == now.anchor : recorded.uuid == now.uuid;
}

bool driveIsDevice(std::string_view driveRoot, const DeviceIdentity& recorded) {
    std::optional<DeviceIdentity> now = identifyDrive(driveRoot);
    return now && isSameDevice(recorded, *now);
}

bool isSameMedium(const DeviceIdentity& before, const DeviceIdentity& after) {
    if (!before.mounted || !after.mounted)
        return before.mounted == after.mounted && before.anchor == after.anchor;
    // Label, size and UUID are left out on purpose, since a format may change them.
    return before.device.empty() ? before.anchor == after.anchor : before.device == after.device;
}

namespace {

// What a file system holds in its root of its own, or the system puts there, before any file of
// the device's is written.
bool isFileSystemOwn(const std::string& name) {
    for (const char* own : {"lost+found", "System Volume Information", "RECYCLER", "Recycled"}) {
        if (equalsIgnoringCase(name, own)) return true;
    }
    return false;
}

bool holdsNothingWritten(const std::string& root) {
    std::error_code error;
    std::filesystem::directory_iterator entries(root, error);
    // A root that cannot be listed counts as written to; an empty one passes.
    if (error) return false;
    for (const auto& entry : entries) {
        if (!isFileSystemOwn(entry.path().filename().string())) return false;
    }
    return true;
}

}  // namespace

bool isFreshFormatOf(const DeviceIdentity& recorded, const DeviceIdentity& now,
                     const std::string& root) {
    // The device must be non-empty, or two mounts without one would match as equal empty texts.
    // The root is listed last, once the recorded facts agree.
    return recorded.mounted && now.mounted && !recorded.device.empty() &&
           recorded.device == now.device && recorded.capacityBytes == now.capacityBytes &&
           recorded.label == now.label && !root.empty() && holdsNothingWritten(root);
}

DeviceIdentity identityOfMedium(const DeviceIdentity& before) {
    DeviceIdentity identity = before;
    // A medium that cannot be read keeps the identity it had: the device is then refused until
    // it is read again, rather than taken by size and label alone.
    const std::string uuid =
        before.device.empty() ? std::string() : oneLine(deviceUuid(before.device));
    if (uuid.empty()) return identity;
    identity.uuid = uuid;
    identity.label = oneLine(deviceLabel(before.device));
    for (const MountEntry& entry : readMountTable()) {
        // The mount table may name the device through a link, so the source is resolved first. The
        // first match ends the search, even when its capacity cannot be read and the old one
        // stays.
        if (canonicalOf(entry.source) != before.device) continue;
        VolumeInfo volume;
        if (queryVolume(entry.point, volume)) identity.capacityBytes = volume.capacityBytes;
        break;
    }
    return identity;
}

std::string describeIdentity(const DeviceIdentity& identity) {
    return std::string(identity.mounted ? "volume" : "folder") + " uuid=" + identity.uuid +
           " label=" + identity.label + " bytes=" + std::to_string(identity.capacityBytes) +
           " device=" + identity.device + " anchor=" + identity.anchor;
}

}  // namespace vortel::platform
