/*
 * Replaces a small file whole by filling a sibling file and renaming it over the old one. The
 * order carries the guarantee: the data is flushed before the rename, so the name never leads to
 * unwritten content, and the folder is flushed last to make the rename itself last.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/descriptor.h"

namespace vortel::platform {
namespace {

bool writeAll(int fd, const std::string& content) {
    std::size_t done = 0;
    // A short write advances done and the rest is sent again; a result of 0 counts as failure,
    // because retrying it could loop for ever.
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFlushed(const std::string& temporary, const std::string& path, const std::string& content,
                  mode_t newFileMode) {
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, newFileMode));
    if (!fd.valid()) return false;
    struct stat old {};
    // fchmod ignores the umask, so an old mode of 0666 stays 0666 even under umask 022.
    if (::stat(path.c_str(), &old) == 0) ::fchmod(fd.get(), old.st_mode & 07777);  // keeps the user's choice
    return writeAll(fd.get(), content) && ::fsync(fd.get()) == 0;
}

// A file system that cannot flush a folder (EINVAL) still got the file itself flushed.
bool flushFolderOf(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent path, which open would reject.
    if (folder.empty()) folder = ".";
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && (::fsync(fd.get()) == 0 || errno == EINVAL);
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& content, mode_t newFileMode) {
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    if (!writeFlushed(temporary, path, content, newFileMode) || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return flushFolderOf(path);
}

}  // namespace vortel::platform
