// Sizes and devices in the words a file manager uses, so that messages name a device as the
// person sees it on the desktop rather than by the drive letter the program gave it.
// Translated; any thread; driveName asks the system afresh.
#pragma once

#include <cstdint>
#include <string>

namespace vortel::util {

// "12.5 MB" (tenths rounded up, never 0.0 for a few bytes), "1.9 GB" from 1 GB on.
std::string sizeText(std::uint64_t bytes);

// Its label, or its size and model ("600.0 MB KESTRA-M9") when it has none, or "600.0 MB volume"
// when the model is not known either.
std::string deviceName(const std::string& label, std::uint64_t capacityBytes, const std::string& model);

// deviceName of what is mounted as drive ("E:" or "E"): its label and capacity as the system
// reports them now; the drive text itself when nothing is there.
std::string driveName(const std::string& drive, const std::string& model = "");

}  // namespace vortel::util
