// Saving the whole device before an install, copying the user's own files back after it, and
// putting the whole backup back when the installed files failed their check.
//
// The backup folder is workFolder + "_backup_" (workFolder ends with a separator). Each job runs
// on its own worker thread and reports its status text and counts to progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fileengine/progress.h"

namespace vortel {

// The backup folder for a work folder.
std::string backupFolder(const std::string& workFolder);

// Where the backup saves the system folders it leaves out ("RECYCLER", "Recycled", "System
// Volume Information" at the device root) when the device is to be formatted, which would
// remove them: workFolder + "_system_". Each backup replaces it (or removes it when it saves
// none).
std::string systemFoldersCopy(const std::string& workFolder);

// Puts back from systemFoldersCopy every saved system folder that the device root no longer
// holds, under the name it had. Returns the relative paths that did not reach the device whole
// (empty when all did, or when nothing was saved).
std::vector<std::string> putBackSystemFolders(const std::string& deviceRoot, const std::string& workFolder,
                                              Progress* progress);

// Makes every system folder saved in systemFoldersCopy what it was when saved, replacing
// whatever the device holds under its name (in any letter case). Returns the relative paths
// that did not reach the device whole (empty when all did, or when nothing was saved).
std::vector<std::string> restoreSystemFolders(const std::string& deviceRoot, const std::string& workFolder,
                                              Progress* progress);

// The room on the computer that the backup frees when it deletes the previous one before it
// copies: its files rounded up to whole clusters; 0 when there is none.
std::uint64_t oldBackupBytes(const std::string& workFolder);

struct BackupOutcome {
    enum class Result {
        complete = 0,    // every file of the device is in the backup, whole
        incomplete = 1,  // a file could not be copied whole; the device must not be changed
        stopped = 2,     // a stop was requested while waiting for room
        oldBackupKept = 3,  // the previous backup could not be removed whole; nothing was copied
        refused = 4,        // the device holds a link, a pipe or a device file; nothing was copied
    };
    Result result = Result::complete;
    std::string problem;  // for the user (translated): what kept the backup from being whole
    std::uint64_t files = 0;  // files collected on the device
    std::uint64_t bytes = 0;  // their bytes
    std::size_t failedFiles = 0;
};

// Waits (every `pause`) until the computer's drive has room for the device's files, then
// replaces the backup folder with a copy of the whole device except the system folders at its
// root. Only regular files and folders are taken: a link, a pipe or a device file anywhere on
// the device, inside the system folders left out too, stops it before anything is read or
// removed, and the problem names it. A previous backup that cannot be removed whole stops it before anything is copied: its
// stale files would merge into the new one, and a restore would write them onto the device.
// A file that changes while it is copied is copied once more, and fails the backup if it
// changes again. The outcome is complete only when every collected file was copied whole and the bytes
// written add up to the bytes collected. With saveSystemFolders (the device is to be formatted)
// the system folders are saved into systemFoldersCopy as well, and must be whole too. With
// fromMedium each file is read from the medium itself, not from the computer's cache of it: the
// planned update leaves a file in place when its copy matches the package.
BackupOutcome backupDevice(const std::string& deviceRoot, const std::string& workFolder, Progress& progress,
                           std::chrono::milliseconds pause = std::chrono::milliseconds(3000),
                           bool saveSystemFolders = false, bool fromMedium = false);

enum class RestoreResult {
    restored = 0,  // the device holds exactly the backup's tree
    noBackup = 1,  // no backup (or an empty one): the device was left as it is
    incomplete = 2,  // some files of the backup did not reach the device whole
    differs = 3,     // the device, read back, does not hold the backup's tree (install module's proof)
};

// Empties the device root, but for the system folders that the backup leaves out, and writes
// the whole backup back under the backup's own names, letter case included (a case-sensitive
// device may hold "a.mp3" beside "A.MP3"); the system folders saved before a format are made
// again as saved, whatever the format or a cut-off write left of them. A device that is not there is not touched.
RestoreResult restoreDevice(const std::string& deviceRoot, const std::string& workFolder, Progress& progress);

// The user's own files, copied from the backup into the freshly installed device: the files
// of restoreFiles when it names any (paths relative to both roots, found in the backup whatever
// their letter case and written into the device's folders as they are spelled now; one that
// would leave the roots is skipped), else the default POI and hiking files wherever their letter case puts them in the
// backup. Files missing from the backup are skipped. Returns the number of files that were
// there but not copied whole; notCopied, when given, receives their paths relative to the backup.
// The files copyUserFiles puts back: restoreFiles when it names any, else the default POI and
// hiking files (paths relative to the device root).
std::vector<std::string> userFilesOf(const std::vector<std::string>* restoreFiles);

std::size_t copyUserFiles(const std::string& deviceRoot, const std::string& workFolder,
                          const std::vector<std::string>* restoreFiles, Progress* progress,
                          std::vector<std::string>* notCopied = nullptr);

}  // namespace vortel
