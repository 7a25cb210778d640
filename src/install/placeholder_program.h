// The placeholder program: a small stand-in put on the device under the navigation program's
// file name before the packages are installed, until the final program copy writes the real
// executable over it. In local-update mode it is copied from beside this tool; otherwise it is
// downloaded.
//
// Runs on the calling thread and blocks it (downloads pause between attempts). Writes into the
// navigation folder of the device. Nothing here throws.
#pragma once

#include <chrono>
#include <string>

#include "discovery/download.h"
#include "discovery/server_settings.h"

namespace vortel::install {

// Copies the placeholder from the folder of the running program into deviceRoot + naviFolder +
// "/" + programFileName (deviceRoot "E:", naviFolder "/Navi" or empty): from the subfolder named
// like toolFolderModel (the device model whose own folder beside this tool may hold the
// placeholder) when it holds the file, else from the tool folder itself.
// A model name that is not a plain folder name ("", ".", "..", or holding a separator) is not
// used as a folder. True when the copy arrived whole; false when neither file exists.
bool copyPlaceholderFromToolFolder(const std::string& deviceRoot, const std::string& naviFolder,
                                   const std::string& programFileName, const std::string& toolFolderModel);

// Downloads servers.placeholderUrl into the same place, creating the navigation folder (one
// level), then each non-empty extra address into that folder under its own name. A program
// file named "Navi.exe" (any case) gets no placeholder and no extra files: false. Otherwise
// true, whether or not the downloads succeeded (the install goes on without them).
bool downloadPlaceholder(const std::string& deviceRoot, const std::string& naviFolder,
                         const std::string& programFileName,
                         const discovery::ServerSettings& servers,
                         std::chrono::milliseconds pause = discovery::kFileDownloadPause);

// Puts the placeholder on the device: downloaded in normal mode; in local-update mode copied
// from beside this tool, downloaded only when no copy is there. The install goes on without a
// placeholder whatever this returns.
bool placePlaceholderProgram(const std::string& deviceRoot, const std::string& naviFolder,
                             const std::string& programFileName, bool localUpdateMode,
                             const std::string& toolFolderModel, const discovery::ServerSettings& servers,
                             std::chrono::milliseconds pause = discovery::kFileDownloadPause);

// Copies the two program support files out of the unpacked program package: "System.bin" to
// the device root and "USBDectect.exe" into the navigation folder. A missing one is only
// logged ("%s not found"). Always true.
bool copyProgramSupportFiles(const std::string& deviceRoot, const std::string& naviFolder,
                             const std::string& workFolder);

}  // namespace vortel::install
