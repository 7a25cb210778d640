/*
 * Deletes a folder tree from the device while leaving spared folders in place. removeTree deals
 * with a missing folder, a link and a spared root itself, then walks the tree twice: sizePass adds
 * up the bytes, and deletePass deletes and reports progress against that sum. Both passes share
 * one Removal and skip the same spared folders, so the sum covers what is to be deleted.
 * removalTakesMapFolder touches no device and only compares paths.
 */
#include "install/navigation_removal.h"

#include "fileengine/directory_lister.h"
#include "fileengine/util.h"
#include "install/keep_outside_files.h"
#include "platform/ascii_case.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/path_confinement.h"
#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel::install {
namespace {

// State of one removeTree call, handed through both recursions. spared must be set before spares
// is called, as it is dereferenced unchecked; progress may stay null. It points at the caller's
// list and must not outlive it.
struct Removal {
    std::uint64_t total = 0;
    std::uint64_t deleted = 0;
    Progress* progress = nullptr;
    const std::vector<std::string>* spared = nullptr;

    // Compares whole paths, not prefixes: the passes never enter a spared folder, so nothing below
    // one is ever asked about.
    bool spares(const std::string& path) const {
        const std::string normal = platform::normaliseSeparators(path);
        for (const std::string& folder : *spared) {
            if (platform::equalsIgnoringCase(normal, platform::normaliseSeparators(folder))) return true;
        }
        return false;
    }
};

void makeWritableIfReadOnly(const std::string& path) {
    std::uint32_t attributes = 0;
    if (util::getFileAttribute(path, attributes) &&
        (attributes & platform::kAttributeReadOnly) != 0) {
        util::setFileAttribute(path, attributes & ~platform::kAttributeReadOnly);
    }
}

// The listing of folder; false when it cannot be read.
bool list(const std::string& folder, std::vector<std::string>& names) {
    return platform::listDirectory(platform::nativePath(folder), names);
}

// An unreadable folder is passed over here and merely lowers the total; deletePass meets it again
// and reports the failure.
void sizePass(const std::string& folder, Removal& removal) {
    std::vector<std::string> names;
    list(folder, names);
    for (const std::string& name : names) {
        std::string path = platform::joinPath(folder, name);
        // Whatever is not a file is entered as a folder, so links stay unfollowed only as long as
        // util::isFile answers true for them.
        if (!util::isFile(path)) {
            if (!removal.spares(path)) sizePass(path, removal);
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
        if (!util::isFile(path)) {
            // A failure below ends the whole walk, as each level returns false at once.
            if (!removal.spares(path) && !deletePass(path, removal)) return false;
            continue;
        }
        makeWritableIfReadOnly(path);
        std::uint64_t size = 0;
        // The size has to be read before the file is gone; if that fails it counts as 0.
        util::getFileSize(path, size);
        FileResult r = util::deleteFile(path, false);
        if (r != FileResult::ok) {
            platform::debugPrintf("deleteFile(%s)=%d\n", path.c_str(), toInt(r));
            return false;
        }
        removal.deleted += size;
        // Below 100 bytes total / 100 is 0 and could not be a divisor, so a tree of 99 bytes
        // reports nothing.
        if (removal.total >= 100 && removal.progress != nullptr) {
            removal.progress->setBytes(removal.deleted / (removal.total / 100), 100);
        }
    }
    // A folder that holds a spared one is not empty: it stays.
    platform::removeEmptyDirectory(platform::nativePath(folder));
    return true;
}

}  // namespace

bool removeTree(const std::string& folder, Progress* progress, const std::vector<std::string>& spared) {
    const std::string native = platform::nativePath(folder);
    if (!platform::exists(native)) return true;
    // A link standing for the folder is removed itself; its target is not the device's.
    if (!platform::isDirectory(native)) return util::deleteFile(folder, false) == FileResult::ok;
    Removal removal;
    removal.progress = progress;
    removal.spared = &spared;
    if (removal.spares(folder)) return true;
    // Must run first, since deletePass divides by the total gathered here.
    sizePass(folder, removal);
    return deletePass(folder, removal);
}

bool removeNavigation(const std::string& folder, Progress& progress, const std::vector<std::string>& spared) {
    progress.setStatus(translate("Removing the old navigation program..."));
    return removeTree(folder, &progress, spared);
}

bool removalTakesMapFolder(const std::string& mapsFolder, const std::string& programFolder) {
    std::string maps = platform::normaliseSeparators(mapsFolder);
    // For a path of separators alone the search returns npos and erase clears the whole string,
    // which then fails the empty test below.
    maps.erase(0, maps.find_first_not_of(platform::kPathSeparator));
    while (!maps.empty() && maps.back() == platform::kPathSeparator) maps.pop_back();
    // The second liesWithin rules out equal folders: with "/Navi" for both, each lies within the
    // other and the answer is false.
    return !maps.empty() && platform::isConfinedRelativePath(maps) && liesWithin(maps, programFolder) &&
           !liesWithin(programFolder, maps);
}

}  // namespace vortel::install
