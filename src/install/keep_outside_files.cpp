/*
 * Picks the files of a backup that go back onto a cleared device, copies them, and can set aside
 * those the device cannot take. bringBackOutsideFiles lists the backup, filters it through
 * liesWithin, makes the folders, then copies file by file and returns the paths that failed.
 * hasNoPlaceOnDevice looks at the device for something that blocks a path, and keepFromBackup
 * copies named files to the kept folder. No state is held between calls: the folders are derived
 * from workFolder each time, so the backup must still be there when files are copied.
 */
#include "install/keep_outside_files.h"

#include "fileengine/copy_job.h"
#include "fileengine/filename_filters.h"
#include "fileengine/tree_walk.h"
#include "fileengine/user_data.h"
#include "fileengine/util.h"
#include "platform/ascii_case.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel::install {
namespace {

// Trims separators at both ends, so "/Navi/Maps/" becomes "Navi/Maps" and can be compared with a
// relative path. A path of separators alone, or an empty one, gives an empty string.
std::string withoutLeadingSeparators(const std::string& path) {
    std::string normal = platform::normaliseSeparators(path);
    std::size_t start = normal.find_first_not_of(platform::kPathSeparator);
    if (start == std::string::npos) return {};
    std::size_t end = normal.find_last_not_of(platform::kPathSeparator);
    return normal.substr(start, end - start + 1);
}

bool liesWithinAny(const std::string& relative, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (liesWithin(relative, folder)) return true;
    }
    return false;
}

// A folder that holds one of folders (so it must be there for it to come back).
bool holdsAny(const std::string& relative, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (liesWithin(folder, relative)) return true;
    }
    return false;
}

}  // namespace

bool liesWithin(const std::string& relative, const std::string& folder) {
    const std::string inner = withoutLeadingSeparators(folder);
    // Without this an empty folder would be a prefix of every path, and the whole backup would
    // count as replaced.
    if (inner.empty()) return false;
    const std::string path = withoutLeadingSeparators(relative);
    if (path.size() < inner.size()) return false;
    if (!platform::equalsIgnoringCase(path.substr(0, inner.size()), inner)) return false;
    // The prefix must end at a path boundary: "Navi/a" lies within "Navi", but "Navigation/a" does
    // not, since its fifth character is no separator.
    return path.size() == inner.size() || path[inner.size()] == platform::kPathSeparator;
}

bool hasNoPlaceOnDevice(const std::string& deviceRoot, const std::string& relative) {
    const std::string path = withoutLeadingSeparators(relative);
    if (path.empty() || platform::nativePath(deviceRoot).empty()) return false;
    // Tests each parent in turn: for "Music/Rock/a.mp3" first "Music", then "Music/Rock". A parent
    // that is missing does not count, as it can still be created; only one that exists as
    // something other than a folder blocks the path.
    for (std::size_t end = path.find(platform::kPathSeparator); end != std::string::npos;
         end = path.find(platform::kPathSeparator, end + 1)) {
        const std::string folder =
            platform::nativePath(platform::joinPath(deviceRoot, path.substr(0, end)));
        if (platform::exists(folder) && !platform::isDirectory(folder)) return true;
    }
    return platform::isDirectory(platform::nativePath(platform::joinPath(deviceRoot, path)));
}

bool noneHasAPlaceOnDevice(const std::string& deviceRoot, const std::vector<std::string>& files) {
    // The loop below would answer true for an empty list.
    if (files.empty()) return false;
    for (const std::string& file : files) {
        if (!hasNoPlaceOnDevice(deviceRoot, file)) return false;
    }
    return true;
}

std::string keptFolder(const std::string& workFolder) { return workFolder + "_kept_"; }

bool keepFromBackup(const std::string& workFolder, const std::vector<std::string>& files) {
    const std::string backup = backupFolder(workFolder);
    const std::string kept = keptFolder(workFolder);
    TreeCopier job;
    bool whole = true;
    for (const std::string& file : files) {
        // copyFile stands left of && so that it runs for every file, even after one has failed;
        // swapped, the first failure would skip all later copies.
        whole = copyFile(job, platform::joinPath(backup, file), platform::joinPath(kept, file), nullptr) &&
                whole;
    }
    return whole;
}

OutsideFilesOutcome bringBackOutsideFiles(const std::string& deviceRoot,
                                          const std::string& workFolder,
                                          const std::vector<std::string>& replacedFolders,
                                          Progress& progress,
                                          const std::vector<std::string>& keptFolders) {
    progress.setStatus(translate("Putting your files back on the device..."));
    const std::string backup = backupFolder(workFolder);
    std::vector<std::string> files, dirs;
    std::uint64_t allBytes = 0;
    collectTree(backup, backup.size(), nullptr, nullptr, files, dirs, allBytes);

    // With "/Navi" replaced and "/Navi/Maps" kept, "Music/a.mp3" and "Navi/Maps/x" come back,
    // while "Navi/b" does not.
    const auto comesBack = [&](const std::string& path) {
        return !liesWithinAny(path, replacedFolders) || liesWithinAny(path, keptFolders);
    };
    TreeCopier job;
    for (const std::string& dir : dirs) {
        // A parent of a kept folder is made too: "Navi" itself does not come back, but "Navi/Maps"
        // needs it.
        if (comesBack(dir) || holdsAny(dir, keptFolders)) job.dirList.push_back(dir);
    }
    for (const std::string& file : files) {
        if (!comesBack(file)) continue;
        job.fileList.push_back(file);
        std::uint64_t size = 0;
        // A file whose size cannot be read is still copied; only the progress total lacks its
        // bytes.
        if (util::getFileSize(platform::joinPath(backup, file), size) == FileResult::ok)
            job.totalBytes += size;
    }
    createTreeFolders(job, deviceRoot);
    job.reportStart(&progress);

    OutsideFilesOutcome outcome;
    // Counts the files chosen here, including those that then fail. Files of the system folders
    // are not in it, although their failures join notBroughtBack below.
    outcome.files = job.fileList.size();
    for (const std::string& file : job.fileList) {
        if (!copyFile(job, platform::joinPath(backup, file), platform::joinPath(deviceRoot, file),
                      &progress)) {
            platform::debugPrintf("not brought back: %s\n", file.c_str());
            outcome.notBroughtBack.push_back(file);
        }
        job.reportFileDone(&progress);
    }
    for (std::string& file : putBackSystemFolders(deviceRoot, workFolder, &progress)) {
        platform::debugPrintf("not brought back: %s\n", file.c_str());
        outcome.notBroughtBack.push_back(std::move(file));
    }
    return outcome;
}

}  // namespace vortel::install
