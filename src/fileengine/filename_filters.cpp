/*
 * Three name tests for folder walks: two judge by the text of the lister's path and the name,
 * MyFilenameFilterCF by a look at the disk.
 */
#include "fileengine/filename_filters.h"

#include <algorithm>
#include <cctype>

#include "fileengine/util.h"
#include "platform/ascii_case.h"
#include "platform/paths.h"

namespace vortel {

bool MyFilenameFilterBDF::accept(const DirectoryLister& lister, const std::string& name) const {
    const std::string& path = lister.path();
    // Only the two-character form counts as a root; "E:/" has three and is treated like any other
    // folder.
    bool driveRoot = path.size() == 2 && path[1] == ':';
    if (!driveRoot) return true;
    return name != "Recycled" && name != "RECYCLER" && name != "System Volume Information";
}

bool MyFilenameFilterCF::accept(const DirectoryLister& lister, const std::string& name) const {
    return !util::isFile(platform::joinPath(lister.path(), name));
}

bool MyFilenameFilterCUF::accept(const DirectoryLister& lister, const std::string& name) const {
    const std::string& path = lister.path();
    // For "E:/Navi" the part after the cut is "Navi", so "maps" is left out. A trailing separator
    // would leave that part empty, so the path must come without one.
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return true;
    if (!platform::equalsIgnoringCase(path.substr(cut + 1), "Navi")) return true;
    return !platform::equalsIgnoringCase(name, "Maps");
}

}  // namespace vortel
