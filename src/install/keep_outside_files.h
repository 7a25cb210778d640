// Bringing the user's files back after the device was formatted (or emptied): a format clears
// the whole volume, but only the folders that the update replaces are meant to go. Everything
// else the backup holds (music, photos, the user's own folders) goes back onto the device
// before the packages are installed, so that the device then stands as after a plain removal
// of those folders, and the install overwrites what a package puts at the same path.
//
// A user file that has no place on the device any more is kept in a folder of the work folder
// that no later backup replaces.
//
// Runs on the install chain's worker thread. Reads the backup, writes the device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fileengine/progress.h"

namespace vortel::install {

// True when relative (a path below the device root, "Music/a.mp3") is folder or lies below it.
// folder is a device folder ("/Navi", "/Navi/Maps"); both are compared ignoring letter case,
// as on the device. An empty folder (or the root) holds nothing here.
bool liesWithin(const std::string& relative, const std::string& folder);

struct OutsideFilesOutcome {
    std::uint64_t files = 0;                  // files the backup holds outside the replaced folders
    std::vector<std::string> notBroughtBack;  // relative paths that did not reach the device whole
};

// Copies every file and folder of the backup of workFolder that lies outside replacedFolders,
// or inside one of keptFolders (folders within them that the update does not replace, such as
// the maps of an update without a map package), back to deviceRoot ("E:"), creating folders as
// needed and overwriting what is there. The system folders that the backup left out come back
// too, when they were saved for the format (see user_data.h). A file that fails does not stop
// the others; it stays in the backup and is named in the outcome.
OutsideFilesOutcome bringBackOutsideFiles(const std::string& deviceRoot,
                                          const std::string& workFolder,
                                          const std::vector<std::string>& replacedFolders,
                                          Progress& progress,
                                          const std::vector<std::string>& keptFolders = {});

// True when relative (a path below deviceRoot) cannot hold a file however often it is tried:
// one of its folders is a file on the device, or the path itself is a folder. A full or
// vanished device is not such a case.
bool hasNoPlaceOnDevice(const std::string& deviceRoot, const std::string& relative);

// True when every one of files has no place on the device (and there is at least one).
bool noneHasAPlaceOnDevice(const std::string& deviceRoot, const std::vector<std::string>& files);

// The folder of workFolder (which ends with a separator) that keeps such files: "_kept_".
std::string keptFolder(const std::string& workFolder);

// Copies files (paths relative to the backup) from the backup into the kept folder under the
// same relative paths, replacing what is there. True when every one arrived whole.
bool keepFromBackup(const std::string& workFolder, const std::vector<std::string>& files);

}  // namespace vortel::install
