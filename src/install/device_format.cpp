#include "install/device_format.h"

#include <mutex>

#include "fileengine/tree_walk.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/translate.h"
#include "platform/volume.h"

namespace vortel::install {
namespace {

// The service's callback carries no context: the running format's slots are program-wide.
struct FormatSlots {
    std::mutex running;  // one format at a time
    ProgressCallback progress = nullptr;
    void* context = nullptr;
    bool failed = false;
};

FormatSlots& slots() {
    static FormatSlots instance;
    return instance;
}

bool formatCallback(int command, std::uint32_t, const void* data) {
    FormatSlots& s = slots();
    switch (command) {
        case platform::kFormatProgress:
            if (s.progress != nullptr) s.progress(*static_cast<const std::uint32_t*>(data), 100, s.context);
            break;
        case platform::kFormatDone:
            if (*static_cast<const std::uint8_t*>(data) == 0) s.failed = true;
            break;
        case platform::kFormatOutput:
            platform::debugPrintf("%s", static_cast<const platform::FormatText*>(data)->text);
            break;
        default:
            break;
    }
    return true;
}

}  // namespace

FormatResult formatDevice(const std::string& deviceRoot, ProgressCallback progress, void* context, bool quick,
                          platform::FormatService& service, platform::DeviceIdentity* identity) {
    FormatSlots& s = slots();
    std::lock_guard lock(s.running);
    s.progress = progress;
    s.context = context;
    s.failed = false;

    std::optional<platform::DeviceIdentity> before = platform::identifyDrive(deviceRoot);
    if (!before || (identity != nullptr && identity->known() && !platform::isSameDevice(*identity, *before))) {
        platform::debugPrintf("%s is not the device to format\n", deviceRoot.c_str());
        return FormatResult::deviceLost;
    }
    platform::VolumeInfo volume;
    if (service.available() && platform::queryVolume(deviceRoot, volume) && !volume.fileSystem.empty()) {
        service.format(volume.mountPoint, volume.fileSystem, before->label, quick, &formatCallback);
        // The system mounts the new file system again where it likes, or not at all: the drive's
        // folder may now be an empty folder of the computer's disk.
        std::optional<platform::DeviceIdentity> after = platform::identifyDrive(deviceRoot);
        if (!after || !platform::isSameMedium(*before, *after)) {
            platform::debugPrintf("after the format %s is not the device any more\n", deviceRoot.c_str());
            if (identity != nullptr) *identity = platform::identityOfMedium(*before);
            return FormatResult::deviceLost;
        }
        if (identity != nullptr) *identity = *after;
        if (!s.failed) return FormatResult::formatted;
    }
    clearDirectory(deviceRoot);
    return FormatResult::emptied;
}

FormatResult formatDeviceJob(const std::string& deviceRoot, bool quick, platform::FormatService& service,
                             JobReporter& reporter, ProgressCallback progress, void* context,
                             platform::DeviceIdentity* identity) {
    reporter.setStatus(translate("Formating..."));
    return formatDevice(deviceRoot, progress, context, quick, service, identity);
}

}  // namespace vortel::install
