#include "install/device_format.h"

#include "fileengine/tree_walk.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/translate.h"
#include "platform/volume.h"

namespace vortel::install {
namespace {

// What the service tells a running format: its percent goes to the job's progress, a failure
// is remembered and its text output goes to the debug output.
struct FormatWatch {
    Progress* progress = nullptr;
    bool failed = false;

    bool onReport(int command, const void* data) {
        switch (command) {
            case platform::kFormatProgress:
                if (progress != nullptr) progress->setBytes(*static_cast<const std::uint32_t*>(data), 100);
                break;
            case platform::kFormatDone:
                if (*static_cast<const std::uint8_t*>(data) == 0) failed = true;
                break;
            case platform::kFormatOutput:
                platform::debugPrintf("%s", static_cast<const platform::FormatText*>(data)->text);
                break;
            default:
                break;
        }
        return true;
    }
};

bool isWholeVolume(const std::string& deviceRoot) {
    const std::optional<std::string> folder = platform::mountPointOf(deviceRoot.empty() ? ' ' : deviceRoot[0]);
    return folder && platform::isVolumeRoot(*folder);
}

}  // namespace

FormatResult formatDevice(const std::string& deviceRoot, Progress* progress, bool quick,
                          platform::FormatService& service, platform::DeviceIdentity* identity,
                          platform::DriveRootHold* rootHold) {
    FormatWatch watch;
    watch.progress = progress;

    std::optional<platform::DeviceIdentity> before = platform::identifyDrive(deviceRoot);
    if (!before || (identity != nullptr && identity->known() && !platform::isSameDevice(*identity, *before))) {
        platform::debugPrintf("%s is not the device to format\n", deviceRoot.c_str());
        return FormatResult::deviceLost;
    }
    // Only a whole volume's root is ever formatted or emptied: a folder of the computer's (one
    // inside a volume, or above a mount) is no device, and its volume is not the device's.
    const bool wholeVolume = isWholeVolume(deviceRoot);
    if (!wholeVolume && !platform::folderDrivesAllowed()) {
        platform::debugPrintf("%s is not the root of a volume; not formatted or emptied\n", deviceRoot.c_str());
        return FormatResult::deviceLost;
    }
    platform::VolumeInfo volume;
    if (wholeVolume && service.available() && platform::queryVolume(deviceRoot, volume) &&
        !volume.fileSystem.empty()) {
        // The service unmounts the volume, which an open root would keep busy.
        if (rootHold != nullptr) rootHold->suspend();
        service.format(volume.mountPoint, volume.fileSystem, before->label, quick,
                       [&watch](int command, std::uint32_t, const void* data) { return watch.onReport(command, data); });
        // The system mounts the new file system again where it likes, or not at all: the drive's
        // folder may now be an empty folder of the computer's disk.
        std::optional<platform::DeviceIdentity> after = platform::identifyDrive(deviceRoot);
        if (!after || !platform::isSameMedium(*before, *after)) {
            platform::debugPrintf("after the format %s is not the device any more\n", deviceRoot.c_str());
            if (identity != nullptr) *identity = platform::identityOfMedium(*before);
            return FormatResult::deviceLost;
        }
        if (identity != nullptr) *identity = *after;
        if (rootHold != nullptr &&
            !rootHold->renew(deviceRoot, [&] { return platform::driveIsDevice(deviceRoot, *after); })) {
            return FormatResult::deviceLost;
        }
        if (!watch.failed) return FormatResult::formatted;
    }
    clearDirectory(deviceRoot);
    return FormatResult::emptied;
}

FormatResult formatDeviceJob(const std::string& deviceRoot, bool quick, platform::FormatService& service,
                             Progress& progress, platform::DeviceIdentity* identity,
                             platform::DriveRootHold* rootHold) {
    progress.setStatus(translate("Formatting the device..."));
    return formatDevice(deviceRoot, &progress, quick, service, identity, rootHold);
}

}  // namespace vortel::install
