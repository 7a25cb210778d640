// The system's table of mounted file systems, as /proc/self/mounts gives it.
#pragma once

#include <string>
#include <vector>

namespace vortel::platform {

struct MountEntry {
    std::string source;  // device, image or tag ("tmpfs", "fusefat")
    std::string point;   // native path
    std::string type;    // "vfat", "tmpfs", "fuse.fusefat", ...
};

// Every mount, in table order, with the table's escapes undone (a blank in a mount point).
std::vector<MountEntry> readMountTable();

// Where in its file system the top mount on the canonical mount point begins ("/" for a whole
// volume, the folder's path for a bind mount of a folder), as /proc/self/mountinfo says; empty
// when nothing is mounted there.
std::string mountRootAt(const std::string& canonicalPoint);

// The entry whose mount point is the longest prefix of the canonical native path (a later
// mount on the same point shadows an earlier one); empty fields when none matches.
MountEntry mountOf(const std::string& canonicalPath);

}  // namespace vortel::platform
