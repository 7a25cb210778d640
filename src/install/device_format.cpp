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

bool formatDevice(const std::string& deviceRoot, ProgressCallback progress, void* context, bool quick,
                  platform::FormatService& service) {
    FormatSlots& s = slots();
    std::lock_guard lock(s.running);
    s.progress = progress;
    s.context = context;
    s.failed = false;

    platform::VolumeInfo volume;
    if (service.available() && platform::queryVolume(deviceRoot, volume) && !volume.fileSystem.empty()) {
        service.format(volume.mountPoint, volume.fileSystem, platform::volumeLabel(deviceRoot), quick,
                       &formatCallback);
        if (!s.failed) return true;
    }
    clearDirectory(deviceRoot);
    return false;
}

bool formatDeviceJob(const std::string& deviceRoot, bool quick, platform::FormatService& service,
                     JobReporter& reporter, ProgressCallback progress, void* context) {
    reporter.setStatus(translate("Formating..."));
    return formatDevice(deviceRoot, progress, context, quick, service);
}

}  // namespace vortel::install
