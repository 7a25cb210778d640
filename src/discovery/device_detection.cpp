#include "discovery/device_detection.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/printf.h>

#include "fileengine/human_names.h"
#include "fileengine/util.h"
#include "platform/file_system.h"
#include "platform/mount_watch.h"
#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel::discovery {
namespace {

// Both bounds are inclusive: totals of 500 and 16384 pass, 499 and 16385 do not.
constexpr std::uint64_t kSmallestDeviceMegabytes = 500;
constexpr std::uint64_t kLargestDeviceMegabytes = 16384;
const std::string kStandardFolder = std::string(1, platform::kPathSeparator) + "Navi";

bool isCandidate(const std::string& drive, const std::string& naviFolder) {
    std::uint64_t megabytes = util::getTotalMegabytes(drive);
    if (megabytes < kSmallestDeviceMegabytes || megabytes > kLargestDeviceMegabytes) return false;
    // The folder is appended straight to "E:", so it must bring its own leading separator, as
    // kStandardFolder does.
    return platform::isDirectory(platform::nativePath(drive + naviFolder));
}

std::vector<std::string> candidatesFor(const std::string& naviFolder) {
    std::vector<std::string> found;
    // The table once per look: it may ask udisks2, and a letter at a time asked it 24 times.
    for (const platform::Drive& entry : platform::driveTable()) {
        std::string drive{entry.letter, ':'};
        if (entry.letter >= 'C' && isCandidate(drive, naviFolder)) found.push_back(drive);
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

// Sleeps until a card may have come or gone: the mount table changed, or the stop came. A Navi
// folder made on a card already mounted shows no change there, hence the slow look again;
// folders standing in for drives (tests) are looked at twice a second. True when stopped.
bool waitForDriveChange(platform::MountWatch& watch, Progress& progress) {
    using namespace std::chrono_literals;
    if (!watch.ok() || platform::folderDrivesAllowed()) return progress.waitUnlessStopped(500ms);
    switch (watch.wait(progress.stopLookInterval(5s), progress.stopDescriptor())) {
        case platform::MountWait::woken:
            return true;
        case platform::MountWait::failed:
            return progress.waitUnlessStopped(500ms);
        default:
            return false;
    }
}

bool isDirectConnectModel(const std::string& model) {
    return model.empty() || model.find("V-330") != std::string::npos || model.find("T2200") != std::string::npos ||
           model.find("KESTRA") != std::string::npos;
}

std::vector<std::string> findCandidateDrives(const std::string& naviFolder) {
    std::vector<std::string> found = candidatesFor(naviFolder);
    // Only a fallback: if E: holds naviFolder and F: just the standard folder, E: alone is
    // returned.
    if (found.empty() && naviFolder != kStandardFolder) found = candidatesFor(kStandardFolder);
    return found;
}

ScanResult scanDrives(const std::string& naviFolder, std::string& drive, Progress& progress) {
    platform::MountWatch watch;  // before the first look, so that no change after it is missed
    for (;;) {
        std::vector<std::string> found = findCandidateDrives(naviFolder);
        if (found.size() > 1) return ScanResult::several;
        if (found.size() == 1) {
            drive = found.front();
            return ScanResult::found;
        }
        if (progress.stopRequested() || waitForDriveChange(watch, progress)) return ScanResult::stopped;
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
        platform::MountWatch watch;
        progress.setStatus(severalCardsText(findCandidateDrives(naviFolder)));
        if (progress.stopRequested() || waitForDriveChange(watch, progress)) return false;
        result = scanDrives(naviFolder, drive, progress);
    }
    return result == ScanResult::found;
}

}  // namespace vortel::discovery
