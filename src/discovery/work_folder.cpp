#include "discovery/work_folder.h"

#include "fileengine/util.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace vortel::discovery {

// The backup of a device being updated lives here: it must still be there after a power cut.
std::string getWorkFolder() {
    return platform::joinPath(platform::lastingTempFolder(), "_vortel_") + platform::kPathSeparator;
}

bool ensureWorkFolder(const std::string& workFolder) {
    std::string folder = workFolder;
    while (folder.size() > 1 && folder.back() == platform::kPathSeparator) folder.pop_back();
    if (!platform::isDirectory(platform::nativePath(folder))) util::createDirectory(folder);
    return platform::isDirectory(platform::nativePath(folder));
}

std::string asWorkFolder(const std::string& folder) {
    std::string out = folder;
    while (out.size() > 1 && out.back() == platform::kPathSeparator) out.pop_back();
    return out + platform::kPathSeparator;
}

}  // namespace vortel::discovery
