// The program-wide remove mode: how the install clears the device before it writes.
//
// One value for the whole process: "DeleteMode", "FormatMode", "LowLevelFormat" or empty (the
// default). Reading an update description with a "RemoveMode" element replaces it; the install
// sequence reads it. Safe from any thread.
#pragma once

#include <string>

namespace vortel::discovery {

std::string removeMode();
void setRemoveMode(std::string mode);

}  // namespace vortel::discovery
