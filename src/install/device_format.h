// Re-creating the device's file system with the type and label it has now, or emptying its
// root when that cannot be done. Runs on the format job's worker thread; one format at a time.
#pragma once

#include <string>

#include "fileengine/progress.h"
#include "platform/device_identity.h"
#include "platform/drive_root.h"
#include "platform/format_service.h"

namespace vortel::install {

enum class FormatResult {
    formatted = 0,   // the service made a new file system, mounted where the drive is
    emptied = 1,     // the service is missing, the volume's facts cannot be read or the service
                     // reported failure: the device root was emptied file by file
    deviceLost = 2,  // the drive is not the device (any more), or not the root of a whole volume:
                     // it was not formatted or emptied, or the service left the new file system
                     // somewhere else or unmounted
};

// Formats the volume of deviceRoot ("E:") through service; a drive that is not the root of a
// whole volume is neither formatted nor emptied (under the tests' folder-drive switch, a plain
// folder is emptied, never formatted), reporting (percent, 100). identity,
// when given and known, is the device the drive must still be before anything is done; it is
// replaced by the identity of the new file system (read from the medium itself when the
// system did not mount it back at the drive's folder). rootHold, when given, is the job's hold on
// the drive's root: closed while the service has the volume (the drive unreachable meanwhile),
// and held anew on the new file system once it is found to be the device.
FormatResult formatDevice(const std::string& deviceRoot, Progress* progress, bool quick,
                          platform::FormatService& service, platform::DeviceIdentity* identity = nullptr,
                          platform::DriveRootHold* rootHold = nullptr);

// The format job: status text "Formatting the device...", then formatDevice.
FormatResult formatDeviceJob(const std::string& deviceRoot, bool quick, platform::FormatService& service,
                             Progress& progress, platform::DeviceIdentity* identity = nullptr,
                             platform::DriveRootHold* rootHold = nullptr);

}  // namespace vortel::install
