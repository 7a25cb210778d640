#include "install/package_install.h"

#include <fmt/printf.h>

#include "fileengine/filename_filters.h"
#include "fileengine/install_tree.h"
#include "fileengine/tree_walk.h"
#include "install/decompression.h"
#include "install/update_actions.h"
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
            return "Install program...";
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

}  // namespace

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

std::string installSourceRoot(std::int32_t type, const InstallInputs& in) {
    switch (type) {
        case PackageType::map:
            return findDirectoryNamed(unpackedFolder(in.workFolder, PackageType::map),
                                      platform::lastComponent(in.mapsFolder));
        case PackageType::prog:
            return unpackedFolder(in.workFolder, PackageType::prog);
        case PackageType::mapc:
            return findDirectoryNamed(unpackedFolder(in.workFolder, PackageType::mapc), "Maps");
        default:
            return {};
    }
}

std::string installTargetRoot(std::int32_t type, const InstallInputs& in) {
    switch (type) {
        case PackageType::map:
        case PackageType::mapc:
            return in.deviceRoot + in.mapsFolder;
        case PackageType::prog:
            return in.deviceRoot;
        default:
            return {};
    }
}

PackageInstallResult installPackage(const discovery::UpdateInfo& info, const InstallInputs& in,
                                    JobReporter& reporter, ProgressCallback progress,
                                    void* context) {
    if (const char* text = statusText(info.type)) reporter.setStatus(translate(text));
    if (info.type == PackageType::datac) return runActions(info, in, progress, context);

    const std::string source = installSourceRoot(info.type, in);
    if (source.empty()) return PackageInstallResult::ok;
    const std::string target = installTargetRoot(info.type, in);
    if (info.type == PackageType::mapc) emptyDirectory(target);
    InstallCopier job;
    InstallTreeResult copied =
        installTree(job, source, target, in.programFileName, progress, context);
    reporter.setStatus(fmt::sprintf("result=%d", static_cast<int>(copied)));
    return copied == InstallTreeResult::ok ? PackageInstallResult::ok
                                           : PackageInstallResult::copyFailed;
}

}  // namespace vortel::install
