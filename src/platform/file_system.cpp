#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/debug_output.h"
#include "platform/descriptor.h"
#include "platform/paths.h"

namespace vortel::platform {
namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

constexpr std::uint32_t kChangeableAttributes = kAttributeReadOnly | kAttributeHidden | kAttributeSystem;

// A file moves across volumes by copy and delete, as the Windows move does.
FileResult copyThenRemove(const std::string& from, const std::string& to, int& osError) {
    std::error_code ec;
    if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, ec)) {
        osError = ec.value();
        std::filesystem::remove(to, ec);
        return FileResult::otherError;
    }
    if (::unlink(from.c_str()) != 0) {
        osError = errno;
        return FileResult::otherError;
    }
    return FileResult::ok;
}

}  // namespace

FileResult makeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return FileResult::ok;
    switch (errno) {
        case ENOENT: return FileResult::pathNotFound;
        case EEXIST: return FileResult::alreadyExists;
        default: return FileResult::otherError;
    }
}

bool makeDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return isDirectory(path);
}

FileResult moveNoReplace(const std::string& from, const std::string& to, int& osError) {
    osError = 0;
    struct stat source;
    if (::lstat(from.c_str(), &source) != 0) {
        osError = errno;
        return osError == ENOENT ? FileResult::fileNotFound : FileResult::otherError;
    }
    if (exists(to)) return FileResult::targetExists;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return FileResult::ok;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // The file system has no atomic no-replace rename (FUSE); the check above stands.
        if (::rename(from.c_str(), to.c_str()) == 0) return FileResult::ok;
        error = errno;
    }
    if (error == EXDEV && S_ISREG(source.st_mode)) return copyThenRemove(from, to, osError);
    osError = error;
    switch (error) {
        case EEXIST:
        case ENOTEMPTY: return FileResult::targetExists;
        case ENOENT: return FileResult::pathNotFound;
        default: return FileResult::otherError;
    }
}

FileResult removeFile(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return FileResult::accessDenied;
    if (::unlink(path.c_str()) == 0) return FileResult::ok;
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
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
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
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<FileStamp> fileStamp(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_size), st.st_ctim.tv_sec,
                     st.st_ctim.tv_nsec};
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool readAttributes(const std::string& path, std::uint32_t& attributes) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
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
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    std::uint32_t fat = 0;
    if (fd.get() >= 0 && ::ioctl(fd.get(), FAT_IOCTL_GET_ATTRIBUTES, &fat) == 0) {
        std::uint32_t wanted = (fat & ~kChangeableAttributes) | (attributes & kChangeableAttributes);
        return ::ioctl(fd.get(), FAT_IOCTL_SET_ATTRIBUTES, &wanted) == 0;
    }
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = (attributes & kAttributeReadOnly) != 0
                        ? mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)
                        : ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 ? mode : mode | S_IWUSR);
    return wanted == mode || ::chmod(path.c_str(), wanted) == 0;
}

bool listDirectory(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) return false;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    return true;
}

bool removeEmptyDirectory(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

bool removeTree(const std::string& path, int& osError) {
    osError = 0;
    if (!exists(path)) {
        osError = ENOENT;
        return false;
    }
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) {
        osError = ec.value();
        return false;
    }
    return true;
}

bool syncVolume(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    return fd.get() >= 0 && ::syncfs(fd.get()) == 0;
}

bool dropCachedPages(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Dirty pages cannot be dropped; a file system without fsync (some FUSE ones) has none.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOSYS && errno != EROFS) return false;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    return true;
}

bool writeFileAtomically(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".new";
    {
        Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd.get() < 0) return false;
        std::size_t done = 0;
        while (done < content.size()) {
            ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::unlink(temporary.c_str());
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        if (::fsync(fd.get()) != 0) {
            ::unlink(temporary.c_str());
            return false;
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

File::File(File&& other) noexcept : fd_(other.fd_), error_(other.error_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        error_ = other.error_;
        other.fd_ = -1;
    }
    return *this;
}

File::~File() { close(); }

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
    fd_ = ::open(path.c_str(), flags, 0666);
    error_ = fd_ < 0 ? errno : 0;
    if (fd_ < 0) return false;
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        error_ = errno;
        close();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close();
        return false;
    }
    if (::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0 ||
        (mode == Mode::writeTruncate && ::ftruncate(fd_, 0) != 0)) {
        error_ = errno;
        close();
        return false;
    }
    if (mode == Mode::read || mode == Mode::readNoLinks) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

namespace {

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
    auto held = std::make_unique<Descriptor>(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (held->get() < 0) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        int next = ::openat(held->get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return nullptr;
        held = std::make_unique<Descriptor>(next);
    }
    return held;
}

// The folder that is trusted and the rest of the path below it: a drive path's mount point, or
// any other path's own folder.
bool splitAtTrustedFolder(const std::string& path, std::string& folder, std::string& relative) {
    if (isDrivePath(path)) {
        std::optional<std::string> mount = mountPointOf(path[0]);
        const std::string native = nativePath(path);
        if (!mount || native.size() < mount->size() || native.compare(0, mount->size(), *mount) != 0) return false;
        folder = *mount;
        relative = native.substr(mount->size());
        return true;
    }
    const std::size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    relative = slash == std::string::npos ? path : path.substr(slash + 1);
    return true;
}

}  // namespace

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
    int fd = ::openat(above->get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(errno);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(EINVAL);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    fd_ = fd;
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

void File::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::int64_t File::read(void* buffer, std::size_t count) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer, count);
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
        ssize_t n = ::copy_file_range(source.fd_, nullptr, fd_, nullptr, count, 0);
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
        ssize_t n = ::write(fd_, bytes + done, count - done);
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
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace vortel::platform
