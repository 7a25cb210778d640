// The install's tree copy: an unpacked package merged into a folder on the device, with the
// navigation program's executable held back until every installed file has been checked.
//
// Runs on the install job's worker thread (and for the copy action); one at a time.
#pragma once

#include <string>

#include "fileengine/copy_job.h"

namespace vortel {

enum class InstallTreeResult {
    ok = 0,
    copyFailed = 1,  // a file was not copied whole; the files after it were not copied
};

// Copies the tree under sourceRoot into targetRoot: folders first (a file standing where a
// folder belongs is replaced), then the files in walk order. The file "Navi/<heldBackName>"
// (any case) is not copied: its source path becomes the held-back program file. The first
// file that cannot be copied ends the copy. The job's counters are reset and its lists
// refilled; progress goes out once with (0, total), then after every chunk.
InstallTreeResult installTree(InstallCopier& job, const std::string& sourceRoot, const std::string& targetRoot,
                              const std::string& heldBackName, Progress* progress);

// The program-wide held-back program file: empty when an install step starts, set by
// installTree, read by the final program copy. Thread-safe.
std::string heldBackProgramFile();
void setHeldBackProgramFile(std::string path);

// The final program copy: the held-back file to device root + navigation folder + "/" +
// program file name. False when there is a held-back file and it was not copied whole; true
// when there is none.
bool copyHeldBackProgram(const std::string& deviceRoot, const std::string& naviFolder,
                         const std::string& programFileName);

}  // namespace vortel
