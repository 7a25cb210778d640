#include "platform/mount_table.h"

#include <fstream>
#include <sstream>

namespace vortel::platform {
namespace {

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// The table escapes blanks and a few other bytes as \ooo.
std::string unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

bool isUnder(const std::string& path, const std::string& point) {
    if (point == "/") return true;
    return path.compare(0, point.size(), point) == 0 &&
           (path.size() == point.size() || path[point.size()] == '/');
}

}  // namespace

std::vector<MountEntry> readMountTable() {
    std::ifstream mounts("/proc/self/mounts");
    std::vector<MountEntry> table;
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        MountEntry entry;
        if (!(fields >> entry.source >> entry.point >> entry.type)) continue;
        entry.source = unescape(entry.source);
        entry.point = unescape(entry.point);
        table.push_back(std::move(entry));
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
