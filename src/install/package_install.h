// Putting one unpacked package onto the device. Runs on the install job's worker thread.
#pragma once

#include <string>
#include <unordered_set>

#include "discovery/update_info.h"
#include "fileengine/install_tree.h"
#include "fileengine/progress.h"

namespace vortel::install {

struct InstallInputs {
    std::string deviceRoot;       // "E:"
    std::string workFolder;       // ends with a separator
    std::string naviFolder;       // "/Navi"
    std::string mapsFolder;       // "/Navi/Maps"
    std::string programFileName;  // "Kestra.exe" or "Navi.exe"
    // Where the install notes the program file it held back (named programFileName); none: the
    // program file is copied with the rest.
    HeldBackProgram* heldBack = nullptr;
    // The planned update's files in place (see update_delta.h): the install neither writes nor
    // empties around them, the check does not read them. None: today's full install.
    const std::unordered_set<std::string>* unchanged = nullptr;
};

enum class PackageInstallResult {
    ok = 0,          // installed, or nothing to install for this type
    copyFailed = 1,  // a file did not reach the device whole; the rest of the package did not either
};

// Installs info by its type: a map (type 1) or custom map (4) into the device's map folder (a
// custom map empties it first), a program (2) or custom program (5) over the device root with
// the program file held back (noted in inputs.heldBack), a voice (3) into its description's
// folder (the navigation folder when it names none), custom data (6) through the package's
// actions: the rules of its row in discovery/package_type.h. Status text by type; progress per
// chunk.
PackageInstallResult installPackage(const discovery::UpdateInfo& info, const InstallInputs& inputs,
                                    Progress& progress);

// The unpacked tree a package installs from (empty when none is found), and the folder on the
// device it goes to (empty when the package names no usable one).
std::string installSourceRoot(const discovery::UpdateInfo& info, const InstallInputs& inputs);
std::string installTargetRoot(const discovery::UpdateInfo& info, const InstallInputs& inputs);

// True when the unpacked package holds what its install puts on the device and its check
// compares (a folder with at least one file in it), or when it has nothing unpacked to install
// (no source, custom data that its actions install). Asked before the device is changed, so that no unpacked package is left out.
bool isInstallable(const discovery::UpdateInfo& info, const InstallInputs& inputs);

// The program folder on the device: the navigation folder, "/Navi" when the list names none.
std::string programFolderOf(const InstallInputs& inputs);

// The unpacked folder of a package that the free-space check measures and the update file check
// compares, and its counterpart on the device, by its type's check rule: a map (1) or custom map
// (4) its map folder, a program (2) its whole tree over the device root (only when it holds the
// navigation folder), a voice (3) or custom program (5) what the install copies. False for
// custom data and unknown types; source is empty when the unpacked tree lacks the folder.
bool packageFolderPair(const discovery::UpdateInfo& info, const InstallInputs& inputs, std::string& source,
                       std::string& target);

// Where the package type's tree lies unpacked: workFolder + "_decompress_/" + its folder name.
std::string unpackedFolder(const std::string& workFolder, discovery::PackageType type);

}  // namespace vortel::install
