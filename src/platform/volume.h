// Facts about the volume that holds a path: capacity, free space, cluster size, label and
// file-system type. Thread-safe; every call asks the system afresh.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vortel::platform {

struct VolumeInfo {
    std::uint64_t capacityBytes = 0;
    std::uint64_t freeBytes = 0;    // all free bytes, not the caller's quota
    std::uint32_t clusterSize = 0;  // allocation unit in bytes
    std::string fileSystem;         // "vfat", "tmpfs", ... as the mount table says
    std::string mountPoint;         // native path of the mount holding the path
    std::string source;             // the mounted device or image, as the mount table says
};

// Fills info for the volume of path (a drive path or a native path; a native path that does
// not exist yet is answered for its nearest existing parent). False when nothing is there.
bool queryVolume(std::string_view path, VolumeInfo& info);

// The label of the volume holding path: from /dev/disk/by-label, else read from the volume's
// device or image itself. Empty when it has none or it cannot be read.
std::string volumeLabel(std::string_view path);

}  // namespace vortel::platform
