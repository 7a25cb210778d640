/*
 * Wraps the platform layer so that callers pass device or native paths and get a result back
 * instead of an exception. Most functions first turn the path into its native form and give up
 * when that is empty, so the platform call does not see an empty name. The volume queries differ:
 * they test and pass on the path as it was given. No state is kept between calls.
 */
#include "fileengine/util.h"

#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/volume.h"

namespace vortel::util {
namespace {

// Cleared as one set with & ~, so attribute bits outside these three keep their values when a file
// is made writable.
constexpr std::uint32_t kWritableMask = platform::kAttributeReadOnly | platform::kAttributeHidden |
                                        platform::kAttributeSystem;

// A trailing separator names the folder itself.
std::string withoutTrailingSeparator(const std::string& path) {
    std::string out = path;
    while (out.size() > 1 && (out.back() == '/' || out.back() == '\\')) out.pop_back();
    return out;
}

}  // namespace

FileResult createDirectory(const std::string& path) {
    std::string native = platform::nativePath(path);
    if (native.empty()) return FileResult::pathNotFound;
    return platform::makeDirectory(native);
}

// An unusable source is reported before an unusable target, so when both paths are bad the caller
// gets fileNotFound.
FileResult moveFile(const std::string& from, const std::string& to) {
    std::string nativeFrom = platform::nativePath(from);
    std::string nativeTo = platform::nativePath(to);
    if (nativeFrom.empty()) return FileResult::fileNotFound;
    if (nativeTo.empty()) return FileResult::pathNotFound;
    int osError = 0;
    FileResult result = platform::moveNoReplace(nativeFrom, nativeTo, osError);
    if (result == FileResult::otherError) {
        // Only otherError is logged: the other results already tell the caller what happened,
        // while this one would lose the system's error number.
        platform::debugPrintf("%s(%d) dwErr=%u\n", "util.cpp", 118, static_cast<unsigned>(osError));
    }
    return result;
}

FileResult deleteFile(const std::string& path, bool makeWritable) {
    std::string native = platform::nativePath(path);
    if (native.empty()) return FileResult::fileNotFound;
    std::uint32_t attributes = 0;
    // A failed read of the attributes is not an error here: removeFile is still tried, and its
    // result alone decides what the caller hears.
    if (makeWritable && platform::readAttributes(native, attributes)) {
        platform::writeAttributes(native, attributes & ~kWritableMask);
    }
    return platform::removeFile(native);
}

FileResult deleteDirectory(const std::string& path) {
    std::string native = platform::nativePath(withoutTrailingSeparator(path));
    int osError = 0;
    // The given path is tested as well as its native form, so an empty path cannot start a
    // recursive delete. When removeTree was not reached, osError is still 0 and the log shows 2 in
    // its place.
    if (path.empty() || native.empty() || !platform::removeTree(native, osError)) {
        platform::debugPrintf("SHFO(%d)!=0\n", osError != 0 ? osError : 2);
        return FileResult::failed;
    }
    return FileResult::ok;
}

FileResult getFileSize(const std::string& path, std::uint64_t& size) {
    // Set before the early return, so that a caller who ignores the result reads 0 rather than an
    // old value.
    size = 0;
    std::string native = platform::nativePath(path);
    if (native.empty()) return FileResult::failed;
    return platform::fileSize(native, size);
}

bool isFile(const std::string& path) { return !platform::isDirectory(platform::nativePath(path)); }

std::uint64_t getFreeBytes(const std::string& path) {
    if (path.empty()) return 0;
    platform::VolumeInfo volume;
    return platform::queryVolume(path, volume) ? volume.freeBytes : 0;
}

// The shift divides by 1,048,576 and rounds down: 1,572,864 free bytes count as 1.
std::uint64_t getFreeMegabytes(const std::string& path) { return getFreeBytes(path) >> 20; }

std::uint64_t getTotalMegabytes(const std::string& path) {
    if (path.empty()) return 0;
    platform::VolumeInfo volume;
    return platform::queryVolume(path, volume) ? volume.capacityBytes / 1024 / 1024 : 0;
}

bool getFileAttribute(const std::string& path, std::uint32_t& attributes) {
    std::string native = platform::nativePath(path);
    return !native.empty() && platform::readAttributes(native, attributes);
}

bool setFileAttributeWritable(const std::string& path) {
    std::string native = platform::nativePath(path);
    std::uint32_t attributes = 0;
    // The present attributes must be read first, because the write replaces the whole set; without
    // them the other bits would be lost.
    if (native.empty() || !platform::readAttributes(native, attributes)) return false;
    return platform::writeAttributes(native, attributes & ~kWritableMask);
}

bool setFileAttribute(const std::string& path, std::uint32_t attributes) {
    std::string native = platform::nativePath(path);
    return !native.empty() && platform::writeAttributes(native, attributes);
}

void getModulePath(std::string& path) {
    if (std::string program = platform::programPath(); !program.empty()) path = program;
}

}  // namespace vortel::util
