// The tool's work folder on the computer: downloaded packages, their unpacked trees
// ("_decompress_") and the device backup ("_backup_").
#pragma once

#include <string>

namespace vortel::discovery {

// The system's temporary folder followed by "_vortel_" and a separator (the trailing separator
// is part of the text: the other names are appended to it).
std::string getWorkFolder();

// Creates the folder (one level) when it is not there. True when it is a folder afterwards.
bool ensureWorkFolder(const std::string& workFolder);

// A folder given by the user (vortel-cli --work DIR) in the same form: with one trailing
// separator.
std::string asWorkFolder(const std::string& folder);

}  // namespace vortel::discovery
