/*
 * Turns relative paths into open descriptors by walking down from the destination folder one
 * component at a time. open must succeed first, since each walk starts from the descriptor it
 * stores in root_. makeFolder, createFile and openFile share parentOf, which makes and enters the
 * folders above the last component, and then differ in how they open that component. error_ is set
 * on failure and not cleared by a later success of these three, so read it only after a call has
 * failed. copyDescriptor stands apart and moves bytes between two descriptors already open.
 */
#include "install/unpack_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file_system.h"

namespace vortel::install {
namespace {

// O_NOFOLLOW guards just the last component of a path, which is why folders are opened one by one.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kFolderMode = 0777;  // less the umask
constexpr mode_t kFileMode = 0666;

std::vector<std::string> componentsOf(const std::string& relative) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t slash = relative.find('/', start);
        if (slash == std::string::npos) slash = relative.size();
        // Empty and "." components are dropped: "a//./b/" gives "a" and "b". A ".." would be kept,
        // so the caller's check has to come first.
        if (slash > start && relative.compare(start, slash - start, ".") != 0)
            parts.push_back(relative.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// The folder name in at, created when missing, opened without following a link.
int enterFolder(int at, const std::string& name) {
    int fd = ::openat(at, name.c_str(), kFolderFlags);
    if (fd < 0 && errno == ENOENT) {
        // EEXIST means something took the name since the first try. The second open decides
        // whether it is a real folder and still refuses a link.
        if (::mkdirat(at, name.c_str(), kFolderMode) != 0 && errno != EEXIST) return -1;
        fd = ::openat(at, name.c_str(), kFolderFlags);
    }
    return fd;
}

}  // namespace

bool UnpackFolder::open(const std::string& destination) {
    if (!platform::makeDirectories(destination)) {
        error_ = errno != 0 ? errno : ENOTDIR;
        return false;
    }
    // The destination itself may be a link, so O_NOFOLLOW is left out here.
    root_.reset(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    error_ = root_.valid() ? 0 : errno;
    return root_.valid();
}

platform::Descriptor UnpackFolder::parentOf(const std::string& relative, std::string& leaf) {
    std::vector<std::string> parts = componentsOf(relative);
    // "", "." and "/" name the root itself and leave no last component to work on.
    if (parts.empty()) {
        error_ = EINVAL;
        return {};
    }
    leaf = parts.back();
    parts.pop_back();
    // A duplicate is walked, because each reset below closes the folder it leaves, and root_ has
    // to stay open.
    platform::Descriptor folder(::dup(root_.get()));
    for (const std::string& part : parts) {
        if (!folder.valid()) break;
        folder.reset(enterFolder(folder.get(), part));
    }
    if (!folder.valid()) error_ = errno;
    return folder;
}

bool UnpackFolder::makeFolder(const std::string& relative) {
    std::string leaf;
    platform::Descriptor parent = parentOf(relative, leaf);
    if (!parent.valid()) return false;
    platform::Descriptor folder(enterFolder(parent.get(), leaf));
    if (!folder.valid()) error_ = errno;
    return folder.valid();
}

platform::Descriptor UnpackFolder::createFile(const std::string& relative) {
    std::string leaf;
    platform::Descriptor parent = parentOf(relative, leaf);
    if (!parent.valid()) return {};
    platform::Descriptor file(
        ::openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (!file.valid()) error_ = errno;
    return file;
}

platform::Descriptor UnpackFolder::openFile(const std::string& relative) {
    std::string leaf;
    platform::Descriptor parent = parentOf(relative, leaf);
    if (!parent.valid()) return {};
    platform::Descriptor file(::openat(parent.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    // A folder also opens read-only, so the type is checked on the open descriptor, where the name
    // can no longer be swapped.
    if (file.valid() && (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        file.reset();
        // Set after reset, whose close could change errno, so that the line below picks up this
        // value.
        errno = EINVAL;
    }
    if (!file.valid()) error_ = errno;
    return file;
}

bool copyDescriptor(int from, int to, std::uint64_t& copied, int& error) {
    std::vector<unsigned char> buffer(1 << 20);
    copied = 0;
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            return false;
        }
        if (got == 0) return true;
        // write may take fewer bytes than offered, so the rest of the block is offered again.
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::write(to, buffer.data() + put, static_cast<std::size_t>(got - put));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write of 0 bytes sets no errno; treating it as a full disk keeps the loop from
                // running forever.
                error = n < 0 ? errno : ENOSPC;
                return false;
            }
            put += n;
        }
        // Counted once a block is written whole: a failure in the third 1 MiB block leaves copied
        // at 2097152.
        copied += static_cast<std::uint64_t>(got);
    }
}

}  // namespace vortel::install
