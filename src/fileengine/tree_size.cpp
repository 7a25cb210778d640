/*
 * Adds up the room a folder tree takes on its volume by walking it recursively; each level asks
 * for the cluster size of its own folder and adds to the same running sum.
 */
#include "fileengine/tree_size.h"

#include "fileengine/directory_lister.h"
#include "fileengine/filename_filters.h"
#include "fileengine/util.h"
#include "platform/ascii_case.h"
#include "platform/paths.h"
#include "platform/volume.h"

namespace vortel {
namespace {

bool skipped(const std::string& name, const std::string& a, const std::string& b,
             const std::string& c) {
    for (const std::string* skip : {&a, &b, &c}) {
        if (!skip->empty() && platform::equalsIgnoringCase(name, *skip)) return true;
    }
    return false;
}

}  // namespace

std::uint64_t clusterRounded(std::uint64_t length, std::uint32_t clusterSize) {
    // Without a known cluster size the plain length is returned, which also avoids dividing by
    // zero.
    if (clusterSize == 0) return length;
    // With 4096-byte clusters, 1 gives 4096, 4096 stays 4096 and 4097 gives 8192.
    return (length + clusterSize - 1) / clusterSize * clusterSize;
}

std::uint32_t clusterSizeOf(const std::string& path) {
    platform::VolumeInfo volume;
    return platform::queryVolume(path, volume) ? volume.clusterSize : 0;
}

// size is never reset here, so a caller wanting one tree's total starts it at 0. The recursive
// call passes no skip names, which confines skipping to the top level.
bool treeSizeOnDisk(const std::string& folder, std::uint64_t& size, const std::string& skipA,
                    const std::string& skipB, const std::string& skipC) {
    const std::uint32_t cluster = clusterSizeOf(folder);
    if (cluster == 0) return false;
    DirectoryLister lister(folder);
    const std::vector<std::string> names = lister.listEntries(nullptr);
    for (const std::string& name : names) {
        std::string path = platform::joinPath(folder, name);
        if (util::isFile(path)) {
            std::uint64_t length = 0;
            if (util::getFileSize(path, length) == FileResult::ok)
                size += clusterRounded(length, cluster);
        } else if (!skipped(name, skipA, skipB, skipC) && !treeSizeOnDisk(path, size)) {
            return false;
        }
    }
    return true;
}

}  // namespace vortel
