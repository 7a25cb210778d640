#include "platform/mount_table.h"

#include <mntent.h>

#include <fstream>
#include <memory>
#include <sstream>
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

// A field of /proc/self/mountinfo with its octal escapes (\040 for a blank) undone.
std::string unescaped(const std::string& field) {
    auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

}  // namespace

std::string mountRootAt(const std::string& canonicalPoint) {
    std::ifstream table("/proc/self/mountinfo");
    std::string root;
    // "ID PARENT MAJ:MIN ROOT POINT ...": a later line on the same point is mounted over an earlier.
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, fieldRoot, point;
        if (!(fields >> id >> parent >> numbers >> fieldRoot >> point)) continue;
        if (unescaped(point) == canonicalPoint) root = unescaped(fieldRoot);
    }
    return root;
}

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
