// The planned update: the smallest change that leaves the device exactly as the removal (a
// format, or the navigation folder deleted), the installs and the copy-back would, worked out
// from the backup before the device changes.
//
// A file the update brings that the card already holds byte for byte at that place (the same
// name, letter case included) stays; a file of the removal's scope that the update does not
// bring goes; everything outside the scope stays untouched. The installs then write only what
// is not in place, and the checks read back only what was written: what stayed was read from
// the card by the backup and matched the package's digest. When the plan cannot be sure (the
// pre-actions or a package's own actions could see the difference, a custom map empties a
// folder another package wrote into), the update goes today's way.
//
// Planned on the backup job's worker thread; the removal runs on its own job's thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "discovery/update_info.h"
#include "fileengine/progress.h"
#include "install/package_install.h"

namespace vortel::install {

// Where the removal would act: folders relative to the device root ("/Navi"), and the folders
// inside them that it spares (the maps of an update that brings none).
struct RemovalScope {
    std::vector<std::string> removed;
    std::vector<std::string> spared;
    // A folder removal takes the folder as the drive resolves its name (the exact spelling
    // when there is one); a format takes every spelling of it.
    bool byDriveSpelling = true;
};

struct DeltaPlan {
    bool made = false;  // false: nothing was planned, nothing may be taken from the plan
    // Device paths relative to its root, as the backup spells them: what the removal deletes;
    // the folders deepest first.
    std::vector<std::string> removedFiles;
    std::vector<std::string> removedFolders;
    // The files in place, as the install and the check join them (target root + file): neither
    // writes nor reads them.
    std::unordered_set<std::string> unchanged;
    std::uint64_t writtenBytes = 0;  // what the installs write
    std::uint64_t keptBytes = 0;     // what stays on the card as it is: neither removed nor written over
};

// True when the planned update reaches the same end as the removal and the installs: no
// package has pre-actions or installs through its actions, and no custom map empties a folder
// that an earlier package writes into. The unpacked packages must be there.
bool planReachesSameEnd(const discovery::UpdateInfos& list, const InstallInputs& inputs);

// Plans the update of list from the backup (the card as it is, relative names as spelled on
// it) and the unpacked packages. Files are hashed only where a new file meets a card file of
// the same name and size; a file that cannot be read is written. Status and counts go to
// progress.
DeltaPlan planUpdate(const discovery::UpdateInfos& list, const InstallInputs& inputs, const RemovalScope& scope,
                     const std::string& backup, Progress& progress);

// The planned removal: deletes plan.removedFiles and then plan.removedFolders (only when
// empty). A file in place that is not there any more at its backup's size is struck from
// plan.unchanged, so that the install writes it. False when a file could not be deleted.
bool removeReplacedFiles(const std::string& deviceRoot, DeltaPlan& plan, const std::string& backup,
                         Progress& progress);

}  // namespace vortel::install
