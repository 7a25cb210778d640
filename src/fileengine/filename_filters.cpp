#include "fileengine/filename_filters.h"

#include <algorithm>
#include <cctype>

#include "fileengine/util.h"
#include "platform/paths.h"

namespace vortel {

bool equalsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool MyFilenameFilterBDF::accept(const DirectoryLister& lister, const std::string& name) const {
    const std::string& path = lister.path();
    bool driveRoot = path.size() == 2 && path[1] == ':';
    if (!driveRoot) return true;
    return name != "Recycled" && name != "RECYCLER" && name != "System Volume Information";
}

bool MyFilenameFilterCF::accept(const DirectoryLister& lister, const std::string& name) const {
    return !util::isFile(platform::joinPath(lister.path(), name));
}

bool MyFilenameFilterCUF::accept(const DirectoryLister& lister, const std::string& name) const {
    const std::string& path = lister.path();
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return true;
    if (!equalsNoCase(path.substr(cut + 1), "Navi")) return true;
    return !equalsNoCase(name, "Maps");
}

}  // namespace vortel
