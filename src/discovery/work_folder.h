// The tool's work folder on the computer: downloaded packages, their unpacked trees
// ("_decompress_"), the device backup ("_backup_") and the install journal.
//
// It holds a copy of a stranger's device and the packages about to be written to it, so it is
// the user's own: created mode 0700 in the user's state folder, never a folder that another
// user owns or that a symbolic link stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vortel::discovery {

// $XDG_STATE_HOME/vortel/ (default ~/.local/state/vortel/), with its trailing separator (the
// other names are appended to it). Empty when the user has no home folder to put it in.
std::string getWorkFolder();

enum class WorkFolderResult {
    ready = 0,         // a folder of this user's, not a link; usable
    cannotCreate = 1,  // it, or a folder above it, could not be made
    isLink = 2,        // a symbolic link stands where the folder should be: refused
    notAFolder = 3,    // something else stands there: refused
    notOwned = 4,      // the folder belongs to another user: refused
};

enum class MissingParents {
    refuse,  // a folder the user named (vortel-cli --work, --dest): one level is made, as asked
    create,  // the usual work folder: the state folder above it may not be there yet
};

// Creates the folder (mode 0700; with MissingParents::create its missing parents too, each
// 0700) when it is not there, then checks it. A folder that is refused is left as it is and
// nothing is written into it.
WorkFolderResult prepareWorkFolder(const std::string& workFolder,
                                   MissingParents parents = MissingParents::refuse);

// prepareWorkFolder(workFolder, parents) == ready.
bool ensureWorkFolder(const std::string& workFolder, MissingParents parents = MissingParents::refuse);

// What is wrong with a work folder, for the user (translated); empty for ready.
std::string workFolderProblem(WorkFolderResult result, const std::string& workFolder);

// A folder given by the user (vortel-cli --work DIR) in the same form: with one trailing
// separator.
std::string asWorkFolder(const std::string& folder);

// Where earlier versions kept their work folder: "_vortel_" in the lasting temp folder, shared
// by every user. Given only when it is this user's own (owned by them, not a link, writable by
// no one else), so that an install journalled there can still be finished; nullopt otherwise.
std::optional<std::string> ownLegacyWorkFolder();

// Free space below this on the work folder's drive brings the warning at start.
inline constexpr std::uint64_t kWorkFolderWarningMiB = 999;
bool needsWorkSpaceWarning(std::uint64_t freeMiB);

}  // namespace vortel::discovery
