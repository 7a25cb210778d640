#include "platform/paths.h"

#include "platform/ascii_case.h"
#include "platform/descriptor.h"
#include "platform/drive_root.h"
#include "platform/mount_table.h"
#include "platform/translate.h"
#include "platform/udisks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/printf.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

namespace vortel::platform {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Number of components in path after prefix, or -1 when there are none or path ends in '/'.
// "/media/user/CARD" below "/media/" leaves "user/CARD": one slash, so 2.
int depthBelow(std::string_view path, std::string_view prefix) {
    if (path.size() <= prefix.size() || path.substr(0, prefix.size()) != prefix) return -1;
    std::string_view rest = path.substr(prefix.size());
    if (rest.empty() || rest.back() == '/') return -1;
    return static_cast<int>(std::count(rest.begin(), rest.end(), '/')) + 1;
}

// Accepts /media/X, /media/X/Y, /run/media/X/Y and /mnt/X; anything deeper is taken for an
// ordinary mount.
bool isRemovableMountPoint(std::string_view mountPoint) {
    int media = depthBelow(mountPoint, "/media/");
    if (media == 1 || media == 2) return true;
    if (depthBelow(mountPoint, "/run/media/") == 2) return true;
    return depthBelow(mountPoint, "/mnt/") == 1;
}

struct FolderKey {
    std::string folder;
    dev_t device;
    ino_t inode;
    bool operator==(const FolderKey&) const = default;
};

// Whether a folder is a volume's root, remembered while the folder is the same one: the table
// is read on every path's resolution, the mount table is not.
bool isVolumeRootRemembered(const std::string& folder, const struct stat& st) {
    static std::mutex lock;
    static std::vector<std::pair<FolderKey, bool>> known;
    const FolderKey key{folder, st.st_dev, st.st_ino};
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& [seen, verdict] : known) {
            if (seen == key) return verdict;
        }
    }
    const bool verdict = isVolumeRoot(folder);
    std::lock_guard<std::mutex> guard(lock);
    if (known.size() >= 64) known.erase(known.begin());
    known.emplace_back(key, verdict);
    return verdict;
}

// An existing folder that is not a volume's root is no drive (but under the tests' switch); a
// missing one is a drive that is not present.
bool isRefusedFolder(const std::string& folder) {
    if (folderDrivesAllowed()) return false;
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return false;
    return !S_ISDIR(st.st_mode) || !isVolumeRootRemembered(folder, st);
}

// Parses "letter=folder" items separated by ';' and skips malformed ones: "e=/tmp/card/;F=" gives
// only E at "/tmp/card". A repeated letter stays in the list, and mountPointOf then finds the
// first.
std::vector<Drive> drivesFromVariable(std::string_view spec) {
    std::vector<Drive> drives;
    while (!spec.empty()) {
        size_t end = spec.find(';');
        std::string_view item = spec.substr(0, end);
        spec = end == std::string_view::npos ? std::string_view{} : spec.substr(end + 1);
        size_t eq = item.find('=');
        // The '=' must be at index 1, which also ensures that item[0] and substr(2) stay within
        // the item.
        if (eq != 1 || !std::isalpha(static_cast<unsigned char>(item[0]))) continue;
        std::string mount(item.substr(2));
        while (mount.size() > 1 && mount.back() == '/') mount.pop_back();
        if (mount.empty()) continue;
        drives.push_back({static_cast<char>(std::toupper(static_cast<unsigned char>(item[0]))), mount});
    }
    return drives;
}

// Only a block device is a card or a device: a tmpfs or a network share under /media is not.
bool isBlockDevice(const std::string& source) {
    struct stat st;
    return ::stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// The mount points of removable media: udisks2's removable drives when it can be asked, else
// block devices mounted under the folders of removable media.
std::vector<std::string> removableMountPoints() {
    // An empty list is an answer too; only nullopt leads to the mount table.
    if (std::optional<std::vector<std::string>> points = udisksRemovableMountPoints()) return *points;
    std::vector<std::string> points;
    for (const MountEntry& entry : readMountTable()) {
        // A mount point listed twice must not take two letters.
        if (isRemovableMountPoint(entry.point) && isBlockDevice(entry.source) &&
            std::find(points.begin(), points.end(), entry.point) == points.end()) {
            points.push_back(entry.point);
        }
    }
    std::sort(points.begin(), points.end());
    return points;
}

std::vector<Drive> drivesFromMounts() {
    const std::vector<std::string> points = removableMountPoints();
    std::vector<Drive> drives;
    char letter = 'D';
    for (const std::string& p : points) {
        // D to Z gives at most 23 drives; mount points sorted after those get no letter.
        if (letter > 'Z') break;
        drives.push_back({letter++, p});
    }
    return drives;
}

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// The entry of the open folder whose name equals name without regard to ASCII case, or nullopt.
std::optional<std::string> findNoCase(int folder, std::string_view name) {
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return std::nullopt;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own));
    if (!dir) {
        ::close(own);
        return std::nullopt;
    }
    while (dirent* entry = ::readdir(dir.get())) {
        if (equalsIgnoringCase(entry->d_name, name)) return std::string(entry->d_name);
    }
    return std::nullopt;
}

}  // namespace

std::vector<Drive> driveTable() {
    if (const char* spec = std::getenv("VORTEL_DRIVES"); spec != nullptr) {
        std::vector<Drive> drives = drivesFromVariable(spec);
        std::erase_if(drives, [](const Drive& drive) { return isRefusedFolder(drive.mountPoint); });
        return drives;
    }
    return drivesFromMounts();
}

bool folderDrivesAllowed() {
    const char* allowed = std::getenv("VORTEL_TEST_FOLDER_DRIVES");
    return allowed != nullptr && std::string_view(allowed) == "1";
}

bool isVolumeRoot(const std::string& folder) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(folder, error);
    return !error && mountRootAt(canonical.string()) == "/";
}

std::vector<RefusedDrive> refusedDrives() {
    std::vector<RefusedDrive> refused;
    const char* spec = std::getenv("VORTEL_DRIVES");
    if (spec == nullptr) return refused;
    for (const Drive& drive : drivesFromVariable(spec)) {
        if (isRefusedFolder(drive.mountPoint)) refused.push_back({drive.letter, drive.mountPoint});
    }
    return refused;
}

std::optional<RefusedDrive> refusalOf(char letter) {
    const char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const RefusedDrive& drive : refusedDrives()) {
        if (drive.letter == wanted) return drive;
    }
    return std::nullopt;
}

std::string refusalMessage(const RefusedDrive& drive) {
    return fmt::sprintf(translate("The drive entry %s is not used: %s is not the root of a mounted volume (a "
                                  "memory card or a device), and an update may empty a drive's root."),
                        std::string(1, drive.letter) + "=" + drive.folder, drive.folder);
}

std::optional<std::string> mountPointOf(char letter) {
    char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const Drive& d : driveTable()) {
        if (d.letter == wanted) return d.mountPoint;
    }
    return std::nullopt;
}

// "E:", "E:/x" and "E:\x" are drive paths; "E:x" is not.
bool isDrivePath(std::string_view path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           (path.size() == 2 || isSeparator(path[2]));
}

std::string driveOf(std::string_view path) {
    if (!isDrivePath(path)) return {};
    return std::string{static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))), ':'};
}

std::string joinPath(std::string_view parent, std::string_view name) {
    std::string out;
    out.reserve(parent.size() + 1 + name.size());
    out.append(parent);
    out.push_back(kPathSeparator);
    out.append(name);
    return out;
}

std::string normaliseSeparators(std::string_view path) {
    std::string out(path);
    std::replace_if(out.begin(), out.end(), isSeparator, kPathSeparator);
    return out;
}

// "E:/a" gives "E:" and "E:/a/" gives "E:/a"; a path without a separator has no parent and gives
// an empty string.
std::string parentPath(std::string_view path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? std::string{} : std::string(path.substr(0, cut));
}

std::string lastComponent(std::string_view path) {
    size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string nativePath(std::string_view path) {
    if (!isDrivePath(path)) return std::string(path);
    std::optional<std::string> mount = mountPointOf(path[0]);
    // A drive whose mount point is gone was pulled: nothing may be written in its place.
    if (!mount || !isFolder(*mount)) return {};
    std::string_view rest = path.substr(2);
    // The drive's folder itself is named even when it lost its device, so that it can be asked
    // what it is; every file operation on it goes through its held root.
    if (rest.empty()) return *mount;
    // Below a held root whose folder no longer shows it, the device went: nothing is there.
    Descriptor folder = openDriveRoot(*mount);
    if (!folder.valid()) return {};

    std::string resolved = *mount;
    // Fast path: the path exists exactly as written.
    const std::string written = normaliseSeparators(rest);
    const std::size_t first = written.find_first_not_of('/');
    const std::string relative = first == std::string::npos ? std::string() : written.substr(first);
    struct stat st;
    if (relative.empty() || ::fstatat(folder.get(), relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return resolved + normaliseSeparators(rest);
    }

    bool resolving = true;
    while (!rest.empty()) {
        while (!rest.empty() && isSeparator(rest.front())) rest.remove_prefix(1);
        if (rest.empty()) {
            resolved.push_back('/');
            break;
        }
        size_t end = rest.find_first_of("/\\");
        std::string name(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        if (resolving && ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (std::optional<std::string> match = findNoCase(folder.get(), name)) {
                name = *match;
            } else {
                resolving = false;  // nothing below a missing component can exist
            }
        }
        resolved += '/' + name;
        // Nothing below a link is looked up: its folder is not the device's to list.
        if (resolving && !rest.empty()) {
            folder.reset(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            resolving = folder.valid();
        }
    }
    return resolved;
}

}  // namespace vortel::platform
