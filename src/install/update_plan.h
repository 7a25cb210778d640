// What an update will take, worked out before anything is downloaded: the device, each package
// with its version and size, the room needed on the computer and on the device, the backup, and
// an estimate of the time. So a device or a computer that is short of room is told now, not
// first halfway through the install.
//
// Reads the drive table, the device's and the work folder's sizes and free space; writes
// nothing. Blocks while it walks the device. Any thread, as long as the WizardState is not
// changed meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/update_info.h"
#include "discovery/wizard_state.h"

namespace vortel::install {

// The rates the time estimate assumes: the real ones are not known before the run.
inline constexpr std::uint64_t kAssumedDownloadBytesPerSecond = 2ull << 20;
inline constexpr std::uint64_t kAssumedDeviceBytesPerSecond = 5ull << 20;

struct DeviceSummary {
    std::string drive;  // "E:"
    std::string label;  // empty when the volume has none
    std::string model;  // the model the update is for; may be empty
    std::uint64_t capacityBytes = 0;
    std::uint64_t freeBytes = 0;
};

struct PackageSummary {
    std::int32_t type = 0;
    discovery::Version version;
    std::uint64_t downloadBytes = 0;  // its sources together
};

struct UpdatePlan {
    DeviceSummary device;
    std::vector<PackageSummary> packages;
    std::uint64_t downloadBytes = 0;     // every source of the list
    std::uint64_t downloadToCome = 0;    // less what the work folder holds of them already
    std::uint64_t unpackedBytes = 0;     // the unpacked packages (estimated from the list)
    std::string workFolder;
    std::string backupFolder;
    std::uint64_t backupBytes = 0;       // the device's files, as the backup waits for room for them
    std::uint64_t computerNeededBytes = 0;  // downloads to come, unpacked packages and backup
    std::uint64_t computerFreeBytes = 0;    // on the work folder's volume
    std::uint64_t oldBackupBytes = 0;       // the previous backup, deleted as the backup starts
    std::uint64_t deviceNeededBytes = 0;    // the new files (estimated from the list)
    std::uint64_t deviceFreedBytes = 0;     // the map folder a map package replaces
    // What the install writes to the device at most (the new files, and after a format the
    // user's files that come back too), and what it surely leaves on it as it is: the files
    // outside the folder it replaces. Files inside that are already as the update has them stay
    // as well, but that is known only once the packages are unpacked.
    std::uint64_t deviceWrittenBytes = 0;
    std::uint64_t deviceKeptBytes = 0;
    bool deviceFormatted = false;
    std::chrono::seconds estimatedTime{0};

    // How much room is missing; 0 when there is enough.
    std::uint64_t computerShortBy() const;
    std::uint64_t deviceShortBy() const;
};

// The plan for state's update list and device (state.deviceRoot(), found by detection) with
// workFolder (ending with a separator) as the place of the downloads, unpacked packages and
// backup. A package's unpacked size is its description's size, or its sources' sizes when
// those are larger (a package is never counted smaller than its download). On the device the
// packages' files count as needed and, as the install's own room check counts it, the whole map
// folder as freed for each map package whose folder goes before the install (the removal takes
// it, or the install empties it); what a package replaces otherwise is not known before it
// is unpacked, so it counts as freeing nothing (the estimate errs on the safe side).
UpdatePlan planUpdate(discovery::WizardState& state, const std::string& workFolder);

// The plan in the user's words, one item a line: device, packages, total download, room on the
// computer and on the device (and by how much either is short), backup and time estimate.
// Each line ends with a line break.
std::string describePlan(const UpdatePlan& plan);

// The summary's sentence about the device: what the update writes to it and keeps as it is.
std::string deviceWritesText(const UpdatePlan& plan);

// A size as the user reads it: megabytes with one decimal ("12.5 MB").
std::string megabytesText(std::uint64_t bytes);
// The same, in gigabytes from 1 GB on ("1.7 GB").
std::string sizeWords(std::uint64_t bytes);

}  // namespace vortel::install
