// Removing the old navigation folder from the device (when the install deletes instead of
// formatting). Runs on the removal job's worker thread.
#pragma once

#include <string>

#include "fileengine/progress.h"

namespace vortel::install {

// Deletes everything below folder, then folder itself, clearing read-only bits on the way.
// Progress goes out as (percent, 100) once the files total at least 100 bytes. Stops at the
// first file or folder that cannot be read or deleted and returns false: what was visited
// before is gone, the rest stays. A folder that is not there is nothing to remove: true.
// No link is ever followed: a link inside, or standing for folder itself, is deleted as a file.
bool removeTree(const std::string& folder, Progress* progress);

// The removal job: status text "Removing the old navigation program...", then removeTree.
bool removeNavigation(const std::string& folder, Progress& progress);

}  // namespace vortel::install
