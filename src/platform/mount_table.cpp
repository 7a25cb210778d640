#include "platform/mount_table.h"

#include <mntent.h>

#include <memory>
#include <vector>

namespace vortel::platform {
namespace {

struct MountTableCloser {
    void operator()(FILE* table) const { ::endmntent(table); }
};

bool isUnder(const std::string& path, const std::string& point) {
    if (point == "/") return true;
    return path.compare(0, point.size(), point) == 0 &&
           (path.size() == point.size() || path[point.size()] == '/');
}

}  // namespace

std::vector<MountEntry> readMountTable() {
    std::vector<MountEntry> table;
    std::unique_ptr<FILE, MountTableCloser> mounts(::setmntent("/proc/self/mounts", "re"));
    if (!mounts) return table;
    // getmntent_r undoes the table's escapes (\040 for a blank and the like) itself. A line
    // longer than the buffer loses its end, the options, which nobody here reads.
    std::vector<char> buffer(64 * 1024);
    mntent entry {};
    while (::getmntent_r(mounts.get(), &entry, buffer.data(), static_cast<int>(buffer.size())) != nullptr) {
        table.push_back({entry.mnt_fsname, entry.mnt_dir, entry.mnt_type});
    }
    return table;
}

MountEntry mountOf(const std::string& canonicalPath) {
    MountEntry best;
    for (MountEntry& entry : readMountTable()) {
        if (isUnder(canonicalPath, entry.point) && entry.point.size() >= best.point.size()) {
            best = std::move(entry);
        }
    }
    return best;
}

}  // namespace vortel::platform
