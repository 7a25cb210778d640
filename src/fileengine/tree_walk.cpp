/*
 * Collects, searches and empties folder trees through DirectoryLister, joining each listed name to
 * its folder to reach the next level. No state is kept between calls: the recursive walks hand
 * their results on through the caller's references, and a failed size query or deletion does not
 * end a walk.
 */
#include "fileengine/tree_walk.h"

#include <string_view>

#include "fileengine/filename_filters.h"
#include "fileengine/util.h"
#include "platform/ascii_case.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace vortel {

void collectTree(const std::string& current, std::size_t rootLength, const FilenameFilter* filter,
                 const std::string* excludedName, std::vector<std::string>& fileList,
                 std::vector<std::string>& dirList, std::uint64_t& totalBytes) {
    DirectoryLister lister(current);
    // Copy: the recursion below lists other folders while we walk this one.
    const std::vector<std::string> names = lister.listEntries(filter);
    for (const std::string& name : names) {
        std::string path = platform::joinPath(current, name);
        // rootLength stays the same through the recursion: with 4, the path /mnt/Navi/a.dat
        // becomes Navi/a.dat, the added 1 stepping over the separator.
        std::string relative = path.substr(rootLength + 1);
        if (util::isFile(path)) {
            // Tested only for files, so a folder with the excluded name is still listed and
            // walked.
            if (excludedName != nullptr && platform::equalsIgnoringCase(name, *excludedName)) continue;
            std::uint64_t size = 0;
            if (util::getFileSize(path, size) == FileResult::ok) totalBytes += size;
            fileList.push_back(std::move(relative));
        } else {
            // Recorded before descending, so that creating folders in list order finds each parent
            // already made.
            dirList.push_back(std::move(relative));
            collectTree(path, rootLength, filter, excludedName, fileList, dirList, totalBytes);
        }
    }
}

void findDirectory(const std::string& base, const std::string& wantedName,
                   const FilenameFilter& filter, std::string& foundPath, bool& found) {
    DirectoryLister lister(base);
    const std::vector<std::string> names = lister.listEntries(&filter);
    for (const std::string& name : names) {
        std::string path = platform::joinPath(base, name);
        // A name is compared before its subtree is searched, yet an earlier sibling's subtree
        // comes before later names: with A listed before Navi, a match at A/Navi wins over Navi.
        if (platform::equalsIgnoringCase(name, wantedName)) {
            foundPath = path;
            found = true;
            return;
        }
        findDirectory(path, wantedName, filter, foundPath, found);
        // found must come in as false; if it were already true, the search would end after the
        // first branch.
        if (found) return;
    }
}

std::string findDirectoryNamed(const std::string& base, const std::string& wantedName) {
    MyFilenameFilterCF foldersOnly;
    std::string found;
    bool isFound = false;
    findDirectory(base, wantedName, foldersOnly, found, isFound);
    return isFound ? found : std::string{};
}

// relative is followed as given, ".." included, so it must already be confined; copyUserFiles
// checks that before calling.
std::string findPathNoCase(const std::string& root, const std::string& relative) {
    std::string spelled;
    std::string folder = root;
    std::string_view rest = relative;
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("/\\");
        const std::string component(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // Leading, doubled and trailing separators leave empty components: "Navi//Save/" is read
        // as Navi, then Save.
        if (component.empty()) continue;
        std::string match;
        if (platform::exists(platform::nativePath(platform::joinPath(folder, component)))) {
            match = component;
        } else {
            DirectoryLister lister(folder);
            for (const std::string& name : lister.listEntries(nullptr)) {
                // When several names differ only in case and none is exact, the first one listed
                // is taken.
                if (platform::equalsIgnoringCase(name, component)) {
                    match = name;
                    break;
                }
            }
        }
        if (match.empty()) return {};
        folder = platform::joinPath(folder, match);
        spelled = spelled.empty() ? match : platform::joinPath(spelled, match);
    }
    return spelled;
}

void emptyDirectory(const std::string& dir) {
    DirectoryLister lister(dir);
    const std::vector<std::string> names = lister.listEntries(nullptr);
    for (const std::string& name : names) {
        std::string path = platform::joinPath(dir, name);
        if (util::isFile(path)) {
            FileResult r = util::deleteFile(path, true);
            platform::debugPrintf("deleteFile(%s)=%d\n", path.c_str(), toInt(r));
        } else {
            // The contents go first, so that deletions inside the folder get log lines of their
            // own.
            emptyDirectory(path);
            FileResult r = util::deleteDirectory(path);
            platform::debugPrintf("deleteDirectory(%s)=%d\n", path.c_str(), toInt(r));
        }
    }
}

void clearDirectory(const std::string& dir) {
    DirectoryLister lister(dir);
    const std::vector<std::string> names = lister.listEntries(nullptr);
    for (const std::string& name : names) {
        std::string path = platform::joinPath(dir, name);
        if (util::isFile(path)) {
            util::deleteFile(path, true);
        } else {
            // Unlike emptyDirectory, this does not recurse: a folder that still has contents goes
            // straight to deleteDirectory, which has to remove the whole tree.
            util::deleteDirectory(path);
        }
    }
}

}  // namespace vortel
