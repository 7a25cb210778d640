#include "fileengine/copy_job.h"

#include "fileengine/util.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace vortel {
namespace {

// isFile is true for a path where nothing stands as well as for a file, so the early return is for
// a folder already there. The result of makeDirectories is not looked at here; if the folder is
// still missing, opening the destination fails and copyFile gives false.
void ensureFolderOf(CopyJob& job, const std::string& destination) {
    std::string folder = platform::parentPath(destination);
    if (folder.empty() || !util::isFile(folder)) return;
    if (job.variant() == CopyVariant::userFiles) {
        platform::debugPrintf("cuf \"%s\" not exists\n", folder.c_str());
    }
    platform::makeDirectories(platform::nativePath(folder));
}

// Remembers an existing destination's attributes and makes it writable.
bool prepareExistingDestination(const std::string& destination, std::uint32_t& attributes) {
    // False means there is nothing to put back later: no destination existed, or its attributes
    // could not be read. Failing to make it writable is only logged, because the open that follows
    // decides whether the copy can go on.
    if (!platform::exists(platform::nativePath(destination))) return false;
    bool known = util::getFileAttribute(destination, attributes);
    if (!known) platform::debugPrintf("Error when getFileAttribute(%s)\n", destination.c_str());
    if (!util::setFileAttributeWritable(destination)) {
        platform::debugPrintf("Error when setFileAttributeWritable(%s)\n", destination.c_str());
    }
    return known;
}

void restoreAttributes(const std::string& destination, std::uint32_t attributes) {
    if (!util::setFileAttribute(destination, attributes)) {
        platform::debugPrintf("Error when setFileAttribute(%s)\n", destination.c_str());
    }
}

// One chunk copied by the kernel, without passing through our buffer; clears inKernel when the
// two file systems cannot do that, before any byte has moved.
std::int64_t copyChunkInKernel(CopyJob& job, platform::File& in, platform::File& out, bool& inKernel) {
    bool unsupported = false;
    std::int64_t n = out.copyFrom(in, job.bufferSize(), unsupported);
    // Only "unsupported" leads to the buffer. Another failure leaves inKernel set, and copyFile
    // then ends the copy instead of trying a second way.
    if (unsupported) inKernel = false;
    return n;
}

// One chunk read into the job's buffer and written out; -1 when the write fell short.
std::int64_t copyChunkThroughBuffer(CopyJob& job, platform::File& in, platform::File& out) {
    std::int64_t n = in.read(job.buffer(), job.bufferSize());
    if (n <= 0) return n;
    std::int64_t w = out.write(job.buffer(), static_cast<std::size_t>(n));
    // The source has already moved past the whole chunk, so going on after a short write would
    // lose the bytes in between.
    if (w != n) {
        platform::debugPrintf("writeSize(%u)!=readSize(%u)\n", static_cast<unsigned>(w), static_cast<unsigned>(n));
        return -1;
    }
    return w;
}

}  // namespace

// The buffer gets its full size here and keeps it; that size is also the chunk length for kernel
// copies.
CopyJob::CopyJob(CopyVariant variant, std::size_t bufferSize) : variant_(variant), buffer_(bufferSize) {}

// Sends the counters as they stand, so they must be reset and the list filled before the call.
void CopyJob::reportStart(Progress* progress) const {
    if (progress == nullptr) return;
    progress->setFiles(doneFiles, fileList.size());
    progress->setBytes(doneBytes, totalBytes);
}

// The count goes up even when progress is null. copyTree calls this for failed files too, so its
// walk over five files ends at 5 of 5 whatever was copied.
void CopyJob::reportFileDone(Progress* progress) {
    ++doneFiles;
    if (progress != nullptr) progress->setFiles(doneFiles, fileList.size());
}

bool copyFile(CopyJob& job, const std::string& source, const std::string& destination,
              Progress* progress) {
    ensureFolderOf(job, destination);
    platform::debugPrintf("\"%s\"\n", source.c_str());
    platform::debugPrintf("\"%s\"\n", destination.c_str());

    // The source is opened first so that an unreadable source never empties the destination.
    platform::File in;
    if (!in.open(platform::nativePath(source), platform::File::Mode::readNoLinks)) {
        platform::debugPrintf("is isn't ok\n");
        return false;
    }
    std::uint32_t attributes = 0;
    // Has to come before the open below, since a read-only file would refuse to be opened for
    // writing.
    bool restore = prepareExistingDestination(destination, attributes);
    platform::File out;
    if (!out.open(platform::nativePath(destination), platform::File::Mode::writeTruncate)) {
        platform::debugPrintf("os isn't ok\n");
        if (restore && job.variant() != CopyVariant::userFiles) restoreAttributes(destination, attributes);
        return false;
    }

    // The length is taken once. A source that grows or shrinks during the copy can end with
    // written different from length, which gives false below.
    const std::uint64_t length = in.size().value_or(0);
    std::uint64_t written = 0;
    bool inKernel = true;  // until the file systems say they cannot copy between themselves
    while (written < length) {
        // The first call may clear inKernel, and the test after it then sends the same chunk
        // through the buffer in the same round. Through the default buffer, 1200000 bytes go as
        // 524288, 524288 and 151424.
        std::int64_t w = inKernel ? copyChunkInKernel(job, in, out, inKernel) : -1;
        if (!inKernel) w = copyChunkThroughBuffer(job, in, out);
        if (w <= 0) break;
        written += static_cast<std::uint64_t>(w);
        // Bytes of a file that fails later stay counted, so the job's total never steps back.
        job.doneBytes += static_cast<std::uint64_t>(w);
        if (progress != nullptr) progress->setBytes(job.doneBytes, job.totalBytes);
    }

    // Also runs when the loop broke off, so a failed copy gets its old attributes back as well.
    if (restore) restoreAttributes(destination, attributes);
    out.close();
    in.close();
    if (written != length) {
        platform::debugPrintf("size(%llu)!=totalSize(%llu)\n", static_cast<unsigned long long>(written),
                              static_cast<unsigned long long>(length));
        return false;
    }
    return true;
}

std::size_t createTreeFolders(const CopyJob& job, const std::string& destinationRoot) {
    // The removal may have taken the root itself; the folders below need it, empty ones most.
    if (!job.dirList.empty() && !platform::isDirectory(platform::nativePath(destinationRoot)))
        platform::makeDirectories(platform::nativePath(destinationRoot));
    for (const std::string& dir : job.dirList) {
        std::string path = platform::joinPath(destinationRoot, dir);
        if (!util::isFile(path)) {
            if (!util::setFileAttributeWritable(path)) {
                platform::debugPrintf("setFileAttributeWritable(%s) fail\n", path.c_str());
            }
            continue;
        }
        if (platform::exists(platform::nativePath(path))) {
            FileResult r = util::deleteFile(path, true);
            platform::debugPrintf("deleteFile(%s)=%d\n", path.c_str(), toInt(r));
        }
        util::createDirectory(path);
    }
    std::size_t missing = 0;
    for (const std::string& dir : job.dirList) {
        const std::string path = platform::joinPath(destinationRoot, dir);
        if (platform::isDirectory(platform::nativePath(path))) continue;
        platform::debugPrintf("folder %s not made\n", path.c_str());
        ++missing;
    }
    return missing;
}

std::size_t copyTree(CopyJob& job, const std::string& sourceRoot, const std::string& destinationRoot,
                     Progress* progress) {
    if (progress != nullptr) progress->setBytes(0, job.totalBytes);
    if (progress != nullptr) progress->setFiles(0, job.fileList.size());
    std::size_t failures = createTreeFolders(job, destinationRoot);
    for (const std::string& file : job.fileList) {
        if (!copyFile(job, platform::joinPath(sourceRoot, file), platform::joinPath(destinationRoot, file),
                      progress)) {
            ++failures;
        }
        job.reportFileDone(progress);
    }
    return failures;
}

}  // namespace vortel
