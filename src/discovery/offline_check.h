// The offline data check: for a local update, reads every package source once and proves it by
// its digest before the install starts, and tells which ones are missing or damaged.
//
// Runs on the calling worker thread, which also reports the progress.
// Reads files, writes nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "discovery/update_info.h"
#include "fileengine/progress.h"

namespace vortel::discovery {

enum class SourceCheck : int {
    verified = 0,  // read whole, and its digest equals the source's hash
    failed = 1,    // missing, unreadable, or a different digest
};

// Reads the source and compares its digest. A "file://" source is read from the local file
// that the install will unpack (the path packageFileName gives); any other address through the
// URL reader. progress, when given, gets (bytes read so far, size) after each piece and
// (size, size) when the file is verified; a file that cannot be opened reports nothing. A local
// file that is a symbolic link, a FIFO or a device (/dev/zero) fails without being read.
SourceCheck checkSource(const UpdateSource& source, Progress* progress);

// Checks every source of every description in list order; progress gets (file number, total)
// as its files before each one, and that file's bytes as checkSource gives them. A failed
// source does not stop the walk. Returns the number of sources that failed; failing, when
// given, receives their uris in order, so that the caller can stop before the install.
std::size_t checkAllSources(const UpdateInfos& list, Progress& progress,
                            std::vector<std::string>* failing = nullptr);

}  // namespace vortel::discovery
