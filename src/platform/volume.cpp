#include "platform/volume.h"

#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "platform/mount_table.h"
#include "platform/paths.h"

namespace vortel::platform {
namespace {

// A native path to ask about: the mount point for a drive path, else the nearest existing
// folder of a native path. Empty when nothing is there.
std::string existingPlace(std::string_view path) {
    std::string native;
    if (isDrivePath(path)) {
        native = mountPointOf(path[0]).value_or("");
    } else {
        native = std::string(path);
    }
    struct stat st;
    while (!native.empty() && ::stat(native.c_str(), &st) != 0) {
        size_t cut = native.find_last_of('/');
        if (cut == std::string::npos) return {};
        native = cut == 0 ? "/" : native.substr(0, cut);
    }
    return native;
}

MountEntry mountHolding(const std::string& place) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(place, ec);
    return mountOf(ec ? place : canonical.string());
}

// A FUSE file system (fusefat) names no device in the mount table; the image it serves is
// the last plain argument before the mount point on its server's command line.
std::string fuseImageOf(const std::string& mountPoint) {
    std::error_code ec;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream cmdline(proc.path() / "cmdline", std::ios::binary);
        std::vector<std::string> args;
        for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] != mountPoint) continue;
            for (size_t j = i; j-- > 1;) {
                if (args[j].empty() || args[j][0] == '-') continue;
                std::filesystem::path image = args[j];
                if (image.is_relative()) {
                    std::error_code cwdError;
                    image = std::filesystem::read_symlink(proc.path() / "cwd", cwdError) / image;
                }
                return image.string();
            }
        }
    }
    return {};
}

// udev names the links with blanks and slashes escaped as \x20 and \x2f.
std::string unescapeUdev(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            out.push_back(static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

// The name of the link in folder (/dev/disk/by-label, /dev/disk/by-uuid) that leads to device.
std::string nameFromLinks(const char* folder, const std::string& device) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::canonical(device, ec);
    if (ec) return {};
    for (const auto& link : std::filesystem::directory_iterator(folder, ec)) {
        std::error_code linkError;
        if (std::filesystem::canonical(link.path(), linkError) == target && !linkError) {
            return unescapeUdev(link.path().filename().string());
        }
    }
    return {};
}

struct ProbeDeleter {
    void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};

// A superblock value ("LABEL", "UUID") read from the device or image itself: empty when the
// file system has none, nothing when the device cannot be read or holds no file system.
std::optional<std::string> valueFromProbe(const std::string& device, const char* name) {
    std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeDeleter> probe(
        blkid_new_probe_from_filename(device.c_str()));
    if (!probe) return std::nullopt;
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID);
    if (blkid_do_safeprobe(probe.get()) != 0) return std::nullopt;
    const char* value = nullptr;
    if (blkid_probe_lookup_value(probe.get(), name, &value, nullptr) == 0 && value != nullptr) return value;
    return std::string();
}

// The device or image behind the mount holding place; empty when it has none.
std::string deviceHolding(const std::string& place) {
    MountEntry mount = mountHolding(place);
    std::string device = mount.type.rfind("fuse", 0) == 0 ? fuseImageOf(mount.point) : mount.source;
    struct stat st;
    if (device.empty() || ::stat(device.c_str(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
        return {};
    }
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(device, ec);
    return ec ? device : canonical.string();
}

}  // namespace

bool queryVolume(std::string_view path, VolumeInfo& info) {
    std::string place = existingPlace(path);
    struct statvfs vfs;
    if (place.empty() || ::statvfs(place.c_str(), &vfs) != 0) return false;
    MountEntry mount = mountHolding(place);
    info.capacityBytes = static_cast<std::uint64_t>(vfs.f_frsize) * vfs.f_blocks;
    info.freeBytes = static_cast<std::uint64_t>(vfs.f_frsize) * vfs.f_bfree;
    info.clusterSize = static_cast<std::uint32_t>(vfs.f_bsize);
    info.fileSystem = mount.type;
    info.mountPoint = mount.point;
    info.source = mount.source;
    return true;
}

std::string volumeLabel(std::string_view path) {
    std::string place = existingPlace(path);
    if (place.empty()) return {};
    return deviceLabel(deviceHolding(place));
}

std::string volumeDevice(std::string_view path) {
    std::string place = existingPlace(path);
    return place.empty() ? std::string() : deviceHolding(place);
}

// The medium itself first: udev's links lag behind a fresh format and may outlive the volume they
// named; they serve a user who may not read the block device.
std::string deviceLabel(const std::string& device) {
    if (device.empty()) return {};
    if (std::optional<std::string> label = valueFromProbe(device, "LABEL")) return *label;
    return nameFromLinks("/dev/disk/by-label", device);
}

std::string deviceUuid(const std::string& device) {
    if (device.empty()) return {};
    if (std::optional<std::string> uuid = valueFromProbe(device, "UUID")) return *uuid;
    return nameFromLinks("/dev/disk/by-uuid", device);
}

}  // namespace vortel::platform
