/*
 * Works out where a package's unpacked files lie, where they belong on the device, and installs
 * them. The row that packageTypeRow gives for a type steers it all: its tree field selects the
 * source, its place field the target, and its check field the pair of folders that
 * packageFolderPair names. installPackage either runs the update's action list or copies source to
 * target with installTree. An empty path means "not there" throughout, and installPackage takes it
 * as nothing to do and returns ok, so isInstallable is the function that tells such a package
 * apart. Packages must be unpacked below the work folder before these functions look for them.
 */
#include "install/package_install.h"

#include "fileengine/filename_filters.h"
#include "fileengine/install_tree.h"
#include "fileengine/tree_walk.h"
#include "install/decompression.h"
#include "install/update_actions.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/path_confinement.h"
#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel::install {
namespace {

using discovery::CheckedTree;
using discovery::InstallPlace;
using discovery::PackageType;
using discovery::UnpackedTree;

// Runs every action even after one has failed, and a later success does not clear copyFailed.
// Copies take their files from the unpacked datac package.
PackageInstallResult runActions(const discovery::UpdateInfo& info, const InstallInputs& in,
                                Progress* progress) {
    const std::string base2 = unpackedFolder(in.workFolder, PackageType::datac);
    PackageInstallResult result = PackageInstallResult::ok;
    for (const discovery::UpdateAction& action : info.actions) {
        bool done = execute(action, in.deviceRoot, base2, in.heldBack, progress);
        // Only a copy carries package files; a failed rename or delete is the list's own business.
        if (!done && action.kind == discovery::ActionKind::copy)
            result = PackageInstallResult::copyFailed;
    }
    return result;
}

// An unpacked tree without a single file installs nothing, yet its install would replace what
// the device holds there (a map package's empty Maps would take the old maps away).
bool holdsAFile(const std::string& folder) {
    std::vector<std::string> files, dirs;
    std::uint64_t bytes = 0;
    collectTree(folder, folder.size(), nullptr, nullptr, files, dirs, bytes);
    return !files.empty();
}

// Turns a missing folder into the empty path that callers test for.
std::string existingFolder(const std::string& folder) {
    return platform::isDirectory(platform::nativePath(folder)) ? folder : std::string();
}

// The voice folder below the device root: the description's path, confined to the device, or
// the program folder when it names none. Empty when the path would leave the device or names
// its root.
std::string voiceFolder(const discovery::UpdateInfo& info, const InstallInputs& in) {
    if (info.path.empty()) return programFolderOf(in);
    std::string path = platform::normaliseSeparators(info.path);
    const std::size_t start = path.find_first_not_of(platform::kPathSeparator);
    if (start == std::string::npos) return {};
    path = path.substr(start);
    while (!path.empty() && path.back() == platform::kPathSeparator) path.pop_back();
    // Checked once the outer separators are gone, because the check is for a relative path:
    // "/Sound/Voices/" is tested as "Sound/Voices".
    if (!platform::isConfinedRelativePath(path)) return {};
    // The leading separator goes back on because callers append this straight to the device root:
    // "E:" and "/Sound/Voices".
    return std::string(1, platform::kPathSeparator) + path;
}

// A voice package may hold its folder by name ("Voices/...") or only what goes into it.
std::string voiceSource(const discovery::UpdateInfo& info, const InstallInputs& in) {
    const std::string folder = voiceFolder(info, in);
    if (folder.empty()) return {};
    const std::string unpacked = existingFolder(unpackedFolder(in.workFolder, PackageType::voice));
    if (unpacked.empty()) return {};
    // For a voice folder "/Sound/Voices" a "Voices" folder in the package becomes the source
    // itself, so its contents do not end up in "Voices/Voices". Without one, the whole unpacked
    // folder is the source.
    std::string named = findDirectoryNamed(unpacked, platform::lastComponent(folder));
    return named.empty() ? unpacked : named;
}

}  // namespace

std::string programFolderOf(const InstallInputs& in) {
    return in.naviFolder.empty() ? std::string(1, platform::kPathSeparator) + "Navi" : in.naviFolder;
}

// "_decompress_" is appended without a separator, so workFolder must end with one. Each package
// type has its subfolder there, named from its wire number.
std::string unpackedFolder(const std::string& workFolder, PackageType type) {
    return platform::joinPath(workFolder + "_decompress_", decompressFolderName(discovery::wireNumber(type)));
}

// False means the type is unknown or is copied by actions, and both strings are left alone. True
// does not promise a source: it is empty when the package lacks the expected folder, so callers
// have to test it.
bool packageFolderPair(const discovery::UpdateInfo& info, const InstallInputs& in, std::string& source,
                       std::string& target) {
    const discovery::PackageTypeRow* row = discovery::packageTypeRow(info.type);
    if (row == nullptr) return false;
    const std::string unpacked = unpackedFolder(in.workFolder, row->type);
    switch (row->check) {
        case CheckedTree::mapsFolder:
            source = findDirectoryNamed(unpacked, platform::lastComponent(in.mapsFolder));
            target = in.deviceRoot + in.mapsFolder;
            return true;
        case CheckedTree::programTree:
            // A package without the navigation folder holds no program to install.
            if (!findDirectoryNamed(unpacked, platform::lastComponent(in.naviFolder)).empty()) {
                // Source is written only when the navigation folder was found. Otherwise it keeps
                // what the caller passed in, so callers must start with an empty string.
                source = installSourceRoot(info, in);
            }
            target = installTargetRoot(info, in);
            return true;
        case CheckedTree::customMaps:
            source = findDirectoryNamed(unpacked, "Maps");
            target = in.deviceRoot + in.mapsFolder;
            return true;
        case CheckedTree::installedTree:
            source = installSourceRoot(info, in);
            target = installTargetRoot(info, in);
            return true;
        case CheckedTree::copiedByActions:
            return false;
    }
    return false;
}

bool isInstallable(const discovery::UpdateInfo& info, const InstallInputs& in) {
    const discovery::PackageTypeRow* row = discovery::packageTypeRow(info.type);
    // With no sources, an unknown type or an action list there is no unpacked tree to judge, so
    // nothing speaks against the package.
    if (info.sources.empty() || row == nullptr || row->place == InstallPlace::byActions) return true;
    std::string source, target;
    packageFolderPair(info, in, source, target);
    // The first two tests look at the folder to be checked and want at least one file in it; the
    // last two look at the roots installPackage will use, which would otherwise skip the package
    // and still return ok. A false from packageFolderPair needs no test of its own, as source then
    // stays empty.
    return !source.empty() && holdsAFile(source) && !installSourceRoot(info, in).empty() &&
           !installTargetRoot(info, in).empty();
}

// Empty when the type is unknown, has no tree, or the folder looked for is not in the unpacked
// package.
std::string installSourceRoot(const discovery::UpdateInfo& info, const InstallInputs& in) {
    const discovery::PackageTypeRow* row = discovery::packageTypeRow(info.type);
    if (row == nullptr) return {};
    const std::string unpacked = unpackedFolder(in.workFolder, row->type);
    switch (row->tree) {
        case UnpackedTree::namedLikeMapsFolder:
            return findDirectoryNamed(unpacked, platform::lastComponent(in.mapsFolder));
        case UnpackedTree::folderNamedMaps:
            return findDirectoryNamed(unpacked, "Maps");
        case UnpackedTree::whole:
            // Returned without looking whether it exists, unlike wholeWhenPresent, which gives an
            // empty path for a missing folder.
            return unpacked;
        case UnpackedTree::wholeWhenPresent:
            return existingFolder(unpacked);
        case UnpackedTree::voice:
            return voiceSource(info, in);
        case UnpackedTree::none:
            return {};
    }
    return {};
}

std::string installTargetRoot(const discovery::UpdateInfo& info, const InstallInputs& in) {
    const discovery::PackageTypeRow* row = discovery::packageTypeRow(info.type);
    if (row == nullptr) return {};
    switch (row->place) {
        case InstallPlace::mapsFolder:
            // An empty maps folder must not be joined: "E:" and "" would name the device root, and
            // installPackage may empty its target before copying.
            return in.mapsFolder.empty() ? std::string() : in.deviceRoot + in.mapsFolder;
        case InstallPlace::deviceRoot:
            return in.deviceRoot;
        case InstallPlace::voiceFolder: {
            const std::string folder = voiceFolder(info, in);
            // The same guard for a voice path that was refused: an empty folder must not turn into
            // the device root.
            return folder.empty() ? std::string() : in.deviceRoot + folder;
        }
        case InstallPlace::byActions:
            return {};
    }
    return {};
}

// The source and target are settled before anything is deleted, so a package without either leaves
// the device as it was.
PackageInstallResult installPackage(const discovery::UpdateInfo& info, const InstallInputs& in,
                                    Progress& progress) {
    const discovery::PackageTypeRow* row = discovery::packageTypeRow(info.type);
    if (row == nullptr) return PackageInstallResult::ok;
    progress.setStatus(translate(row->installingText));
    if (row->place == InstallPlace::byActions) return runActions(info, in, &progress);

    const std::string source = installSourceRoot(info, in);
    const std::string target = installTargetRoot(info, in);
    if (source.empty() || target.empty()) return PackageInstallResult::ok;
    // The planned removal has already emptied it, but for the files in place.
    if (row->emptiesPlaceFirst && in.unchanged == nullptr) emptyDirectory(target);
    InstallCopier job;
    // For types that do not hold back the program, installTree gets null even when the caller
    // supplied a HeldBackProgram.
    HeldBackProgram* heldBack = row->holdsBackProgram ? in.heldBack : nullptr;
    InstallTreeResult copied = installTree(job, source, target, heldBack, &progress, in.unchanged);
    platform::debugPrintf("installTree(%s)=%d\n", target.c_str(), static_cast<int>(copied));
    // Every result other than ok becomes copyFailed; the exact value goes only to the debug output
    // above.
    return copied == InstallTreeResult::ok ? PackageInstallResult::ok
                                           : PackageInstallResult::copyFailed;
}

}  // namespace vortel::install
