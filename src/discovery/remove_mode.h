// How the install clears the device before it writes: "DeleteMode", "FormatMode",
// "LowLevelFormat" or empty (the default), as the update list asks for it.
#pragma once

#include <string>

#include "discovery/update_info.h"

namespace vortel::discovery {

// The last "RemoveMode" a description of the list gave, in document order; empty when none
// gave one. An empty element asks for the default as well.
std::string removeModeOf(const UpdateInfos& list);

}  // namespace vortel::discovery
