// The verified copy: files copied in fixed-size chunks through one job-wide buffer, each
// chunk checked written in full and the whole length checked arrived.
//
// A job object belongs to one worker thread for its whole life. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fileengine/progress.h"

namespace vortel {

inline constexpr std::size_t kCopyBufferSize = 524288;

// Where the jobs differ: logging of a missing destination folder, and whether the
// attributes of an overwritten destination are put back after a failed open.
enum class CopyVariant {
    tree,       // backup and restore of the device
    install,    // the install and the copy action
    userFiles,  // user files copied back after the install
};

// State shared by every copy job: counters for the whole job, the collected lists and the
// one buffer. Both counters start at zero; the buffer is allocated once per job.
class CopyJob {
public:
    explicit CopyJob(CopyVariant variant, std::size_t bufferSize = kCopyBufferSize);
    CopyJob(const CopyJob&) = delete;
    CopyJob& operator=(const CopyJob&) = delete;

    CopyVariant variant() const { return variant_; }
    std::size_t bufferSize() const { return buffer_.size(); }
    char* buffer() { return buffer_.data(); }

    // Tells progress (when given) that the job starts on its collected files and bytes.
    void reportStart(Progress* progress) const;
    // One file of fileList has been dealt with.
    void reportFileDone(Progress* progress);

    std::uint64_t totalBytes = 0;  // sum of the sizes of the collected files
    std::uint64_t doneBytes = 0;   // bytes written so far in this job
    std::uint64_t doneFiles = 0;   // files of fileList dealt with so far, copied or not
    std::vector<std::string> fileList;
    std::vector<std::string> dirList;

private:
    CopyVariant variant_;
    std::vector<char> buffer_;
};

// Backup and restore of a whole device.
class TreeCopier : public CopyJob {
public:
    TreeCopier() : CopyJob(CopyVariant::tree) {}
};

// Copies the user's own files back after an install; restoreFiles is borrowed from an update
// description (null when there is none).
class UserFileCopier : public CopyJob {
public:
    explicit UserFileCopier(const std::vector<std::string>* restoreFiles = nullptr)
        : CopyJob(CopyVariant::userFiles), restoreFiles(restoreFiles) {}
    const std::vector<std::string>* restoreFiles;
};

// The install job's copy state (its tree copy also serves the copy action).
class InstallCopier : public CopyJob {
public:
    InstallCopier() : CopyJob(CopyVariant::install) {}
};

// Copies source to destination, creating the destination's missing folders. An existing
// destination is made writable, overwritten and given its attributes back; the source's
// attributes and times are never carried over. True only when the destination received the
// source's whole length. A source that cannot be opened (a symbolic link included: a package
// must not carry a file of this computer onto the device) leaves an existing destination
// untouched and gives false. Progress is reported after every chunk for the whole job.
bool copyFile(CopyJob& job, const std::string& source, const std::string& destination,
              Progress* progress);

// Creates the folders of job.dirList under destinationRoot, parents first: an existing folder
// is made writable, a file standing where a folder belongs is deleted. Returns how many of them
// are not folders afterwards (the device refused one, or is full): a tree without them is not
// the tree that was asked for.
std::size_t createTreeFolders(const CopyJob& job, const std::string& destinationRoot);

// Creates every folder of job.dirList under destinationRoot (a file standing in the way is
// deleted), then copies every file of job.fileList from sourceRoot. A failed file does not
// stop the walk. Returns the number of folders not made and files not copied whole.
std::size_t copyTree(CopyJob& job, const std::string& sourceRoot, const std::string& destinationRoot,
                     Progress* progress);

}  // namespace vortel
