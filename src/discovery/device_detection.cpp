#include "discovery/device_detection.h"

#include <chrono>
#include <thread>

#include <fmt/printf.h>

#include "fileengine/human_names.h"
#include "fileengine/util.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel::discovery {
namespace {

constexpr std::uint64_t kSmallestDeviceMegabytes = 500;
constexpr std::uint64_t kLargestDeviceMegabytes = 16384;
const std::string kStandardFolder = std::string(1, platform::kPathSeparator) + "Navi";

bool isCandidate(const std::string& drive, const std::string& naviFolder) {
    std::uint64_t megabytes = util::getTotalMegabytes(drive);
    if (megabytes < kSmallestDeviceMegabytes || megabytes > kLargestDeviceMegabytes) return false;
    return platform::isDirectory(platform::nativePath(drive + naviFolder));
}

std::vector<std::string> candidatesFor(const std::string& naviFolder) {
    std::vector<std::string> found;
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        std::string drive{letter, ':'};
        if (platform::mountPointOf(letter) && isCandidate(drive, naviFolder)) found.push_back(drive);
    }
    return found;
}

void pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace

bool isDirectConnectModel(const std::string& model) {
    return model.empty() || model.find("V-330") != std::string::npos || model.find("T2200") != std::string::npos ||
           model.find("KESTRA") != std::string::npos;
}

std::vector<std::string> findCandidateDrives(const std::string& naviFolder) {
    std::vector<std::string> found = candidatesFor(naviFolder);
    if (found.empty() && naviFolder != kStandardFolder) found = candidatesFor(kStandardFolder);
    return found;
}

ScanResult scanDrives(const std::string& naviFolder, std::string& drive, Progress& progress) {
    for (;;) {
        std::vector<std::string> found = findCandidateDrives(naviFolder);
        if (found.size() > 1) return ScanResult::several;
        if (found.size() == 1) {
            drive = found.front();
            return ScanResult::found;
        }
        if (progress.stopRequested()) return ScanResult::stopped;
        pause(std::chrono::milliseconds(500));
    }
}

// Names the cards as the file manager does, so that a person knows which one to take out.
std::string severalCardsText(const std::vector<std::string>& drives) {
    std::string names;
    for (const std::string& drive : drives) names += (names.empty() ? "" : translate(", ")) + util::driveName(drive);
    return fmt::sprintf(translate("More than one memory card was found: %s. Please take one of them out of the "
                                  "navigation device or the card reader."),
                        names);
}

bool detectDevice(const std::string& naviFolder, const std::string& model, Progress& progress,
                  std::string& drive) {
    // A device that is already there is taken without asking the user to connect it.
    const std::vector<std::string> present = findCandidateDrives(naviFolder);
    if (present.size() == 1) {
        drive = present.front();
        return true;
    }
    std::string ask = isDirectConnectModel(model)
                          ? translate("Detecting, please connect your device")
                          : translate("Detecting, please remove the SD card from the device and put it in the "
                                      "card reader.");
    // A drive entry that is not a volume's root is never looked at: the person learns why.
    for (const platform::RefusedDrive& refused : platform::refusedDrives()) {
        ask += " " + platform::refusalMessage(refused);
    }
    progress.setStatus(ask);
    ScanResult result = scanDrives(naviFolder, drive, progress);
    while (result == ScanResult::several) {
        progress.setStatus(severalCardsText(findCandidateDrives(naviFolder)));
        if (progress.stopRequested()) return false;
        pause(std::chrono::milliseconds(1000));
        result = scanDrives(naviFolder, drive, progress);
    }
    return result == ScanResult::found;
}

}  // namespace vortel::discovery
