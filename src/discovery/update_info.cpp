/*
 * Helpers that turn raw fields of update records into file names, versions and display texts, and
 * empty a record's lists before it is read again.
 */
#include "discovery/update_info.h"

#include <fmt/format.h>

#include <string_view>

#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel::discovery {

const char* packageTypeWord(std::int32_t type) {
    const PackageTypeRow* row = packageTypeRow(type);
    return row == nullptr ? "default" : row->word;
}

void clearUpdateInfo(UpdateInfo& info) {
    info.restoreFiles.clear();
    info.supporteddevices.clear();
    info.sources.clear();
    info.preactions.clear();
    info.postactions.clear();
    info.actions.clear();
}

std::string packageFileName(const UpdateInfo& info, const UpdateSource& source, unsigned n) {
    constexpr std::string_view kLocalPrefix = "file://";
    std::string_view uri = source.uri;
    if (uri.starts_with(kLocalPrefix)) {
        // Only the prefix is cut and nothing is decoded here; n and the package type play no part.
        return platform::normaliseSeparators(uri.substr(kLocalPrefix.size()));
    }
    // Type 1 with n = 2 gives "map.part2.rar"; an unknown type gives "default.part2.rar".
    return fmt::format("{}.part{}.rar", packageTypeWord(info.type), n);
}

Version findVersion(const UpdateInfos& list, PackageType type) {
    for (const UpdateInfo& info : list) {
        // The first record of the type decides, even when it has no version.
        if (isPackageType(info.type, type)) return info.version;
    }
    return std::nullopt;
}

std::string displayVersion(const Version& version) { return version ? *version : translate("unknown"); }

}  // namespace vortel::discovery
