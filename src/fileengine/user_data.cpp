#include "fileengine/user_data.h"

#include <fmt/printf.h>

#include <optional>
#include <thread>

#include "fileengine/copy_job.h"
#include "fileengine/filename_filters.h"
#include "fileengine/room_message.h"
#include "fileengine/tree_size.h"
#include "fileengine/tree_walk.h"
#include "fileengine/util.h"
#include "platform/ascii_case.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/path_confinement.h"
#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel {
namespace {

const char* const kDefaultUserFiles[] = {"Navi/Save/KSTPOI17.DAT", "Navi/HikeMate/FireHydrant.htb"};
const char* const kSystemFolders[] = {"System Volume Information", "RECYCLER", "Recycled"};

// The system folders at the root of folder, as they are spelled there.
std::vector<std::string> systemFoldersIn(const std::string& folder) {
    std::vector<std::string> names, found;
    platform::listDirectory(platform::nativePath(folder), names);
    for (const std::string& name : names) {
        for (const char* system : kSystemFolders) {
            if (platform::equalsIgnoringCase(name, system) &&
                platform::isDirectory(platform::nativePath(platform::joinPath(folder, name)))) {
                found.push_back(name);
            }
        }
    }
    return found;
}

// Copies the folders named (relative to from) with everything in them into to. Returns the
// relative paths of the files that did not arrive whole.
std::vector<std::string> copyFolders(const std::string& from, const std::string& to,
                                     const std::vector<std::string>& folders, Progress* progress) {
    TreeCopier job;
    for (const std::string& folder : folders) {
        job.dirList.push_back(folder);
        collectTree(platform::joinPath(from, folder), from.size(), nullptr, nullptr, job.fileList, job.dirList,
                    job.totalBytes);
    }
    std::vector<std::string> failed;
    if (folders.empty()) return failed;
    util::createDirectory(to);
    createTreeFolders(job, to);
    for (const std::string& file : job.fileList) {
        if (!copyFile(job, platform::joinPath(from, file), platform::joinPath(to, file), progress)) {
            failed.push_back(file);
        }
    }
    for (const std::string& folder : folders) {
        if (!platform::isDirectory(platform::nativePath(platform::joinPath(to, folder)))) failed.push_back(folder);
    }
    return failed;
}

std::uint64_t systemFoldersBytes(const std::string& deviceRoot) {
    std::uint64_t bytes = 0;
    for (const std::string& name : systemFoldersIn(deviceRoot)) treeSizeOnDisk(platform::joinPath(deviceRoot, name), bytes);
    return bytes;
}

// The drive letter the user knows the work folder by; on this system the folder itself.
std::string driveNameOf(const std::string& workFolder) {
    std::string drive = platform::driveOf(workFolder);
    return drive.empty() ? workFolder : drive.substr(0, 1);
}

// Waits until the work folder's drive can hold the device's files, counting the old backup as
// room since it is deleted before the copy starts. False when told to stop.
bool waitForBackupRoom(const std::string& deviceRoot, const std::string& workFolder, Progress& progress,
                       std::chrono::milliseconds pause, bool saveSystemFolders) {
    for (;;) {
        std::uint64_t needed = saveSystemFolders ? systemFoldersBytes(deviceRoot) : 0;
        treeSizeOnDisk(deviceRoot, needed, "System Volume Information", "RECYCLER", "Recycled");
        const std::uint64_t available = util::getFreeBytes(workFolder) + oldBackupBytes(workFolder);
        if (available >= needed) return true;
        const std::uint64_t missing = needed - available;
        progress.setStatus(notEnoughRoomText(driveNameOf(workFolder), missing));
        if (progress.stopRequested() || progress.waitUnlessStopped(pause)) return false;
    }
}

bool hasFiles(const std::string& folder) {
    std::vector<std::string> files, dirs;
    std::uint64_t bytes = 0;
    collectTree(folder, folder.size(), nullptr, nullptr, files, dirs, bytes);
    return !files.empty() || !dirs.empty();
}

enum class FileSave { whole, failed, changing, vanished };

// Copies one file of the device into the backup and makes sure it did not change meanwhile (a
// copy of a file rewritten while it is read is half old, half new): its size and change time
// must be the same before and after. A changed file is copied once more; if it changes again,
// it is not whole. A file deleted meanwhile is no longer the device's: it is left out of the
// backup. savedBytes grows by the size of a whole copy.
FileSave saveFile(TreeCopier& job, const std::string& source, const std::string& destination,
                  std::uint64_t& savedBytes, Progress* progress, bool fromMedium) {
    const std::string native = platform::nativePath(source);
    if (fromMedium) platform::dropCleanCachedPages(native);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::uint64_t doneBefore = job.doneBytes;
        const std::optional<platform::FileStamp> before = platform::fileStamp(native);
        const bool copied = copyFile(job, source, destination, progress);
        const std::optional<platform::FileStamp> after = platform::fileStamp(native);
        // Gone from a folder that is still on the same file system: deleted, not pulled away.
        const std::optional<platform::FileStamp> folder = platform::fileStamp(platform::parentPath(native));
        if (before && !after && folder && folder->device == before->device) {
            platform::debugPrintf("%s deleted while it was copied\n", source.c_str());
            job.doneBytes = doneBefore;
            util::deleteFile(destination, true);
            return FileSave::vanished;
        }
        if (!copied || !after) return FileSave::failed;
        if (before && *before == *after) {
            savedBytes += after->size;
            return FileSave::whole;
        }
        platform::debugPrintf("%s changed while it was copied\n", source.c_str());
        job.doneBytes = doneBefore;
    }
    return FileSave::changing;
}

// The first collected file that is not a regular file (a link, a pipe, a device, a socket).
std::optional<std::string> firstSpecialFile(const std::string& root, const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        const std::string path = platform::joinPath(root, file);
        if (!platform::isRegularFile(platform::nativePath(path))) return path;
    }
    return std::nullopt;
}

// The files of the system folders that the backup leaves out (relative to the device root),
// and such a name itself when it is no folder: not saved, but looked at all the same, since a
// link or a pipe there is as much a stranger's as anywhere else on the device.
std::vector<std::string> filesLeftOut(const std::string& deviceRoot) {
    std::vector<std::string> files, dirs;
    std::uint64_t bytes = 0;
    for (const char* name : {"System Volume Information", "RECYCLER", "Recycled"}) {
        const std::string path = platform::joinPath(deviceRoot, name);
        const std::string native = platform::nativePath(path);
        if (!platform::exists(native)) continue;
        if (platform::isDirectory(native)) {
            collectTree(path, deviceRoot.size(), nullptr, nullptr, files, dirs, bytes);
        } else {
            files.emplace_back(name);
        }
    }
    return files;
}

// Empties the device root but for the system folders that the backup leaves out: they are
// not in the backup, so deleting them would lose them.
void clearOutsideSystemFolders(const std::string& deviceRoot) {
    MyFilenameFilterBDF systemFoldersLeftOut;
    DirectoryLister lister(deviceRoot);
    const std::vector<std::string> names = lister.listEntries(&systemFoldersLeftOut);
    for (const std::string& name : names) {
        const std::string path = platform::joinPath(deviceRoot, name);
        if (util::isFile(path)) {
            util::deleteFile(path, true);
        } else {
            util::deleteDirectory(path);
        }
    }
}

}  // namespace

std::string backupFolder(const std::string& workFolder) { return workFolder + "_backup_"; }

std::uint64_t oldBackupBytes(const std::string& workFolder) {
    const std::string backup = backupFolder(workFolder);
    std::uint64_t bytes = 0;
    if (platform::isDirectory(platform::nativePath(backup))) treeSizeOnDisk(backup, bytes);
    return bytes;
}

std::string systemFoldersCopy(const std::string& workFolder) { return workFolder + "_system_"; }

std::vector<std::string> putBackSystemFolders(const std::string& deviceRoot, const std::string& workFolder,
                                              Progress* progress) {
    const std::string saved = systemFoldersCopy(workFolder);
    std::vector<std::string> missing;
    for (const std::string& name : systemFoldersIn(saved)) {
        if (!platform::exists(platform::nativePath(platform::joinPath(deviceRoot, name)))) missing.push_back(name);
    }
    // Written into the device's own folder, so that each name keeps the letter case it had.
    const std::string deviceFolder = platform::nativePath(deviceRoot);
    if (missing.empty() || deviceFolder.empty()) return missing;
    return copyFolders(saved, deviceFolder, missing, progress);
}

std::vector<std::string> restoreSystemFolders(const std::string& deviceRoot, const std::string& workFolder,
                                              Progress* progress) {
    const std::string saved = systemFoldersCopy(workFolder);
    const std::vector<std::string> names = systemFoldersIn(saved);
    const std::string deviceFolder = platform::nativePath(deviceRoot);
    if (names.empty() || deviceFolder.empty()) return {};
    // A folder the format took may have been half written back when the run was cut off: only
    // the saved copy says what it held, so whatever stands under its name makes way for it. The
    // copy stays in the work folder until the journal closes, so a cut here loses nothing.
    std::vector<std::string> onDevice;
    platform::listDirectory(deviceFolder, onDevice);
    for (const std::string& name : names) {
        for (const std::string& present : onDevice) {
            if (!platform::equalsIgnoringCase(present, name)) continue;
            const std::string path = platform::joinPath(deviceRoot, present);
            if (util::isFile(path)) {
                util::deleteFile(path, true);
            } else {
                util::deleteDirectory(path);
            }
        }
    }
    return copyFolders(saved, deviceFolder, names, progress);
}

BackupOutcome backupDevice(const std::string& deviceRoot, const std::string& workFolder, Progress& progress,
                           std::chrono::milliseconds pause, bool saveSystemFolders, bool fromMedium) {
    BackupOutcome outcome;
    if (!waitForBackupRoom(deviceRoot, workFolder, progress, pause, saveSystemFolders)) {
        outcome.result = BackupOutcome::Result::stopped;
        return outcome;
    }
    const std::string backup = backupFolder(workFolder);
    TreeCopier job;
    MyFilenameFilterBDF systemFoldersLeftOut;
    collectTree(deviceRoot, deviceRoot.size(), &systemFoldersLeftOut, nullptr, job.fileList, job.dirList,
                job.totalBytes);
    // A pipe would block the copy and a device would be saved as an empty file; neither can
    // be put back as it was, so the device is left as it is.
    std::optional<std::string> special = firstSpecialFile(deviceRoot, job.fileList);
    if (!special) special = firstSpecialFile(deviceRoot, filesLeftOut(deviceRoot));
    if (special) {
        platform::debugPrintf("backup refused %s\n", special->c_str());
        outcome.result = BackupOutcome::Result::refused;
        outcome.problem = fmt::sprintf(
            translate("%s is not a file or a folder (it is a link, a pipe or a device), so it cannot be saved."),
            *special);
        return outcome;
    }
    util::deleteDirectory(backup);
    if (platform::exists(platform::nativePath(backup))) {
        platform::debugPrintf("old backup %s not removed\n", backup.c_str());
        outcome.result = BackupOutcome::Result::oldBackupKept;
        outcome.problem = fmt::sprintf(translate("The previous backup in %s could not be removed."), backup);
        return outcome;
    }
    util::createDirectory(backup);
    job.reportStart(&progress);
    createTreeFolders(job, backup);
    std::uint64_t savedBytes = 0;
    outcome.files = job.fileList.size();
    for (const std::string& file : job.fileList) {
        const std::string source = platform::joinPath(deviceRoot, file);
        switch (saveFile(job, source, platform::joinPath(backup, file), savedBytes, &progress, fromMedium)) {
            case FileSave::whole:
                break;
            case FileSave::vanished:
                --outcome.files;
                break;
            case FileSave::failed:
                ++outcome.failedFiles;
                break;
            case FileSave::changing:
                ++outcome.failedFiles;
                if (outcome.problem.empty()) {
                    outcome.problem = fmt::sprintf(
                        translate("%s changed while it was being saved. Close any program that writes to the "
                                  "device and try again."),
                        source);
                }
                break;
        }
        job.reportFileDone(&progress);
    }
    outcome.bytes = savedBytes;
    // A format removes the system folders that the backup leaves out: without a copy of them a
    // failed update could not put the device back as it was.
    const std::string systemCopy = systemFoldersCopy(workFolder);
    util::deleteDirectory(systemCopy);
    if (platform::exists(platform::nativePath(systemCopy))) {
        ++outcome.failedFiles;
    } else if (saveSystemFolders) {
        outcome.failedFiles += copyFolders(deviceRoot, systemCopy, systemFoldersIn(deviceRoot), &progress).size();
    }
    if (outcome.failedFiles > 0 || job.doneBytes != savedBytes || !platform::isDirectory(backup)) {
        platform::debugPrintf("backup incomplete: %zu of %zu files failed, %llu of %llu bytes\n", outcome.failedFiles,
                              job.fileList.size(), static_cast<unsigned long long>(job.doneBytes),
                              static_cast<unsigned long long>(job.totalBytes));
        outcome.result = BackupOutcome::Result::incomplete;
    }
    return outcome;
}

RestoreResult restoreDevice(const std::string& deviceRoot, const std::string& workFolder, Progress& progress) {
    progress.setStatus(translate("Putting your files back on the device..."));
    const std::string backup = backupFolder(workFolder);
    // Clearing the device without a backup to put back would leave it empty.
    if (!platform::isDirectory(platform::nativePath(backup)) || !hasFiles(backup)) {
        platform::debugPrintf("no backup in %s\n", backup.c_str());
        return RestoreResult::noBackup;
    }
    // The device's own folder, so that each name is written exactly as the backup spells it
    // instead of being matched to an existing name in another letter case.
    const std::string deviceFolder = platform::nativePath(deviceRoot);
    if (deviceFolder.empty() || !platform::isDirectory(deviceFolder)) {
        platform::debugPrintf("no device at %s\n", deviceRoot.c_str());
        return RestoreResult::incomplete;
    }
    // Written by its own path, the device is looked for again before each file: once it is
    // pulled, its emptied mount folder must not receive the rest.
    const std::optional<platform::FileStamp> mounted = platform::fileStamp(deviceFolder);
    auto stillThere = [&] {
        const std::optional<platform::FileStamp> now = platform::fileStamp(platform::nativePath(deviceRoot));
        return mounted && now && now->device == mounted->device;
    };
    TreeCopier job;
    collectTree(backup, backup.size(), nullptr, nullptr, job.fileList, job.dirList, job.totalBytes);
    clearOutsideSystemFolders(deviceRoot);
    job.reportStart(&progress);
    if (!stillThere()) return RestoreResult::incomplete;
    std::size_t failed = createTreeFolders(job, deviceFolder);
    for (const std::string& file : job.fileList) {
        if (!stillThere()) {
            platform::debugPrintf("device %s gone during the restore\n", deviceRoot.c_str());
            return RestoreResult::incomplete;
        }
        if (!copyFile(job, platform::joinPath(backup, file), platform::joinPath(deviceFolder, file), &progress)) {
            ++failed;
        }
        job.reportFileDone(&progress);
    }
    if (!restoreSystemFolders(deviceRoot, workFolder, &progress).empty()) ++failed;
    return failed == 0 && job.doneBytes == job.totalBytes ? RestoreResult::restored : RestoreResult::incomplete;
}

std::vector<std::string> userFilesOf(const std::vector<std::string>* restoreFiles) {
    if (restoreFiles != nullptr && !restoreFiles->empty()) return *restoreFiles;
    return {std::begin(kDefaultUserFiles), std::end(kDefaultUserFiles)};
}

std::size_t copyUserFiles(const std::string& deviceRoot, const std::string& workFolder,
                          const std::vector<std::string>* restoreFiles, Progress* progress,
                          std::vector<std::string>* notCopied) {
    const std::string backup = backupFolder(workFolder);
    UserFileCopier job(restoreFiles != nullptr && !restoreFiles->empty() ? restoreFiles : nullptr);
    MyFilenameFilterCUF mapsLeftOut;
    collectTree(backup, backup.size(), &mapsLeftOut, nullptr, job.fileList, job.dirList, job.totalBytes);

    std::size_t failed = 0;
    auto copyBack = [&](const std::string& relative) {
        std::string source = platform::joinPath(backup, relative);
        if (!platform::exists(platform::nativePath(source)) || !util::isFile(source)) return;
        if (!copyFile(job, source, platform::joinPath(deviceRoot, relative), progress)) {
            ++failed;
            if (notCopied != nullptr) notCopied->push_back(relative);
        }
    };
    if (job.restoreFiles != nullptr) {
        for (const std::string& entry : *job.restoreFiles) {
            if (!platform::isConfinedRelativePath(entry)) {
                platform::debugPrintf("refused restore file %s\n", entry.c_str());
                continue;
            }
            // The list's letter case need not be the backup's: the device ignored it.
            const std::string spelled = findPathNoCase(backup, entry);
            if (!spelled.empty()) copyBack(spelled);
        }
        return failed;
    }
    for (const std::string& file : job.fileList) {
        for (const char* wanted : kDefaultUserFiles) {
            if (platform::equalsIgnoringCase(file, wanted)) copyBack(file);
        }
    }
    return failed;
}

}  // namespace vortel
