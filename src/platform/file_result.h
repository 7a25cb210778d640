// Result codes of the single-file operations.
#pragma once

#include <cstdint>

namespace vortel {

enum class FileResult : std::int32_t {
    ok = 0,
    pathNotFound = 1,   // a parent folder is missing
    alreadyExists = 2,  // createDirectory: something is there already
    fileNotFound = 3,
    accessDenied = 4,   // also: a folder given where a file was expected
    inUse = 5,          // held open by another process
    fileCorrupt = 6,    // the medium reports the data unreadable
    targetExists = 7,   // moveFile never replaces
    otherError = 8,
    failed = 9,         // failure without a finer code
};

inline int toInt(FileResult r) { return static_cast<int>(r); }

}  // namespace vortel
