// Proving that what was unpacked on the computer arrived on the device: every folder of the
// package exists there and every file has the same SHA-1 on both sides. Runs on the check
// job's worker thread; changes nothing on the device except what a custom data package's
// actions write again.
#pragma once

#include <string>
#include <unordered_set>

#include "discovery/update_info.h"
#include "fileengine/progress.h"
#include "install/package_install.h"

namespace vortel::install {

enum class FileCheckResult {
    passed = 0,
    failed = 1,  // a folder or file is missing or differs: the device must be restored
};

// Compares the tree under source with target: folders must exist, files must have equal SHA-1
// digests, each installed file read back from the medium (flushed, its cached pages dropped). A file named excludedName (any case, any depth) is skipped: the device holds the
// placeholder under that name until the checks are done. The first difference ends it. A file
// whose target path is in unchanged, when given, was left in place by the planned update: the
// backup read it from the card and it matched the package's digest, so it is not read again.
FileCheckResult compareTrees(const std::string& source, const std::string& target, const std::string& excludedName,
                             Progress* progress, const std::unordered_set<std::string>* unchanged = nullptr);

// Proves a restore: the device (but for the system folders at its root that the backup leaves
// out) holds exactly the backup's folders and files, by name, size and SHA-1, each device file
// read from the medium itself. On failure difference names the first thing that differs, in
// the user's words (translated). Changes nothing.
FileCheckResult checkRestoredDevice(const std::string& deviceRoot, const std::string& backup,
                                    std::string& difference);

// Checks one installed package by its type: map (1), program (2) and custom map (4) against
// their unpacked folders (a missing unpacked folder fails: its files did not arrive); custom
// data (6) runs its actions again and compares what each copy action brought; voice (3) and
// custom program (5) have nothing installed and pass.
FileCheckResult checkUpdateFiles(const discovery::UpdateInfo& info, const InstallInputs& inputs,
                                 Progress& progress);

}  // namespace vortel::install
