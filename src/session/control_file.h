// The control file: a local update description the program is started with. Found once at
// start, read once; the update list, the start-up facts and the reasons for a refusal all come
// from that one reading. Any thread; blocks on the file.
#pragma once

#include <string>

#include "discovery/update_document.h"
#include "discovery/update_info.h"

namespace vortel::session {

// The name is always appended to a folder: first the current folder, then the program's own
// folder. The full path of the first existing file, or empty when neither holds one.
std::string locateControlFile(const std::string& name, const std::string& currentFolder,
                              const std::string& programFolder);

struct ControlFileFacts {
    bool localUpdate = false;  // the first description's first source is a "file://" address
    std::string modelName;     // the first description's first supported device
};

struct ControlFile {
    discovery::DocumentResult result = discovery::DocumentResult::unreadable;
    std::string problem;          // one line on why it could not be read; empty when read
    discovery::UpdateInfos list;  // the descriptions that read, in document order
    ControlFileFacts facts;       // from the first description that read; defaults otherwise
};

// Reads the whole document with the description reader. A missing path or file, a folder, or
// a file that is no update description gives an empty list, the defaults (tray mode, no model) and
// the reason. With trustedKeys set (the setting of that name), a file that is not signed by one
// of them, or older than one already read, or expired, is refused the same way (untrusted),
// the verdict in words as the reason: nothing of it is used, not even its facts.
ControlFile readControlFile(const std::string& path, const std::string& trustedKeys);

// readControlFile with the trusted keys of the settings store.
ControlFile readControlFile(const std::string& path);

// The update list a run takes from a control file that read: its descriptions, then the fixed
// post-action, as an answer of the update servers gets it.
discovery::UpdateInfos updateListOf(const ControlFile& control);

}  // namespace vortel::session
