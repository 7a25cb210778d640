#include "fileengine/install_tree.h"

#include <mutex>

#include "fileengine/filename_filters.h"
#include "fileengine/tree_walk.h"
#include "platform/ascii_case.h"
#include "platform/paths.h"

namespace vortel {
namespace {

struct HeldBack {
    std::mutex mutex;
    std::string path;
};

HeldBack& heldBack() {
    static HeldBack instance;
    return instance;
}

}  // namespace

InstallTreeResult installTree(InstallCopier& job, const std::string& sourceRoot,
                              const std::string& targetRoot, const std::string& heldBackName,
                              Progress* progress) {
    job.totalBytes = 0;
    job.doneBytes = 0;
    job.fileList.clear();
    job.dirList.clear();
    collectTree(sourceRoot, sourceRoot.size(), nullptr, nullptr, job.fileList, job.dirList,
                job.totalBytes);
    job.doneFiles = 0;
    job.reportStart(progress);
    createTreeFolders(job, targetRoot);

    const std::string heldBackRelative = platform::joinPath("Navi", heldBackName);
    for (const std::string& file : job.fileList) {
        std::string source = platform::joinPath(sourceRoot, file);
        if (!heldBackName.empty() &&
            platform::equalsIgnoringCase(platform::normaliseSeparators(file), heldBackRelative)) {
            setHeldBackProgramFile(source);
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

std::string heldBackProgramFile() {
    std::lock_guard lock(heldBack().mutex);
    return heldBack().path;
}

void setHeldBackProgramFile(std::string path) {
    std::lock_guard lock(heldBack().mutex);
    heldBack().path = std::move(path);
}

bool copyHeldBackProgram(const std::string& deviceRoot, const std::string& naviFolder,
                         const std::string& programFileName) {
    std::string source = heldBackProgramFile();
    if (source.empty()) return true;
    InstallCopier job;
    return copyFile(job, source, platform::joinPath(deviceRoot + naviFolder, programFileName), nullptr);
}

}  // namespace vortel
