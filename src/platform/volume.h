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

// The block device or image file behind the volume of path, as a canonical path; empty for a
// volume that has none (tmpfs) or when nothing is there.
std::string volumeDevice(std::string_view path);

// The label and the file-system UUID (a FAT volume's serial number) of a block device or image:
// from the /dev/disk links, else read from the device itself. Empty when none or unreadable.
std::string deviceLabel(const std::string& device);
std::string deviceUuid(const std::string& device);

}  // namespace vortel::platform
