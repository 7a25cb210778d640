#include "fileengine/install_tree.h"

#include <algorithm>

#include "fileengine/filename_filters.h"
#include "fileengine/tree_walk.h"
#include "fileengine/util.h"
#include "platform/ascii_case.h"
#include "platform/paths.h"

namespace vortel {
namespace {

void leaveOutUnchanged(InstallCopier& job, const std::string& targetRoot,
                       const std::unordered_set<std::string>& unchanged) {
    std::vector<std::string> written;
    for (std::string& file : job.fileList) {
        const std::string target = platform::joinPath(targetRoot, file);
        if (unchanged.count(target) == 0) {
            written.push_back(std::move(file));
            continue;
        }
        std::uint64_t size = 0;
        if (util::getFileSize(target, size) == FileResult::ok) job.totalBytes -= std::min(size, job.totalBytes);
    }
    job.fileList = std::move(written);
}

}  // namespace

InstallTreeResult installTree(InstallCopier& job, const std::string& sourceRoot,
                              const std::string& targetRoot, HeldBackProgram* heldBack,
                              Progress* progress, const std::unordered_set<std::string>* unchanged) {
    job.totalBytes = 0;
    job.doneBytes = 0;
    job.fileList.clear();
    job.dirList.clear();
    collectTree(sourceRoot, sourceRoot.size(), nullptr, nullptr, job.fileList, job.dirList,
                job.totalBytes);
    if (unchanged != nullptr) leaveOutUnchanged(job, targetRoot, *unchanged);
    job.doneFiles = 0;
    job.reportStart(progress);
    // A package's folder the device did not take is as missing as a file it did not take; the
    // check after the install looks at files only, so it is caught here.
    if (createTreeFolders(job, targetRoot) != 0) return InstallTreeResult::copyFailed;

    const bool holdsBack = heldBack != nullptr && !heldBack->name.empty();
    const std::string heldBackRelative = holdsBack ? platform::joinPath("Navi", heldBack->name) : std::string();
    for (const std::string& file : job.fileList) {
        std::string source = platform::joinPath(sourceRoot, file);
        if (holdsBack && platform::equalsIgnoringCase(platform::normaliseSeparators(file), heldBackRelative)) {
            heldBack->file = source;
            job.reportFileDone(progress);
            continue;
        }
        if (!copyFile(job, source, platform::joinPath(targetRoot, file), progress)) {
            return InstallTreeResult::copyFailed;
        }
        job.reportFileDone(progress);
    }
    return InstallTreeResult::ok;
}

bool copyHeldBackProgram(const HeldBackProgram& heldBack, const std::string& deviceRoot,
                         const std::string& naviFolder) {
    if (heldBack.file.empty()) return true;
    // A job of its own and a null progress keep this copy out of the install's counters.
    InstallCopier job;
    return copyFile(job, heldBack.file, platform::joinPath(deviceRoot + naviFolder, heldBack.name), nullptr);
}

}  // namespace vortel
