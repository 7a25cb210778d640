// The install's tree copy: an unpacked package merged into a folder on the device, with the
// navigation program's executable held back until every installed file has been checked.
//
// Runs on the install job's worker thread (and for the copy action); one at a time. The held-back
// program is written by the install job and read by the chain once the job has ended.
#pragma once

#include <string>
#include <unordered_set>

#include "fileengine/copy_job.h"

namespace vortel {

enum class InstallTreeResult {
    ok = 0,
    copyFailed = 1,  // a file was not copied whole; the files after it were not copied
};

// The navigation program's executable during one install: the tree copies leave it out and
// note where its unpacked copy lies, and the final program copy puts it in place once every
// installed file passed its check. The install chain's context holds the one of its install.
struct HeldBackProgram {
    std::string name;  // the program file name, looked for as "Navi/<name>" in any case
    std::string file;  // the unpacked file a copy left out; empty until one did
};

// Copies the tree under sourceRoot into targetRoot: folders first (a file standing where a
// folder belongs is replaced), then the files in walk order. With heldBack given (and its name
// not empty), the file "Navi/<name>" (any case) is not copied: its source path goes into
// heldBack->file. The first file that cannot be copied ends the copy. The job's counters are
// reset and its lists refilled; progress goes out once with (0, total), then after every chunk.
// A file whose target path (targetRoot joined with its relative path) is in unchanged, when
// given, is already on the device as the package has it: it is neither written nor counted.
InstallTreeResult installTree(InstallCopier& job, const std::string& sourceRoot, const std::string& targetRoot,
                              HeldBackProgram* heldBack, Progress* progress,
                              const std::unordered_set<std::string>* unchanged = nullptr);

// The final program copy: the held-back file to device root + navigation folder + "/" + its
// name. False when there is a held-back file and it was not copied whole; true when there is
// none.
bool copyHeldBackProgram(const HeldBackProgram& heldBack, const std::string& deviceRoot,
                         const std::string& naviFolder);

}  // namespace vortel
