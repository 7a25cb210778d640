/*
 * Weighs the unpacked packages against the device before the install chain alters it.
 * fileTheDeviceCannotHold looks for files that a FAT file system would refuse, and the chain's
 * free-space job calls it first, because waiting for room cannot cure such a file.
 * waitForDeviceRoom then repeats checkDeviceRoom, which adds up per package what the new files
 * need and what the old ones give back, and compares the sums with the free bytes. Both take their
 * folders from RoomInputs and the package type's row. Nothing here writes to the device.
 */
#include "install/free_space.h"

#include <fmt/printf.h>

#include <thread>

#include "discovery/update_info.h"
#include "fileengine/directory_lister.h"
#include "fileengine/filename_filters.h"
#include "fileengine/room_message.h"
#include "fileengine/tree_size.h"
#include "fileengine/tree_walk.h"
#include "fileengine/util.h"
#include "install/navigation_removal.h"
#include "install/package_install.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/translate.h"
#include "platform/volume.h"

namespace vortel::install {
namespace {

using discovery::RoomFreed;
using discovery::UpdateInfo;

// Recurses through folder while sourceRoot and targetRoot stay fixed, so that each file's path
// below sourceRoot can be looked up below targetRoot. The sums are added to, never reset; a file
// whose size cannot be read adds nothing.
void walk(const std::string& folder, const std::string& sourceRoot, const std::string& targetRoot,
          std::uint32_t cluster, std::uint64_t& needed, std::uint64_t& freed) {
    DirectoryLister lister(folder);
    const std::vector<std::string> names = lister.listEntries(nullptr);
    for (const std::string& name : names) {
        std::string path = platform::joinPath(folder, name);
        if (!util::isFile(path)) {
            walk(path, sourceRoot, targetRoot, cluster, needed, freed);
            continue;
        }
        // Sizes count as the clusters they occupy: with 4096-byte clusters, a file of 5000 bytes
        // needs 8192.
        std::uint64_t size = 0;
        if (util::getFileSize(path, size) == FileResult::ok)
            needed += clusterRounded(size, cluster);
        if (targetRoot.empty()) continue;
        // The cut drops sourceRoot and one separator, so sourceRoot must come without a trailing
        // one here.
        std::string onDevice = platform::joinPath(targetRoot, path.substr(sourceRoot.size() + 1));
        if (util::getFileSize(onDevice, size) == FileResult::ok)
            freed += clusterRounded(size, cluster);
    }
}

// Must name the folder the removal really takes: mapFolderGoesWhole decides by it whether the old
// maps count as freed room.
std::string programFolderOf(const RoomInputs& in) {
    if (!in.programFolder.empty()) return in.programFolder;
    if (!in.naviFolder.empty()) return in.naviFolder;
    return std::string(1, platform::kPathSeparator) + "Navi";
}

// The largest file FAT32 holds: its sizes are 32 bits.
constexpr std::uint64_t kFat32LargestFile = 0xFFFFFFFFull;

// The user's name for the device's file system when it is FAT32 or exFAT, else empty.
std::string fatKind(const std::string& deviceRoot) {
    platform::VolumeInfo volume;
    // A volume that cannot be queried yields no kind, and the caller then skips its checks.
    if (!platform::queryVolume(deviceRoot, volume)) return {};
    const std::string& type = volume.fileSystem;
    if (type.find("exfat") != std::string::npos) return "exFAT";
    if (type == "vfat" || type == "msdos" || type == "fat" || type.find("fusefat") != std::string::npos) return "FAT32";
    return {};
}

// The unpacked folder whose files reach the device.
std::string sourceOf(const UpdateInfo& info, const RoomInputs& in) {
    // Types that free nothing are custom data, taken from their unpacked folder as it is; the
    // others use the same source root as the install. An unknown type gives an empty path, which
    // the caller passes over.
    const discovery::PackageTypeRow* row = discovery::packageTypeRow(info.type);
    if (row == nullptr) return {};
    if (row->freed == RoomFreed::nothing) return unpackedFolder(in.workFolder, row->type);
    return installSourceRoot(info, {in.deviceRoot, in.workFolder, in.naviFolder, in.mapsFolder, "", nullptr});
}

}  // namespace

std::string fileTheDeviceCannotHold(const RoomInputs& in, const discovery::UpdateInfos& list) {
    const std::string kind = fatKind(in.deviceRoot);
    if (kind.empty()) return {};
    for (const UpdateInfo& info : list) {
        const std::string source = sourceOf(info, in);
        if (source.empty() || !platform::isDirectory(platform::nativePath(source))) continue;
        std::vector<std::string> files, dirs;
        std::uint64_t bytes = 0;
        collectTree(source, source.size(), nullptr, nullptr, files, dirs, bytes);
        for (const std::string& file : files) {
            // file is the path below source, so a forbidden character in the name of a folder
            // above it is found as well. '/' is not in the set because it separates the folders.
            if (file.find_first_of(":?*<>\"|\\") != std::string::npos) {
                return fmt::sprintf(translate("%s cannot be put on the device: its file system (%s) allows no name "
                                              "with any of : ? * < > \" | \\ in it. The update was not installed. "
                                              "Your device was not changed."),
                                    file, kind);
            }
            std::uint64_t size = 0;
            // A file of 4294967295 bytes still passes; one byte more is refused. exFAT skips this
            // test.
            if (kind == "FAT32" && util::getFileSize(platform::joinPath(source, file), size) == FileResult::ok &&
                size > kFat32LargestFile) {
                return fmt::sprintf(translate("%s cannot be put on the device: its file system (%s) holds no file "
                                              "of 4 GiB or more. The update was not installed. Your device was not "
                                              "changed."),
                                    file, kind);
            }
        }
    }
    return {};
}

bool mapFolderGoesWhole(const RoomInputs& in, const discovery::PackageTypeRow& row) {
    return row.emptiesPlaceFirst || removalTakesMapFolder(in.mapsFolder, programFolderOf(in));
}

void countPackageTree(const std::string& sourceRoot, const std::string& targetRoot,
                      std::uint32_t clusterSize, std::uint64_t& needed, std::uint64_t& freed) {
    walk(sourceRoot, sourceRoot, targetRoot, clusterSize, needed, freed);
}

bool checkDeviceRoom(const RoomInputs& in, const discovery::UpdateInfos& list,
                     std::uint64_t& deficit) {
    // Cleared first, so that a false return with 0 left in it tells the caller the device could
    // not be read, not that it is full.
    deficit = 0;
    const std::uint32_t cluster = clusterSizeOf(in.deviceRoot);
    if (cluster == 0) return false;
    // Some file systems (FUSE mounts among them) report no size at all: no room could ever be
    // seen on them, and the wait would never end. A device that really is full fails in the
    // install instead, which puts it back as it was.
    if (platform::VolumeInfo volume; platform::queryVolume(in.deviceRoot, volume) && volume.capacityBytes == 0) {
        platform::debugPrintf("%s reports no size; its room is not checked\n", in.deviceRoot.c_str());
        return true;
    }
    const std::string mapsTarget = in.deviceRoot + in.mapsFolder;
    std::uint64_t needed = 0;
    std::uint64_t freed = 0;
    for (const UpdateInfo& info : list) {
        const discovery::PackageTypeRow* row = discovery::packageTypeRow(info.type);
        if (row == nullptr) continue;
        if (row->freed == RoomFreed::nothing) {
            // Custom data reaches the device through its copy actions, whose targets are not
            // known here: all of it counts as needed and nothing as freed.
            std::uint64_t unknownFreed = 0;
            const std::string data = unpackedFolder(in.workFolder, row->type);
            if (platform::isDirectory(platform::nativePath(data))) countPackageTree(data, "", cluster, needed, unknownFreed);
            continue;
        }
        std::string source, target;
        packageFolderPair(info, {in.deviceRoot, in.workFolder, in.naviFolder, in.mapsFolder, ""}, source, target);
        // Kept apart from freed until it is known whether the whole map folder goes; adding both
        // would count the replaced map files twice.
        std::uint64_t packageFreed = 0;
        if (!source.empty()) countPackageTree(source, target, cluster, needed, packageFreed);
        if (row->freed == RoomFreed::wholeMapFolder && mapFolderGoesWhole(in, *row)) {
            // The whole present map folder goes, whatever the new files are called.
            treeSizeOnDisk(mapsTarget, freed);
        } else {
            freed += packageFreed;
        }
    }
    // With 500 free, 200 freed and 900 needed, the deficit is 200. The subtractions cannot wrap
    // below zero, since they are reached only when free + freed is less than needed.
    const std::uint64_t free = util::getFreeBytes(in.deviceRoot);
    if (free + freed >= needed) return true;
    deficit = needed - freed - free;
    return false;
}

std::uint64_t deficitMegabytes(std::uint64_t deficit) { return missingMegabytes(deficit); }

// Measures before it looks for a stop request, so a device with room gives true at once. Each
// round walks the trees again and thus sees what the user has deleted meanwhile.
bool waitForDeviceRoom(const RoomInputs& inputs, const discovery::UpdateInfos& list,
                       Progress& progress, std::chrono::milliseconds pause) {
    progress.setStatus(translate("Checking the room on the device..."));
    std::uint64_t deficit = 0;
    while (!checkDeviceRoom(inputs, list, deficit)) {
        // A deficit of 0 means the cluster size could not be read: the status text stays as it was
        // and the loop keeps trying until the device answers or a stop is requested.
        if (deficit > 0) {
            progress.setStatus(notEnoughRoomText(inputs.deviceRoot.substr(0, 1), deficit));
        }
        if (progress.stopRequested() || progress.waitUnlessStopped(pause)) return false;
    }
    return true;
}

}  // namespace vortel::install
