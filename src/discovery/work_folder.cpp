/*
 * Works out where the tool keeps its working files and whether that folder can be used.
 * prepareWorkFolder strips trailing separators from the path, creates the folder if nothing stands
 * there, then judges what is there by its owner; workFolderProblem turns that result into a
 * sentence for the user. The platform checks get the path without a trailing separator, while the
 * functions that give out a folder add one. Nothing is remembered between calls, so each check
 * looks at the disk afresh.
 */
#include "discovery/work_folder.h"

#include <fmt/printf.h>

#include "platform/paths.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "platform/translate.h"

namespace vortel::discovery {
namespace {

// Stops at one character, so with a slash as separator "/a//" becomes "/a" but "/" stays "/"
// instead of turning empty.
std::string withoutTrailingSeparators(std::string folder) {
    while (folder.size() > 1 && folder.back() == platform::kPathSeparator) folder.pop_back();
    return folder;
}

}  // namespace

std::string getWorkFolder() {
    const std::string state = platform::userStateFolder();
    // An empty answer is passed on, and prepareWorkFolder later turns it into cannotCreate rather
    // than making a folder somewhere else.
    if (state.empty()) return {};
    return platform::joinPath(state, "vortel") + platform::kPathSeparator;
}

WorkFolderResult prepareWorkFolder(const std::string& workFolder, MissingParents parents) {
    // POSIX path lookup resolves a symbolic link when a slash follows it, so the separators must
    // go before the owner check can see the link itself.
    const std::string folder = withoutTrailingSeparators(workFolder);
    if (folder.empty()) return WorkFolderResult::cannotCreate;
    // A link is never followed, not even to make the folder it points to.
    if (platform::folderOwner(folder) == platform::FolderOwner::missing &&
        !platform::makePrivateFolder(folder, parents == MissingParents::create)) {
        return WorkFolderResult::cannotCreate;
    }
    // Asked again even after a successful creation, so the result rests on what stands there now
    // and not on what the first check saw.
    switch (platform::folderOwner(folder)) {
        case platform::FolderOwner::self:
            return WorkFolderResult::ready;
        case platform::FolderOwner::missing:
            return WorkFolderResult::cannotCreate;
        case platform::FolderOwner::link:
            return WorkFolderResult::isLink;
        case platform::FolderOwner::notAFolder:
            return WorkFolderResult::notAFolder;
        case platform::FolderOwner::other:
            return WorkFolderResult::notOwned;
    }
    return WorkFolderResult::cannotCreate;
}

bool ensureWorkFolder(const std::string& workFolder, MissingParents parents) {
    return prepareWorkFolder(workFolder, parents) == WorkFolderResult::ready;
}

std::string workFolderProblem(WorkFolderResult result, const std::string& workFolder) {
    const char* text = nullptr;
    switch (result) {
        case WorkFolderResult::ready:
            return {};
        case WorkFolderResult::cannotCreate:
            text = "The work folder %s cannot be created.";
            break;
        case WorkFolderResult::isLink:
            text = "The work folder %s is a symbolic link, so it is not used. Please remove the link.";
            break;
        case WorkFolderResult::notAFolder:
            text = "Where the work folder %s should be there is something that is not a folder, so it is not "
                   "used. Please remove it.";
            break;
        case WorkFolderResult::notOwned:
            text = "The work folder %s belongs to another user, so it is not used. Please remove it.";
            break;
    }
    // The translated text serves as the format, so a translation must keep the single %s for the
    // folder.
    return fmt::sprintf(translate(text), withoutTrailingSeparators(workFolder));
}

// Stripping first gives the same form for "/a", "/a/" and "/a//": all become "/a/".
std::string asWorkFolder(const std::string& folder) {
    return withoutTrailingSeparators(folder) + platform::kPathSeparator;
}

std::optional<std::string> ownLegacyWorkFolder() {
    const std::string folder = platform::joinPath(platform::lastingTempFolder(), "_vortel_");
    // Another user who could write into it could have put the journal or the backup there.
    if (!platform::isWritableOnlyByUser(folder)) return std::nullopt;
    return folder + platform::kPathSeparator;
}

// The limit itself brings no warning: 998 does, 999 does not.
bool needsWorkSpaceWarning(std::uint64_t freeMiB) { return freeMiB < kWorkFolderWarningMiB; }

}  // namespace vortel::discovery
