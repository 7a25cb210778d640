#include "install/placeholder_program.h"

#include <algorithm>
#include <cctype>

#include "fileengine/copy_job.h"
#include "fileengine/filename_filters.h"
#include "fileengine/tree_walk.h"
#include "fileengine/util.h"
#include "install/package_install.h"
#include "platform/ascii_case.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace vortel::install {
namespace {

// The model name comes from the control file: it may name a folder, never a way out of one.
bool isPlainName(const std::string& name) {
    // The two dot names hold no separator, so the character search would let them through: ".."
    // joined to the tool folder would name its parent.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos;
}

bool isExistingFile(const std::string& path) {
    std::string native = platform::nativePath(path);
    return platform::exists(native) && !platform::isDirectory(native);
}

// Only the path in the model folder is checked for existence; the fallback path comes back
// untested, so the caller checks the result before copying.
std::string placeholderSource(const std::string& toolFolder, const std::string& programFileName,
                              const std::string& model) {
    if (isPlainName(model)) {
        std::string inModelFolder =
            platform::joinPath(platform::joinPath(toolFolder, model), programFileName);
        if (isExistingFile(inModelFolder)) return inModelFolder;
    }
    return platform::joinPath(toolFolder, programFileName);
}

}  // namespace

bool copyPlaceholderFromToolFolder(const std::string& deviceRoot, const std::string& naviFolder,
                                   const std::string& programFileName, const std::string& toolFolderModel) {
    std::string program;
    util::getModulePath(program);
    if (program.empty()) return false;
    const std::string source = placeholderSource(platform::parentPath(program), programFileName, toolFolderModel);
    if (!isExistingFile(source)) {
        platform::debugPrintf("%s not found\n", source.c_str());
        return false;
    }
    InstallCopier job;
    return copyFile(job, source, platform::joinPath(deviceRoot + naviFolder, programFileName),
                    nullptr);
}

bool downloadPlaceholder(const std::string& deviceRoot, const std::string& naviFolder,
                         const std::string& programFileName,
                         const discovery::ServerSettings& servers,
                         std::chrono::milliseconds pause) {
    // Tested before the folder is created, so for this name the device is left untouched.
    if (platform::equalsIgnoringCase(programFileName, "Navi.exe")) return false;
    const std::string folder = deviceRoot + naviFolder;
    util::createDirectory(folder);
    // The result is dropped, so a failed download still leads on to the extra files. Here the
    // target is a full file path; the extra downloads below pass the folder instead.
    discovery::downloadToFile(platform::joinPath(folder, programFileName), servers.placeholderUrl,
                              false, pause);
    for (const std::string& extra : {servers.placeholderExtraUrl1, servers.placeholderExtraUrl2}) {
        if (!extra.empty()) discovery::downloadToFile(folder, extra, true, pause);
    }
    return true;
}

bool placePlaceholderProgram(const std::string& deviceRoot, const std::string& naviFolder,
                             const std::string& programFileName, bool localUpdateMode,
                             const std::string& toolFolderModel, const discovery::ServerSettings& servers,
                             std::chrono::milliseconds pause) {
    if (localUpdateMode && copyPlaceholderFromToolFolder(deviceRoot, naviFolder, programFileName, toolFolderModel)) {
        return true;
    }
    return downloadPlaceholder(deviceRoot, naviFolder, programFileName, servers, pause);
}

bool copyProgramSupportFiles(const std::string& deviceRoot, const std::string& naviFolder,
                             const std::string& workFolder) {
    const std::string program = unpackedFolder(workFolder, discovery::PackageType::prog);
    // Each pair holds the path inside the package and the full path on the device. The target
    // keeps this fixed spelling whatever case the package uses.
    const std::pair<std::string, std::string> files[] = {
        {"System.bin", platform::joinPath(deviceRoot, "System.bin")},
        {platform::joinPath(naviFolder, "USBDectect.exe"), platform::joinPath(deviceRoot + naviFolder, "USBDectect.exe")},
    };
    for (const auto& [relative, target] : files) {
        // A package spells its names as its maker wrote them ("SYSTEM.BIN"); the device does
        // not tell case apart.
        const std::string spelled = findPathNoCase(program, relative);
        const std::string source = spelled.empty() ? std::string() : platform::joinPath(program, spelled);
        if (source.empty() || platform::isDirectory(source)) {
            platform::debugPrintf("%s not found\n", (program + platform::normaliseSeparators("/" + relative)).c_str());
            continue;
        }
        InstallCopier job;
        // A failed copy neither stops the loop nor changes the return value.
        copyFile(job, source, target, nullptr);
    }
    return true;
}

}  // namespace vortel::install
