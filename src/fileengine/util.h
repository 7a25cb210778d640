// Single-file and disk helpers.
//
// Paths are device paths ("E:/Navi/x") or native paths; see platform/paths.h. None of these
// throws or stops a job: failures come back as FileResult or false. Reentrant; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_result.h"
#include "platform/file_system.h"

namespace vortel::util {

// One folder level; the parent must exist. ok, pathNotFound, alreadyExists, otherError.
FileResult createDirectory(const std::string& path);

// Moves or renames a file or folder (a folder only within one drive), never replacing an
// existing target. ok, pathNotFound, fileNotFound, targetExists, otherError (logged).
FileResult moveFile(const std::string& from, const std::string& to);

// Deletes one file, first clearing read-only, hidden and system when makeWritable.
// ok, fileNotFound, accessDenied (also for a folder), otherError.
FileResult deleteFile(const std::string& path, bool makeWritable);

// Deletes path and everything below it (a plain file is simply deleted). ok or failed,
// logged as "SHFO(%d)!=0".
FileResult deleteDirectory(const std::string& path);

// Size of a file; size is 0 unless ok. ok, inUse, fileCorrupt, failed.
FileResult getFileSize(const std::string& path, std::uint64_t& size);

// True when path is not an existing folder (nothing there counts as a file).
bool isFile(const std::string& path);

// Free bytes of the whole volume holding path (not a quota); 0 for an empty path or failure.
std::uint64_t getFreeBytes(const std::string& path);
std::uint64_t getFreeMegabytes(const std::string& path);
// Capacity of that volume in MiB; 0 on failure.
std::uint64_t getTotalMegabytes(const std::string& path);

bool getFileAttribute(const std::string& path, std::uint32_t& attributes);  // out untouched on failure
bool setFileAttributeWritable(const std::string& path);  // clears read-only, hidden and system
bool setFileAttribute(const std::string& path, std::uint32_t attributes);

// Full path of the running program; path untouched on failure.
void getModulePath(std::string& path);

}  // namespace vortel::util
