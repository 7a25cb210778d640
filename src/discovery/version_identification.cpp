#include "discovery/version_identification.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <pugixml.hpp>
#include <string_view>

#include "discovery/hash_file.h"
#include "discovery/map_header.h"
#include "discovery/url_reader.h"
#include "discovery/vetted_document.h"
#include "fileengine/directory_lister.h"
#include "fileengine/filename_filters.h"
#include "platform/ascii_case.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace vortel::discovery {
namespace {

// Our own program builds stand in for the maker's: row N's digest is the SHA-1 of the ASCII
// text "KESTRA program build N" (no line end), so a test or a demo device can carry any row.
constexpr OldVersionRow kOldVersionTable[] = {
    // row 1: SHA-1 of "KESTRA program build 1"
    {"Q40", {0x30, 0xd5, 0xcc, 0xbc, 0x8f, 0xa2, 0x92, 0x5b, 0xdf, 0xee,
             0x4e, 0x47, 0x40, 0x7c, 0xba, 0x7b, 0x8c, 0x39, 0x66, 0x30}},
    // row 2: SHA-1 of "KESTRA program build 2"
    {"Q60", {0xcd, 0x65, 0x2e, 0x03, 0x3b, 0xc3, 0xcc, 0x9e, 0x6e, 0x04,
             0xa6, 0x08, 0x32, 0xb0, 0xe0, 0x05, 0x1e, 0x8d, 0x16, 0x98}},
    // row 3: SHA-1 of "KESTRA program build 3"
    {"Q60 V3.0.0", {0x27, 0xf3, 0x3a, 0x4d, 0x07, 0x8b, 0xfd, 0xbd, 0xfd, 0x20,
                    0x24, 0x04, 0x8f, 0x0e, 0x16, 0x68, 0xb2, 0xe6, 0x7a, 0xc4}},
    // row 4: SHA-1 of "KESTRA program build 4"
    {"Q60 V3.0.1", {0xab, 0x46, 0xc9, 0xf1, 0x18, 0x20, 0x24, 0x86, 0x7e, 0xc8,
                    0x08, 0xe1, 0x84, 0xbc, 0xff, 0x65, 0x4d, 0x95, 0x32, 0x54}},
    // row 5: SHA-1 of "KESTRA program build 5"
    {"Q60 V3.1.1", {0x6c, 0x93, 0xe8, 0x57, 0xa5, 0x4b, 0x80, 0xcc, 0xb1, 0x8d,
                    0x67, 0xb7, 0xb0, 0x74, 0x02, 0x8f, 0x4f, 0x69, 0x6e, 0x91}},
    // row 6: SHA-1 of "KESTRA program build 6"
    {"2009/5/27", {0xf2, 0x0b, 0xc2, 0xf3, 0x3b, 0x5e, 0xdf, 0x18, 0x61, 0x02,
                   0xdf, 0xee, 0x7a, 0xbb, 0x9a, 0x16, 0x76, 0xf0, 0xbd, 0x1d}},
    // row 7: SHA-1 of "KESTRA program build 7"
    {"Q60 V3.1.2", {0x1d, 0x91, 0x3f, 0x86, 0x8b, 0xf7, 0xfe, 0x69, 0xbd, 0xf8,
                    0x01, 0x52, 0x88, 0x03, 0x03, 0xeb, 0xbd, 0x02, 0xee, 0x87}},
    // row 8: SHA-1 of "KESTRA program build 8"
    {"Q80", {0xc8, 0x1e, 0xa1, 0x9a, 0x62, 0x27, 0x83, 0xa0, 0x52, 0x33,
             0x72, 0x02, 0x22, 0xaf, 0xfa, 0x8b, 0x8c, 0x7f, 0x7a, 0x87}},
    // row 9: SHA-1 of "KESTRA program build 9"
    {"Q80", {0x11, 0x67, 0xca, 0xa0, 0xca, 0xfe, 0x75, 0x96, 0x7d, 0xf8,
             0xbf, 0xc2, 0x8b, 0x59, 0xe5, 0x5d, 0x14, 0xe3, 0xac, 0x07}},
    // row 10: SHA-1 of "KESTRA program build 10"
    {"Q60", {0x82, 0x84, 0x49, 0xcc, 0xdd, 0x88, 0x26, 0x34, 0x60, 0x20,
             0x58, 0x4e, 0x8f, 0x21, 0xb0, 0x30, 0xe4, 0x38, 0xe3, 0x0c}},
    // row 11: SHA-1 of "KESTRA program build 11"
    {"Q60", {0x51, 0x8e, 0x98, 0xf1, 0x5e, 0xfb, 0xe9, 0x7c, 0x3a, 0xcc,
             0xd0, 0xfb, 0x34, 0xc5, 0xe9, 0x5f, 0xb4, 0x86, 0x9c, 0x8a}},
    // row 12: SHA-1 of "KESTRA program build 12"
    {"Q60", {0x94, 0xaa, 0x57, 0x78, 0x75, 0x54, 0x27, 0x96, 0x70, 0xbf,
             0xb1, 0x27, 0xc1, 0x1c, 0x30, 0xa3, 0xa9, 0x5b, 0xb3, 0x03}},
    // row 13: SHA-1 of "KESTRA program build 13"
    {"Q60", {0x74, 0x65, 0x0b, 0xcf, 0x08, 0x57, 0xac, 0x23, 0xbe, 0x95,
             0x2a, 0xdd, 0x65, 0xea, 0xeb, 0x45, 0xab, 0x1c, 0xa2, 0x7e}},
    // row 14: SHA-1 of "KESTRA program build 14"
    {"Q60 Prime", {0x92, 0x70, 0xa0, 0xdb, 0xf0, 0x65, 0x44, 0x7a, 0xe9, 0x41,
                   0x53, 0xcb, 0x59, 0x16, 0x61, 0x63, 0x7c, 0x68, 0xc9, 0x3f}},
    // row 15: SHA-1 of "KESTRA program build 15"
    {"Q60", {0x89, 0xcf, 0x20, 0xde, 0xcf, 0xc3, 0x99, 0x7b, 0x12, 0x71,
             0x22, 0xb7, 0x14, 0x4b, 0xd3, 0xe7, 0x46, 0x62, 0x93, 0xb8}},
    // row 16: SHA-1 of "KESTRA program build 16"
    {"Q60", {0xb5, 0xc1, 0xa9, 0x5c, 0xcf, 0x46, 0x0c, 0x45, 0x44, 0x27,
             0x79, 0xb0, 0x71, 0xcb, 0xc6, 0x92, 0x9f, 0xa7, 0x2c, 0xce}},
    // row 17: SHA-1 of "KESTRA program build 17"
    {"Q60", {0x94, 0x22, 0x60, 0xdb, 0x38, 0x16, 0x49, 0xa8, 0xd5, 0xf6,
             0x9f, 0x8a, 0x72, 0xbe, 0xa4, 0x7a, 0x3d, 0x02, 0x24, 0x4e}},
    // row 18: SHA-1 of "KESTRA program build 18"
    {"Q60", {0x6a, 0x9d, 0xe8, 0x43, 0x46, 0x60, 0xc9, 0xdd, 0x97, 0x64,
             0x9a, 0x76, 0x08, 0x3a, 0xb7, 0xd2, 0x65, 0x20, 0x71, 0x57}},
    // row 19: SHA-1 of "KESTRA program build 19"
    {"Q60", {0xce, 0x7b, 0x5d, 0x5a, 0x97, 0x95, 0xda, 0xf4, 0x79, 0x5a,
             0x50, 0xf8, 0x55, 0xd0, 0x55, 0x7f, 0x71, 0x3b, 0x97, 0x4a}},
    // row 20: SHA-1 of "KESTRA program build 20"
    {"Q60", {0xd6, 0x58, 0x1e, 0xf1, 0x62, 0x0e, 0x93, 0x71, 0x27, 0xe3,
             0x01, 0x60, 0x47, 0xe8, 0x07, 0xa6, 0x2a, 0x6c, 0x39, 0xf4}},
    // row 21: SHA-1 of "KESTRA program build 21"
    {"Q60", {0xeb, 0x39, 0xee, 0x75, 0x2d, 0x9b, 0x81, 0x04, 0x69, 0x24,
             0x79, 0x3d, 0x56, 0xf8, 0x1c, 0xc4, 0x15, 0x3a, 0x3d, 0x72}},
    // row 22: SHA-1 of "KESTRA program build 22"
    {"Q60", {0x87, 0x13, 0xa3, 0x6e, 0x1c, 0xdb, 0x4c, 0xb9, 0x2a, 0xe9,
             0x90, 0x1a, 0x64, 0x7e, 0xd9, 0xd0, 0x78, 0xc3, 0x92, 0xc8}},
    // row 23: SHA-1 of "KESTRA program build 23"
    {"Q60", {0x6e, 0xfa, 0x03, 0xce, 0x4a, 0x38, 0xc5, 0xd1, 0x6c, 0x68,
             0x28, 0xbf, 0xd2, 0x93, 0xa2, 0x5d, 0x2a, 0xec, 0x65, 0x56}},
    // row 24: SHA-1 of "KESTRA program build 24"
    {"Q60", {0xdc, 0x50, 0xc5, 0x64, 0xb4, 0x76, 0x20, 0xb2, 0xdc, 0x0d,
             0x04, 0x5b, 0xca, 0xfd, 0xa9, 0x89, 0xef, 0xd4, 0xf2, 0x3d}},
};
static_assert(std::size(kOldVersionTable) == 24);

constexpr std::string_view kVersionQueryPath = "kestra/CharckVersion.aspx?sha1hash=";
constexpr std::size_t kDateSlashUnit = 4;  // the fifth character of the header text

// Reads "%d" as scanf does: blanks, an optional sign, at least one digit. A number that does
// not fit counts as unread.
std::optional<int> scanInt(std::string_view& text) {
    std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(start);
    if (rest.starts_with('+')) {
        rest.remove_prefix(1);
        if (rest.starts_with('-')) return std::nullopt;
    }
    int value = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc{}) return std::nullopt;
    text = rest.substr(static_cast<std::size_t>(end - rest.data()));
    return value;
}

struct VersionDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

// Reads text as "%d/%d/%d"; the numbers it cannot read stay 0.
VersionDate scanDate(std::string_view text) {
    VersionDate date;
    int* fields[] = {&date.year, &date.month, &date.day};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0) {
            if (!text.starts_with('/')) break;
            text.remove_prefix(1);
        }
        std::optional<int> value = scanInt(text);
        if (!value) break;
        *fields[i] = *value;
    }
    return date;
}

// The leading ASCII part of the header text; a date needs no more.
std::string asciiPrefix(const std::u16string& text) {
    std::string out;
    for (char16_t unit : text) {
        if (unit >= 0x80) break;
        out.push_back(static_cast<char>(unit));
    }
    return out;
}

std::optional<std::string> versionFromHeader(const MapHeader& header) {
    std::u16string text = header.text();
    if (text.size() <= kDateSlashUnit || text[kDateSlashUnit] != u'/') return std::nullopt;
    VersionDate date = scanDate(asciiPrefix(text));
    return fmt::format("{}/{}/{}", date.year, date.month, date.day);
}

// Files named "*.key" (any letter case), as the map folder's key files are found.
class KeyFileFilter final : public FilenameFilter {
  public:
    bool accept(const DirectoryLister& lister, const std::string& name) const override {
        constexpr std::string_view kExtension = ".key";
        if (name.size() <= kExtension.size()) return false;
        if (!platform::equalsIgnoringCase(name.substr(name.size() - kExtension.size()), std::string(kExtension))) {
            return false;
        }
        return !platform::isDirectory(
            platform::nativePath(platform::joinPath(lister.path(), name)));
    }
};

std::optional<std::string> versionFromKeyFiles(const std::string& mapFolder) {
    DirectoryLister lister(mapFolder);
    KeyFileFilter filter;
    std::optional<std::string> version;
    for (const std::string& name : lister.listEntries(&filter)) {
        if (std::optional<std::string> found = versionFromKeyFileName(name)) version = found;
    }
    return version;
}

// An unsigned decimal at the start of field; nullopt without a leading digit or when it does
// not fit.
std::optional<unsigned> leadingUnsigned(std::string_view field) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc{}) return std::nullopt;
    return value;
}

std::string_view fieldBetween(std::string_view text, std::size_t from, std::size_t to) {
    return text.substr(from, to == std::string_view::npos ? to : to - from);
}

}  // namespace

std::span<const OldVersionRow> oldVersionTable() { return kOldVersionTable; }

std::optional<std::string> findOldVersion(const PackageDigest& sha1) {
    if (sha1.algorithm != DigestAlgorithm::sha1) return std::nullopt;
    for (const OldVersionRow& row : kOldVersionTable) {
        if (std::equal(sha1.bytes.begin(), sha1.bytes.end(), row.sha1.begin(), row.sha1.end())) {
            return std::string(row.name);
        }
    }
    return std::nullopt;
}

std::string versionQueryUrl(const std::string& mainServerUrl, const PackageDigest& sha1) {
    return serverAddress(mainServerUrl, std::string(kVersionQueryPath) + sha1.hex());
}

std::optional<std::string> queryProgramVersion(const std::string& mainServerUrl,
                                               const PackageDigest& sha1,
                                               const std::string& trustedKeys) {
    std::string url = versionQueryUrl(mainServerUrl, sha1);
    platform::debugPrintf("%s\n", url.c_str());
    std::string body;
    FetchResult fetched = fetchText(url, body);
    if (fetched == FetchResult::badAddress) return std::nullopt;
    if (fetched == FetchResult::noAnswer || fetched == FetchResult::tooLong) {
        platform::debugPrintf("ddlvis=null\n");
        return std::nullopt;
    }
    pugi::xml_document document;
    // A body that broke off is no document, even where its first part happens to parse.
    if (fetched != FetchResult::ok || !document.load_buffer(body.data(), body.size())) {
        platform::debugPrintf("ddlvdocload error\n");
        return std::nullopt;
    }
    pugi::xml_node root = document.document_element();
    if (!root || std::string_view(root.name()) != "device") {
        platform::debugPrintf("ddlvno device\n");
        return std::nullopt;
    }
    if (!vetBytes(body, versionAnswerTrust(trustedKeys, sha1.hex())).usable()) {
        platform::debugPrintf("ddlvuntrusted\n");
        return std::nullopt;
    }
    std::string version = root.attribute("version").value();
    if (version.empty()) return std::nullopt;
    return version;
}

std::optional<std::string> versionFromKeyFileName(const std::string& name) {
    std::string_view text = name;
    std::size_t first = text.find('_');
    if (first == std::string_view::npos) return std::nullopt;
    std::size_t second = text.find('_', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::size_t third = text.find('_', second + 1);

    std::optional<unsigned> year = leadingUnsigned(fieldBetween(text, first + 1, second));
    if (!year) return std::nullopt;
    std::string_view dateField = fieldBetween(text, second + 1, third);

    std::size_t dash = dateField.find('-');
    if (dash != std::string_view::npos) {
        std::optional<unsigned> month = leadingUnsigned(dateField.substr(0, dash));
        std::optional<unsigned> day = leadingUnsigned(dateField.substr(dash + 1));
        if (!month || !day) return std::nullopt;
        return fmt::format("{}/{}/{}", *year, *month, *day);
    }
    std::optional<unsigned> month = leadingUnsigned(dateField);
    if (!month || third == std::string_view::npos) return std::nullopt;
    std::string_view label = fieldBetween(text, third + 1, text.find('.', third + 1));
    return fmt::format("{}/{} ({})", *year, *month, label);
}

Version programVersionOf(const std::string& programFile, bool askServer, const ServerSettings& settings) {
    PackageDigest digest;
    if (!hashFile(programFile, DigestAlgorithm::sha1, digest)) return std::nullopt;
    if (std::optional<std::string> known = findOldVersion(digest)) return known;
    if (!askServer) return std::nullopt;
    return queryProgramVersion(settings.mainServerUrl, digest, settings.trustedKeys);
}

Version mapVersionOf(const std::string& mapFolder, const ServerSettings& settings) {
    MapHeader header;
    if (readMapHeader(mapFolder, settings.mapHeaderKey, settings.mapHeaderIv, header) ==
        MapHeaderResult::ok) {
        return versionFromHeader(header);
    }
    // The key files' names would otherwise be read from wherever a link on the device points.
    if (mapFolder.empty() || !platform::isFolderWithoutLinks(mapFolder)) return std::nullopt;
    return versionFromKeyFiles(mapFolder);
}

std::string mapFolderPath(const WizardState& state) {
    return state.deviceRoot() + state.mapsFolder();
}

Version identifyProgramVersion(const WizardState& state, const ServerSettings& settings) {
    return programVersionOf(state.programFilePath(), !state.isLocalUpdateMode(), settings);
}

Version identifyMapVersion(const WizardState& state, const ServerSettings& settings) {
    return mapVersionOf(mapFolderPath(state), settings);
}

bool versionsAreUpToDate(const Version& currentMap, const Version& currentProgram, const Version& latestMap,
                         const Version& latestProgram) {
    // Unidentified versions would otherwise compare as 0/0/0 and match a latest version that
    // is not a date, or a list without such a package.
    if (!currentMap || !currentProgram) return false;
    if (currentProgram != latestProgram) return false;
    VersionDate current = scanDate(*currentMap);
    VersionDate latest = scanDate(latestMap.value_or(""));
    bool sameMonth = current.year == latest.year && current.month == latest.month;
    if (current.day < 1 || current.day > 31) return sameMonth;
    return sameMonth && current.day == latest.day;
}

bool isUpToDate(const WizardState& state, const ServerSettings& settings) {
    return versionsAreUpToDate(identifyMapVersion(state, settings),
                               identifyProgramVersion(state, settings), state.latestMapVersion(),
                               state.latestProgramVersion());
}

}  // namespace vortel::discovery
