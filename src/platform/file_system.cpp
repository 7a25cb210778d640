#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/debug_output.h"
#include "platform/descriptor.h"
#include "platform/drive_root.h"
#include "platform/paths.h"

namespace vortel::platform {
namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

constexpr std::uint32_t kChangeableAttributes = kAttributeReadOnly | kAttributeHidden | kAttributeSystem;

// The components of a relative path, "." and empty ones left out; false for a ".." component.
bool splitComponents(const std::string& relative, std::vector<std::string>& parts) {
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        std::string part = relative.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return true;
}

// Opens folder (trusted), then each of the first count parts below it as a folder without
// following a link. The descriptor of the last folder, or empty with errno set.
std::unique_ptr<Descriptor> openFoldersBeneath(const std::string& folder, const std::vector<std::string>& parts,
                                               std::size_t count) {
    auto held = std::make_unique<Descriptor>(openDriveRoot(folder));
    if (held->get() < 0) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        int next = ::openat(held->get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return nullptr;
        held = std::make_unique<Descriptor>(next);
    }
    return held;
}

// The mount point of the drive whose folder holds native path, when it lies on one.
std::optional<std::string> deviceRootOf(const std::string& path) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    // A held drive stays a device while its job runs, also once the table no longer lists it
    // (its folder is then what the device left behind).
    std::optional<std::string> held = heldRootHolding(path);
    // Without VORTEL_DRIVES, drives are found only below the folders of removable media; the
    // computer's other paths need no look at the mount table (read afresh on every call).
    if (std::getenv("VORTEL_DRIVES") == nullptr && path.rfind("/media/", 0) != 0 &&
        path.rfind("/run/media/", 0) != 0 && path.rfind("/mnt/", 0) != 0) {
        return held;
    }
    std::optional<std::string> root = held;
    for (const Drive& drive : driveTable()) {
        const std::string& mount = drive.mountPoint;
        if (mount.size() <= 1 || path.compare(0, mount.size(), mount) != 0) continue;
        if (path.size() != mount.size() && path[mount.size()] != '/') continue;
        if (!root || mount.size() > root->size()) root = mount;
    }
    return root;
}

// The folder that is trusted and the rest of the path below it: the mount point of the drive
// that holds the path (named as a drive or natively), or any other path's own folder.
bool splitAtTrustedFolder(const std::string& path, std::string& folder, std::string& relative) {
    if (isDrivePath(path)) {
        std::optional<std::string> mount = mountPointOf(path[0]);
        const std::string native = nativePath(path);
        if (!mount || native.size() < mount->size() || native.compare(0, mount->size(), *mount) != 0) return false;
        folder = *mount;
        relative = native.substr(mount->size());
        return true;
    }
    if (std::optional<std::string> root = deviceRootOf(path)) {
        folder = *root;
        relative = path.substr(root->size());
        return true;
    }
    const std::size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    relative = slash == std::string::npos ? path : path.substr(slash + 1);
    return true;
}

// True when folder, as splitAtTrustedFolder gave it for path, is a device's mount point.
bool isDeviceFolder(const std::string& path, const std::string& folder) {
    return isDrivePath(path) || deviceRootOf(path) == folder;
}

// Where an entry lives: the folder that holds it, opened, and its name in that folder.
struct Place {
    std::unique_ptr<Descriptor> folder;
    std::string name;
    bool onDevice = false;  // the folder was reached from a device's mount point without links
};

// The one way to a path's folder. Below a device's mount point every folder is opened from the
// one above without following a link (a link, like a ".." component, fails the walk, errno
// ELOOP, ENOTDIR or EPERM). Any other path's folder is opened as the system finds it, so that
// the entry itself is never followed and the computer's own folders behave as they always did.
bool openPlace(const std::string& path, Place& place) {
    std::string folder;
    std::string relative;
    std::vector<std::string> parts;
    // An empty path is what a device that went leaves of its paths: it names nothing.
    if (path.empty() || !splitAtTrustedFolder(path, folder, relative)) {
        errno = ENOENT;
        return false;
    }
    if (!splitComponents(relative, parts)) {
        errno = EPERM;
        return false;
    }
    if (parts.empty() && isHeldRoot(folder)) {
        // A held drive's root is reached through the hold, never through its folder's parent.
        place.folder = std::make_unique<Descriptor>(openDriveRoot(folder));
        place.name = std::string(1, '.');
        place.onDevice = false;
        return place.folder->get() >= 0;
    }
    if (parts.empty()) {
        // The trusted folder itself: held by its own parent.
        const std::size_t slash = folder.find_last_of('/');
        const std::string parent = slash == std::string::npos ? std::string(".")
                                   : slash == 0              ? std::string("/")
                                                             : folder.substr(0, slash);
        const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
        place.folder = std::make_unique<Descriptor>(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        place.name = name.empty() ? std::string(".") : name;
        place.onDevice = false;
        return place.folder->get() >= 0;
    }
    place.folder = openFoldersBeneath(folder, parts, parts.size() - 1);
    place.name = parts.back();
    place.onDevice = isDeviceFolder(path, folder);
    return place.folder != nullptr;
}

// The entry at path itself, not followed if it is a link.
bool statEntry(const std::string& path, struct stat& st) {
    Place place;
    return openPlace(path, place) && ::fstatat(place.folder->get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The folder at path, opened. On a device it must not be a link; elsewhere it is followed, as
// a listing always did.
std::unique_ptr<Descriptor> openFolder(const std::string& path) {
    Place place;
    if (!openPlace(path, place)) return nullptr;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (place.onDevice ? O_NOFOLLOW : 0);
    auto folder = std::make_unique<Descriptor>(::openat(place.folder->get(), place.name.c_str(), flags));
    if (folder->get() < 0) return nullptr;
    return folder;
}

bool listOpenFolder(int folder, std::vector<std::string>& names) {
    const int own = ::dup(folder);
    if (own < 0) return false;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own));
    if (!dir) {
        ::close(own);
        return false;
    }
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    return true;
}

// Removes name in folder and, for a folder, everything below it, each folder entered without
// following a link: a link is removed itself and its target never touched.
bool removeEntry(int folder, const std::string& name, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(folder, name.c_str(), 0) == 0;
    Descriptor inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::string> names;
    if (inner.get() < 0 || !listOpenFolder(inner.get(), names)) return false;
    bool whole = true;
    int firstError = 0;
    for (const std::string& entry : names) {
        struct stat below;
        if (::fstatat(inner.get(), entry.c_str(), &below, AT_SYMLINK_NOFOLLOW) != 0 ||
            !removeEntry(inner.get(), entry, below)) {
            if (whole) firstError = errno;
            whole = false;
        }
    }
    if (!whole) {
        errno = firstError;
        return false;
    }
    return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
}

// A descriptor for the attribute calls: regular files and folders only (opening a device has
// effects of its own), never through a link; -1 when it cannot be had.
int openEntryForAttributes(const Place& place, const struct stat& st) {
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return -1;
    return ::openat(place.folder->get(), place.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}
}  // namespace

namespace {

// A file moves across volumes by copy and delete, as the Windows move does; both ends are
// opened as every other write is, never through a link.
FileResult copyThenRemove(const std::string& from, const std::string& to, const Place& source, int& osError) {
    File in;
    File out;
    if (!in.open(from, File::Mode::readNoLinks)) {
        osError = in.lastError();
        return FileResult::otherError;
    }
    if (!out.open(to, File::Mode::writeTruncate)) {
        osError = out.lastError();
        return FileResult::otherError;
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const std::int64_t n = in.read(buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0 || out.write(buffer.data(), static_cast<std::size_t>(n)) != n) {
            osError = n < 0 ? in.lastError() : out.lastError();
            out.close();
            removeFile(to);
            return FileResult::otherError;
        }
    }
    if (::unlinkat(source.folder->get(), source.name.c_str(), 0) != 0) {
        osError = errno;
        return FileResult::otherError;
    }
    return FileResult::ok;
}

}  // namespace

FileResult makeDirectory(const std::string& path) {
    Place place;
    if (!openPlace(path, place)) return errno == ENOENT ? FileResult::pathNotFound : FileResult::otherError;
    if (::mkdirat(place.folder->get(), place.name.c_str(), 0777) == 0) return FileResult::ok;
    switch (errno) {
        case ENOENT: return FileResult::pathNotFound;
        case EEXIST: return FileResult::alreadyExists;
        default: return FileResult::otherError;
    }
}

bool makeDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::string folder;
    std::string relative;
    std::vector<std::string> parts;
    if (!splitAtTrustedFolder(path, folder, relative) || !splitComponents(relative, parts)) return false;
    if (!isDeviceFolder(path, folder)) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        return isDirectory(path);
    }
    // On a device each folder is made and entered from the one above, never through a link.
    auto held = std::make_unique<Descriptor>(openDriveRoot(folder));
    for (const std::string& part : parts) {
        if (held->get() < 0) return false;
        if (::mkdirat(held->get(), part.c_str(), 0777) != 0 && errno != EEXIST) return false;
        held = std::make_unique<Descriptor>(
            ::openat(held->get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return held->get() >= 0;
}

FileResult moveNoReplace(const std::string& from, const std::string& to, int& osError) {
    osError = 0;
    Place source;
    Place target;
    struct stat st;
    if (!openPlace(from, source) || ::fstatat(source.folder->get(), source.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        osError = errno;
        return osError == ENOENT ? FileResult::fileNotFound : FileResult::otherError;
    }
    // A link on a device is not moved: whatever is later written to its new place would land
    // in the link's target.
    if (source.onDevice && S_ISLNK(st.st_mode)) {
        osError = ELOOP;
        debugPrintf("%s is a link; not moved\n", from.c_str());
        return FileResult::otherError;
    }
    if (!openPlace(to, target)) {
        osError = errno;
        return FileResult::pathNotFound;
    }
    struct stat existing;
    if (::fstatat(target.folder->get(), target.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        return FileResult::targetExists;
    }
    const int fromFolder = source.folder->get();
    const int toFolder = target.folder->get();
    if (::renameat2(fromFolder, source.name.c_str(), toFolder, target.name.c_str(), RENAME_NOREPLACE) == 0) {
        return FileResult::ok;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // The file system has no atomic no-replace rename (FUSE); the check above stands.
        if (::renameat(fromFolder, source.name.c_str(), toFolder, target.name.c_str()) == 0) return FileResult::ok;
        error = errno;
    }
    if (error == EXDEV && S_ISREG(st.st_mode)) return copyThenRemove(from, to, source, osError);
    osError = error;
    switch (error) {
        case EEXIST:
        case ENOTEMPTY: return FileResult::targetExists;
        case ENOENT: return FileResult::pathNotFound;
        default: return FileResult::otherError;
    }
}

FileResult removeFile(const std::string& path) {
    Place place;
    struct stat st;
    if (!openPlace(path, place)) return errno == ENOENT || errno == ENOTDIR ? FileResult::fileNotFound : FileResult::otherError;
    if (::fstatat(place.folder->get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        return FileResult::accessDenied;
    }
    if (::unlinkat(place.folder->get(), place.name.c_str(), 0) == 0) return FileResult::ok;
    switch (errno) {
        case ENOENT:
        case ENOTDIR: return FileResult::fileNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: return FileResult::accessDenied;
        default: return FileResult::otherError;
    }
}

FileResult fileSize(const std::string& path, std::uint64_t& size) {
    size = 0;
    Place place;
    if (!openPlace(path, place)) return FileResult::failed;
    Descriptor fd(::openat(place.folder->get(), place.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
        switch (errno) {
            case EBUSY:
            case ETXTBSY: return FileResult::inUse;
            case EIO: return FileResult::fileCorrupt;
            default: return FileResult::failed;
        }
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return errno == EIO ? FileResult::fileCorrupt : FileResult::failed;
    if (!S_ISREG(st.st_mode)) return FileResult::failed;
    size = static_cast<std::uint64_t>(st.st_size);
    return FileResult::ok;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return statEntry(path, st) && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return statEntry(path, st);
}

std::optional<FileStamp> fileStamp(const std::string& path) {
    struct stat st;
    if (!statEntry(path, st)) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_size), st.st_ctim.tv_sec,
                     st.st_ctim.tv_nsec};
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return statEntry(path, st) && S_ISREG(st.st_mode);
}

bool readAttributes(const std::string& path, std::uint32_t& attributes) {
    Place place;
    struct stat st;
    if (!openPlace(path, place) || ::fstatat(place.folder->get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    Descriptor fd(openEntryForAttributes(place, st));
    std::uint32_t fat = 0;
    if (fd.get() >= 0 && ::ioctl(fd.get(), FAT_IOCTL_GET_ATTRIBUTES, &fat) == 0) {
        attributes = fat;
        return true;
    }
    std::uint32_t value = S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeArchive;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) value |= kAttributeReadOnly;
    attributes = value;
    return true;
}

bool writeAttributes(const std::string& path, std::uint32_t attributes) {
    Place place;
    struct stat st;
    if (!openPlace(path, place) || ::fstatat(place.folder->get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISLNK(st.st_mode)) {
        return false;
    }
    Descriptor fd(openEntryForAttributes(place, st));
    std::uint32_t fat = 0;
    if (fd.get() >= 0 && ::ioctl(fd.get(), FAT_IOCTL_GET_ATTRIBUTES, &fat) == 0) {
        std::uint32_t wanted = (fat & ~kChangeableAttributes) | (attributes & kChangeableAttributes);
        return ::ioctl(fd.get(), FAT_IOCTL_SET_ATTRIBUTES, &wanted) == 0;
    }
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = (attributes & kAttributeReadOnly) != 0
                        ? mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)
                        : ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 ? mode : mode | S_IWUSR);
    if (wanted == mode) return true;
    // By the descriptor where there is one: a path could have become a link meanwhile.
    if (fd.get() >= 0) return ::fchmod(fd.get(), wanted) == 0;
    return ::fchmodat(place.folder->get(), place.name.c_str(), wanted, 0) == 0;
}

bool listDirectory(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    std::unique_ptr<Descriptor> folder = openFolder(path);
    if (!folder) return false;
    return listOpenFolder(folder->get(), names);
}

bool removeEmptyDirectory(const std::string& path) {
    Place place;
    return openPlace(path, place) && ::unlinkat(place.folder->get(), place.name.c_str(), AT_REMOVEDIR) == 0;
}

bool removeTree(const std::string& path, int& osError) {
    osError = 0;
    Place place;
    struct stat st;
    if (!openPlace(path, place) || ::fstatat(place.folder->get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        osError = errno;
        return false;
    }
    if (!removeEntry(place.folder->get(), place.name, st)) {
        osError = errno;
        return false;
    }
    return true;
}

bool syncVolume(const std::string& path) {
    // A held drive's root is synced through its hold: its folder may be the computer's disk now.
    Descriptor fd(openDriveRoot(path));
    return fd.get() >= 0 && ::syncfs(fd.get()) == 0;
}

bool dropCachedPages(const std::string& path) {
    Place place;
    if (!openPlace(path, place)) return false;
    Descriptor fd(::openat(place.folder->get(), place.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Dirty pages cannot be dropped; a file system without fsync (some FUSE ones) has none.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOSYS && errno != EROFS) return false;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    return true;
}

bool dropCleanCachedPages(const std::string& path) {
    Place place;
    if (!openPlace(path, place)) return false;
    Descriptor fd(::openat(place.folder->get(), place.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    return true;
}

bool File::open(const std::string& path, Mode mode) {
    close();
    // Opened without blocking (a pipe with no writer would hold the job for ever) and, where
    // asked, without following a link; only a regular file is kept, before anything is truncated.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
        case Mode::read: flags |= O_RDONLY; break;
        case Mode::readNoLinks: flags |= O_RDONLY | O_NOFOLLOW; break;
        case Mode::writeTruncate: flags |= O_WRONLY | O_CREAT | O_NOFOLLOW; break;
        case Mode::append: flags |= O_WRONLY | O_APPEND | O_NOFOLLOW; break;
    }
    if (mode == Mode::read) {
        fd_.reset(::open(path.c_str(), flags, 0666));
    } else {
        // Never through a link on a device, nor onto one anywhere.
        Place place;
        fd_.reset(openPlace(path, place) ? ::openat(place.folder->get(), place.name.c_str(), flags, 0666) : -1);
    }
    error_ = fd_.valid() ? 0 : errno;
    if (!fd_.valid()) return false;
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) {
        error_ = errno;
        close();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close();
        return false;
    }
    if (::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) & ~O_NONBLOCK) != 0 ||
        (mode == Mode::writeTruncate && ::ftruncate(fd_.get(), 0) != 0)) {
        error_ = errno;
        close();
        return false;
    }
    if (mode == Mode::read || mode == Mode::readNoLinks) ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}


bool File::openRegularBeneath(const std::string& folder, const std::string& relative) {
    close();
    auto refuse = [this](int error) {
        error_ = error;
        return false;
    };
    std::vector<std::string> parts;
    if (!splitComponents(relative, parts)) return refuse(EPERM);
    if (parts.empty()) return refuse(EISDIR);
    std::unique_ptr<Descriptor> above = openFoldersBeneath(folder, parts, parts.size() - 1);
    if (!above) return refuse(errno);
    // Looked at before the open as well as after it: opening some devices has effects of its own.
    struct stat st;
    if (::fstatat(above->get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return refuse(errno);
    if (S_ISLNK(st.st_mode)) return refuse(ELOOP);
    if (!S_ISREG(st.st_mode)) return refuse(EINVAL);
    Descriptor fd(::openat(above->get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return refuse(errno);
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse(EINVAL);
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    fd_ = std::move(fd);
    error_ = 0;
    return true;
}

bool openRegularFile(const std::string& path, File& file) {
    std::string folder;
    std::string relative;
    if (!splitAtTrustedFolder(path, folder, relative)) return false;
    if (file.openRegularBeneath(folder, relative)) return true;
    const int error = file.lastError();
    if (error == ELOOP || error == ENOTDIR || error == EINVAL || error == EPERM) {
        debugPrintf("%s is not a regular file; not opened\n", path.c_str());
    }
    return false;
}

bool isFolderWithoutLinks(const std::string& path) {
    std::string folder;
    std::string relative;
    std::vector<std::string> parts;
    if (!splitAtTrustedFolder(path, folder, relative) || !splitComponents(relative, parts)) return false;
    return openFoldersBeneath(folder, parts, parts.size()) != nullptr;
}

void File::close() { fd_.reset(); }

std::int64_t File::read(void* buffer, std::size_t count) {
    for (;;) {
        ssize_t n = ::read(fd_.get(), buffer, count);
        if (n >= 0) return n;
        if (errno != EINTR) {
            error_ = errno;
            return -1;
        }
    }
}

std::int64_t File::copyFrom(File& source, std::size_t count, bool& unsupported) {
    unsupported = false;
    for (;;) {
        ssize_t n = ::copy_file_range(source.fd_.get(), nullptr, fd_.get(), nullptr, count, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
        error_ = errno;
        return -1;
    }
}

std::int64_t File::write(const void* buffer, std::size_t count) {
    const char* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_.get(), bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error_ = n < 0 ? errno : ENOSPC;
            break;
        }
    }
    return static_cast<std::int64_t>(done);
}

std::optional<std::uint64_t> File::size() const {
    struct stat st;
    if (!fd_.valid() || ::fstat(fd_.get(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace vortel::platform
