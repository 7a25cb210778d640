#include "install/package_install.h"

#include "fileengine/filename_filters.h"
#include "fileengine/install_tree.h"
#include "fileengine/tree_walk.h"
#include "install/decompression.h"
#include "install/update_actions.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel::install {
namespace {

using discovery::PackageType;

const char* statusText(std::int32_t type) {
    switch (type) {
        case PackageType::map:
        case PackageType::mapc:
            return "Install map data...";
        case PackageType::prog:
        case PackageType::progc:
            return "Install program...";
        case PackageType::voice:
        case PackageType::datac:
            return "Install data...";
        default:
            return nullptr;
    }
}

PackageInstallResult runActions(const discovery::UpdateInfo& info, const InstallInputs& in,
                                ProgressCallback progress, void* context) {
    const std::string base2 = unpackedFolder(in.workFolder, PackageType::datac);
    PackageInstallResult result = PackageInstallResult::ok;
    for (const discovery::UpdateAction& action : info.actions) {
        bool done = execute(action, in.deviceRoot, base2, in.programFileName, progress, context);
        // Only a copy carries package files; a failed rename or delete is the list's own business.
        if (!done && action.kind == discovery::ActionKind::copy)
            result = PackageInstallResult::copyFailed;
    }
    return result;
}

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
    if (!platform::isConfinedRelativePath(path)) return {};
    return std::string(1, platform::kPathSeparator) + path;
}

// A voice package may hold its folder by name ("Voices/...") or only what goes into it.
std::string voiceSource(const discovery::UpdateInfo& info, const InstallInputs& in) {
    const std::string folder = voiceFolder(info, in);
    if (folder.empty()) return {};
    const std::string unpacked = existingFolder(unpackedFolder(in.workFolder, PackageType::voice));
    if (unpacked.empty()) return {};
    std::string named = findDirectoryNamed(unpacked, platform::lastComponent(folder));
    return named.empty() ? unpacked : named;
}

}  // namespace

std::string programFolderOf(const InstallInputs& in) {
    return in.naviFolder.empty() ? std::string(1, platform::kPathSeparator) + "Navi" : in.naviFolder;
}

std::string unpackedFolder(const std::string& workFolder, std::int32_t type) {
    return platform::joinPath(workFolder + "_decompress_", decompressFolderName(type));
}

bool packageFolderPair(std::int32_t type, const InstallInputs& in, std::string& source,
                       std::string& target) {
    switch (type) {
        case PackageType::map:
            source = findDirectoryNamed(unpackedFolder(in.workFolder, PackageType::map),
                                        platform::lastComponent(in.mapsFolder));
            target = in.deviceRoot + in.mapsFolder;
            return true;
        case PackageType::prog:
            source = findDirectoryNamed(unpackedFolder(in.workFolder, PackageType::prog),
                                        platform::lastComponent(in.naviFolder));
            target = in.deviceRoot + in.naviFolder;
            return true;
        case PackageType::mapc:
            source = findDirectoryNamed(unpackedFolder(in.workFolder, PackageType::mapc), "Maps");
            target = in.deviceRoot + in.mapsFolder;
            return true;
        default:
            return false;
    }
}

bool packageFolderPair(const discovery::UpdateInfo& info, const InstallInputs& in, std::string& source,
                       std::string& target) {
    switch (info.type) {
        case PackageType::voice:
        case PackageType::progc:
            source = installSourceRoot(info, in);
            target = installTargetRoot(info, in);
            return true;
        default:
            return packageFolderPair(info.type, in, source, target);
    }
}

bool isInstallable(const discovery::UpdateInfo& info, const InstallInputs& in) {
    if (info.sources.empty() || decompressFolderName(info.type).empty()) return true;
    if (info.type == PackageType::datac) return true;
    std::string source, target;
    packageFolderPair(info, in, source, target);
    return !source.empty() && !installSourceRoot(info, in).empty() && !installTargetRoot(info, in).empty();
}

std::string installSourceRoot(const discovery::UpdateInfo& info, const InstallInputs& in) {
    const std::int32_t type = info.type;
    switch (type) {
        case PackageType::map:
            return findDirectoryNamed(unpackedFolder(in.workFolder, PackageType::map),
                                      platform::lastComponent(in.mapsFolder));
        case PackageType::prog:
            return unpackedFolder(in.workFolder, PackageType::prog);
        case PackageType::mapc:
            return findDirectoryNamed(unpackedFolder(in.workFolder, PackageType::mapc), "Maps");
        case PackageType::progc:
            return existingFolder(unpackedFolder(in.workFolder, PackageType::progc));
        case PackageType::voice:
            return voiceSource(info, in);
        default:
            return {};
    }
}

std::string installTargetRoot(const discovery::UpdateInfo& info, const InstallInputs& in) {
    switch (info.type) {
        case PackageType::map:
        case PackageType::mapc:
            return in.mapsFolder.empty() ? std::string() : in.deviceRoot + in.mapsFolder;
        case PackageType::prog:
        case PackageType::progc:
            return in.deviceRoot;
        case PackageType::voice: {
            const std::string folder = voiceFolder(info, in);
            return folder.empty() ? std::string() : in.deviceRoot + folder;
        }
        default:
            return {};
    }
}

PackageInstallResult installPackage(const discovery::UpdateInfo& info, const InstallInputs& in,
                                    JobReporter& reporter, ProgressCallback progress,
                                    void* context) {
    if (const char* text = statusText(info.type)) reporter.setStatus(translate(text));
    if (info.type == PackageType::datac) return runActions(info, in, progress, context);

    const std::string source = installSourceRoot(info, in);
    const std::string target = installTargetRoot(info, in);
    if (source.empty() || target.empty()) return PackageInstallResult::ok;
    if (info.type == PackageType::mapc) emptyDirectory(target);
    InstallCopier job;
    // Only a program's own executable waits for the checks; a voice has none.
    const std::string heldBack = info.type == PackageType::voice ? std::string() : in.programFileName;
    InstallTreeResult copied = installTree(job, source, target, heldBack, progress, context);
    platform::debugPrintf("installTree(%s)=%d\n", target.c_str(), static_cast<int>(copied));
    return copied == InstallTreeResult::ok ? PackageInstallResult::ok
                                           : PackageInstallResult::copyFailed;
}

}  // namespace vortel::install
