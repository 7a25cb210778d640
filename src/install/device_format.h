// Re-creating the device's file system with the type and label it has now, or emptying its
// root when that cannot be done. Runs on the format job's worker thread; one format at a time.
#pragma once

#include <string>

#include "fileengine/job_reporter.h"
#include "fileengine/progress.h"
#include "platform/format_service.h"

namespace vortel::install {

// Formats the volume of deviceRoot ("E:") through service, reporting (percent, 100). True when
// the service formatted it; false when the service is missing, the volume's facts cannot be
// read or the service reported failure: the device root was then emptied file by file.
bool formatDevice(const std::string& deviceRoot, ProgressCallback progress, void* context, bool quick,
                  platform::FormatService& service);

// The format job: status text "Formating...", then formatDevice.
bool formatDeviceJob(const std::string& deviceRoot, bool quick, platform::FormatService& service,
                     JobReporter& reporter, ProgressCallback progress, void* context);

}  // namespace vortel::install
