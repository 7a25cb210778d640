// File-system primitives on native paths, mapped onto FileResult.
//
// These are the only places where the file logic meets the OS. Symbolic links are never
// followed for deletion or for telling folders from files: a link is a file.
//
// Nothing on a device is trusted. Every function here reaches its entry the same way: below a
// drive's mount point (a drive path "E:/...", or a native path under the mount point) each
// folder is opened from the one above without following a link, and the entry is then used by
// its folder's descriptor. A link there is never listed, entered, renamed, written or deleted
// through; only the link itself may be deleted. A drive whose root is held (drive_root.h) is
// reached beneath the held descriptor, never through its folder once that folder shows
// something else. On the computer's own folders, only the entry
// itself is never followed (File::Mode::read and listDirectory excepted, as before). An empty
// path names nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/descriptor.h"
#include "platform/file_result.h"

namespace vortel::platform {

// Windows file attribute bits; only read-only, hidden and system can be changed.
inline constexpr std::uint32_t kAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kAttributeHidden = 0x02;
inline constexpr std::uint32_t kAttributeSystem = 0x04;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeArchive = 0x20;

// One folder level (mode 0777 less the umask): ok, pathNotFound, alreadyExists, otherError.
FileResult makeDirectory(const std::string& path);

// Every missing folder of path, parents first. True when path is a folder afterwards.
bool makeDirectories(const std::string& path);

// Moves or renames without replacing anything at `to`: ok, pathNotFound, fileNotFound,
// targetExists, otherError (then osError holds errno). A file moves across volumes by copy
// and delete; a folder does not. A link on a device is not moved (otherError, ELOOP).
FileResult moveNoReplace(const std::string& from, const std::string& to, int& osError);

// Removes one file or link: ok, fileNotFound, accessDenied (also for a folder), otherError.
FileResult removeFile(const std::string& path);

// Size of a regular file opened for reading: ok, inUse, fileCorrupt, failed.
FileResult fileSize(const std::string& path, std::uint64_t& size);

bool isDirectory(const std::string& path);  // an existing folder (not a link to one)
bool isRegularFile(const std::string& path);  // an existing regular file (not a link to one)

// What changes whenever a file's content does: its size and its change time; and the file
// system that holds it.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t size = 0;
    std::int64_t changeSeconds = 0;
    std::int64_t changeNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the entry at path itself (a link is not followed); nullopt when nothing is there.
std::optional<FileStamp> fileStamp(const std::string& path);
bool exists(const std::string& path);       // anything at all, a dangling link included

// Windows-style attributes. A FAT mount answers through its attribute ioctls; elsewhere
// read-only maps to the write bits and hidden and system read as clear and are not stored.
bool readAttributes(const std::string& path, std::uint32_t& attributes);
bool writeAttributes(const std::string& path, std::uint32_t attributes);

// Names in one folder (no "." or ".."), in the order the file system returns them. False
// when the folder cannot be read; names then stays empty.
bool listDirectory(const std::string& path, std::vector<std::string>& names);

// Removes an empty folder; false when it is not empty or cannot be removed.
bool removeEmptyDirectory(const std::string& path);

// Removes path and everything below it; a file or link is simply removed. False (with
// errno in osError) when something could not be removed or nothing was there.
bool removeTree(const std::string& path, int& osError);

// Writes everything cached for the volume holding path to the medium (syncfs), so that the
// user may pull the cable. False when the volume cannot be reached or reports an error.
bool syncVolume(const std::string& path);

// Writes the file's changed pages to the medium and drops its pages from the computer's cache,
// so that the next read of it comes from the medium itself. A link, a pipe or a device is not
// opened. False when the file cannot be opened or the medium reports a write error.
bool dropCachedPages(const std::string& path);

// Drops the file's cached pages that the medium already holds, without writing anything, so
// that the next read of them comes from the medium. A link, a pipe or a device is not opened.
// False when the file cannot be opened.
bool dropCleanCachedPages(const std::string& path);

// An open file: read or written sequentially, closed by the destructor.
class File {
public:
    // readNoLinks refuses a symbolic link: copies never carry a link's target onto a device.
    // writeTruncate never writes through a link either, nor does append, which writes after the
    // end of a file that exists already. Every mode opens regular files only (a pipe, a device or
    // a folder is refused) and never blocks in the open.
    enum class Mode { read, readNoLinks, writeTruncate, append };

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept = default;
    File& operator=(File&& other) noexcept = default;

    bool open(const std::string& path, Mode mode);
    // Opens folder/relative for reading, trusting folder and nothing below it: each folder of
    // relative is opened from the one above without following a link, and the file itself
    // without following a link and without blocking (a FIFO would hang a plain open). Anything
    // but a regular file is refused: a link (lastError ELOOP, or ENOTDIR for a folder), a FIFO,
    // a device or a socket (EINVAL), a ".." component (EPERM).
    bool openRegularBeneath(const std::string& folder, const std::string& relative);
    bool isOpen() const { return fd_.valid(); }
    void close();

    // Bytes read by one read call (fewer than asked is not the end); 0 at the end, -1 on error.
    std::int64_t read(void* buffer, std::size_t count);
    // Bytes written; fewer than count when the medium refused the rest (full disk, I/O error).
    std::int64_t write(const void* buffer, std::size_t count);
    // Copies up to count bytes from source's position inside the kernel. Bytes copied, 0 at the
    // source's end, -1 on error; unsupported when the two files' file systems cannot do it, and
    // then the caller reads and writes instead.
    std::int64_t copyFrom(File& source, std::size_t count, bool& unsupported);
    std::optional<std::uint64_t> size() const;
    int lastError() const { return error_; }

private:
    Descriptor fd_;
    int error_ = 0;
};

// Opens a file that nothing vouches for (one on a device, or a package the user named) with
// File::openRegularBeneath: a drive path below its drive's mount point, any other path below
// its own folder. False for a drive that is not present. On a refusal a debug line names the
// file.
bool openRegularFile(const std::string& path, File& file);

// True when path is a folder reached, as openRegularFile reaches a file, without any symbolic
// link below the trusted folder (a drive's mount point; for a native path, its own folder).
bool isFolderWithoutLinks(const std::string& path);

}  // namespace vortel::platform
