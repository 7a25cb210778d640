/*
 * Deletes a folder tree in two walks: the first adds up the file sizes, the second deletes depth
 * first and reports how much is gone. The order matters, because the progress figure is worked out
 * from the finished total. Both walks share one Removal, and only the second decides the result.
 */
#include "install/navigation_removal.h"

#include "fileengine/directory_lister.h"
#include "fileengine/util.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel::install {
namespace {

// total is filled by sizePass before deletePass starts to raise deleted. A null progress makes the
// removal silent.
struct Removal {
    std::uint64_t total = 0;
    std::uint64_t deleted = 0;
    Progress* progress = nullptr;
};

void makeWritableIfReadOnly(const std::string& path) {
    std::uint32_t attributes = 0;
    // When the attributes cannot be read the file is left as it is, and the delete that follows
    // decides. The other attribute bits are kept.
    if (util::getFileAttribute(path, attributes) &&
        (attributes & platform::kAttributeReadOnly) != 0) {
        util::setFileAttribute(path, attributes & ~platform::kAttributeReadOnly);
    }
}

// The listing of folder; false when it cannot be read.
bool list(const std::string& folder, std::vector<std::string>& names) {
    return platform::listDirectory(platform::nativePath(folder), names);
}

void sizePass(const std::string& folder, Removal& removal) {
    std::vector<std::string> names;
    // A folder that cannot be listed is no failure at this point; deletePass lists it again and
    // stops there.
    list(folder, names);
    for (const std::string& name : names) {
        std::string path = platform::joinPath(folder, name);
        if (!util::isFile(path)) {
            sizePass(path, removal);
            continue;
        }
        makeWritableIfReadOnly(path);
        std::uint64_t size = 0;
        if (util::getFileSize(path, size) == FileResult::ok) removal.total += size;
    }
}

bool deletePass(const std::string& folder, Removal& removal) {
    std::vector<std::string> names;
    if (!list(folder, names)) return false;
    for (const std::string& name : names) {
        std::string path = platform::joinPath(folder, name);
        // Whatever isFile denies is walked as a folder, so a link has to count as a file here for
        // its target to stay untouched.
        if (!util::isFile(path)) {
            if (!deletePass(path, removal)) return false;
            continue;
        }
        makeWritableIfReadOnly(path);
        // The size has to be read before the delete, as there is no file to ask afterwards.
        std::uint64_t size = 0;
        util::getFileSize(path, size);
        FileResult r = util::deleteFile(path, false);
        if (r != FileResult::ok) {
            platform::debugPrintf("deleteFile(%s)=%d\n", path.c_str(), toInt(r));
            return false;
        }
        removal.deleted += size;
        // Below 100 bytes, total / 100 would be 0 and the division would fail, so such small trees
        // report no progress.
        if (removal.total >= 100 && removal.progress != nullptr) {
            removal.progress->setBytes(removal.deleted / (removal.total / 100), 100);
        }
    }
    // Comes after the loop because the folder must be empty by then.
    platform::removeEmptyDirectory(platform::nativePath(folder));
    return true;
}

}  // namespace

bool removeTree(const std::string& folder, Progress* progress) {
    const std::string native = platform::nativePath(folder);
    if (!platform::exists(native)) return true;
    // A link standing for the folder is removed itself; its target is not the device's.
    if (!platform::isDirectory(native)) return util::deleteFile(folder, false) == FileResult::ok;
    Removal removal;
    removal.progress = progress;
    sizePass(folder, removal);
    return deletePass(folder, removal);
}

bool removeNavigation(const std::string& folder, Progress& progress) {
    progress.setStatus(translate("Removing the old navigation program..."));
    return removeTree(folder, &progress);
}

}  // namespace vortel::install
