// Removing the old navigation folder from the device (when the install deletes instead of
// formatting). Runs on the removal job's worker thread.
#pragma once

#include <string>
#include <vector>

#include "fileengine/progress.h"

namespace vortel::install {

// Deletes everything below folder, then folder itself, clearing read-only bits on the way.
// Progress goes out as (percent, 100) once the files total at least 100 bytes. Stops at the
// first file or folder that cannot be read or deleted and returns false: what was visited
// before is gone, the rest stays. A folder that is not there is nothing to remove: true.
// No link is ever followed: a link inside, or standing for folder itself, is deleted as a file.
// The folders of spared (paths in folder's form, "E:/Navi/Maps"; any letter case) stay with
// everything in them, and so do the folders that hold them.
bool removeTree(const std::string& folder, Progress* progress, const std::vector<std::string>& spared = {});

// The removal job: status text "Removing the old navigation program...", then removeTree.
bool removeNavigation(const std::string& folder, Progress& progress, const std::vector<std::string>& spared = {});

// True when the removal of programFolder takes mapsFolder with it (both device folders, "/Navi",
// "/Navi/Maps"): the map folder lies inside the program folder and does not hold it. A map
// folder elsewhere is written over by the new maps, never removed.
bool removalTakesMapFolder(const std::string& mapsFolder, const std::string& programFolder);

}  // namespace vortel::install
