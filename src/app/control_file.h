// Finding the control file at start-up and the two facts start-up takes from it.
#pragma once

#include <string>

namespace vortel::app {

// The name is always appended to a folder: first the current folder, then the program's own
// folder. The full path of the first existing file, or empty when neither holds one.
std::string locateControlFile(const std::string& name, const std::string& currentFolder,
                              const std::string& programFolder);

struct ControlFileFacts {
    bool localUpdate = false;  // the first description's first source is a "file://" address
    std::string modelName;     // the first description's first supported device
};

// Reads the first description of the control file; a missing or unreadable file, or one whose
// root is not "updateinfos", gives the defaults (tray mode, no model).
ControlFileFacts readControlFile(const std::string& path);

}  // namespace vortel::app
