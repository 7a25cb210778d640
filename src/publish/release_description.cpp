/*
 * Turns the text of a description file into a ReleaseDescription, stopping at the first line it
 * refuses. readReleaseDescription cuts the text into lines, splits each at its first colon and
 * checks for repeated keys; readLine then checks one value by its key's rule and stores it.
 * Whether type, version and volume were given can be known only after the last line, so that is
 * checked at the end.
 */
#include "publish/release_description.h"

#include <fmt/format.h>

#include <optional>
#include <set>

#include "discovery/package_type.h"
#include "platform/path_confinement.h"

namespace vortel::publish {
namespace {

using discovery::PackageType;

// Returns a view into the same characters, so it is valid only as long as the text it came from.
// '\r' counts as blank, which lets files with CRLF line ends read like the others.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The package types a description file may name. Custom data is placed by copy actions alone,
// which description files do not carry, so a device would install nothing of it.
std::optional<std::int32_t> typeFromText(std::string_view text) {
    static constexpr PackageType kPublishable[] = {PackageType::map, PackageType::prog, PackageType::voice,
                                                   PackageType::mapc, PackageType::progc};
    for (PackageType type : kPublishable) {
        const std::int32_t number = discovery::wireNumber(type);
        // Either the word or the number's plain decimal text is accepted. Numbers are compared as
        // text, so "01" matches nothing. The row is used without a null test: each type in
        // kPublishable needs one in the table.
        if (text == discovery::packageTypeRow(number)->word || text == std::to_string(number)) return number;
    }
    return std::nullopt;
}

bool isRemoveMode(std::string_view text) {
    return text == "DeleteMode" || text == "FormatMode" || text == "LowLevelFormat";
}

// A volume is named by its file name alone, so that a description reaches no file outside its
// own folder.
bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

// One "key: value" line read into the record; a refusal says why (without the line number).
Outcome readLine(std::string_view key, std::string_view value, ReleaseDescription& out) {
    if (key == "type") {
        std::optional<std::int32_t> type = typeFromText(value);
        if (!type) {
            return refused(fmt::format("type \"{}\" is not one of map, prog, voice, mapc, progc", value));
        }
        out.type = *type;
    } else if (key == "version") {
        out.version = value;
    } else if (key == "releasedate") {
        out.releasedate = value;
    } else if (key == "description") {
        out.description = value;
    } else if (key == "path") {
        if (!isDevicePath(value)) return refused(fmt::format("path \"{}\" leads outside the device", value));
        out.path = value;
    } else if (key == "volume") {
        if (!isPlainFileName(value)) {
            return refused(fmt::format("volume \"{}\" is not a file name in the description's folder", value));
        }
        out.volumes.emplace_back(value);
    } else if (key == "note") {
        out.notes.emplace_back(value);
    } else if (key == "restore") {
        if (!isDevicePath(value) || value.empty()) {
            return refused(fmt::format("restore \"{}\" is not a file on the device", value));
        }
        out.restoreFiles.emplace_back(value);
    } else if (key == "device") {
        out.devices.emplace_back(value);
    } else if (key == "removemode") {
        if (!isRemoveMode(value)) {
            return refused(fmt::format("removemode \"{}\" is not DeleteMode, FormatMode or LowLevelFormat", value));
        }
        out.removeMode = value;
    } else if (key == "vortelminver") {
        out.vortelminver = value;
    } else if (key == "digest") {
        std::optional<discovery::DigestAlgorithm> algorithm = discovery::digestAlgorithmFromName(value);
        if (!algorithm) return refused(fmt::format("digest \"{}\" is not sha1, md5 or sha256", value));
        out.digest = *algorithm;
    } else {
        return refused(fmt::format("unknown key \"{}\"", key));
    }
    return std::nullopt;
}

// These are the keys whose values readLine appends to a list. The others overwrite their field, so
// a second line would silently replace the first; a new list key has to be added here too.
bool isRepeatable(std::string_view key) {
    return key == "volume" || key == "note" || key == "restore" || key == "device";
}

}  // namespace

bool isDevicePath(std::string_view path) {
    if (platform::hasParentComponent(path)) return false;
    if (path.size() >= 2 && path[1] == ':') return false;
    const auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
    // Either separator counts, mixed pairs too: "//host/x" and "\/host" are refused, while
    // "/Navi/Maps" passes because its second character is a letter.
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) return false;
    return true;
}

Outcome readReleaseDescription(std::string_view text, ReleaseDescription& out) {
    out = ReleaseDescription{};
    std::set<std::string, std::less<>> seen;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // Without a newline left, end is npos and the whole rest is taken off, which ends the
        // loop; end + 1 would wrap to 0 and remove nothing.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        const std::string where = fmt::format("line {}", lineNumber);
        // Only the first colon divides, so "note: Open: 9 to 5" has the key "note" and the value
        // "Open: 9 to 5".
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return refused(where + ": not \"key: value\"");
        const std::string_view key = trimmed(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (!isRepeatable(key) && !seen.emplace(key).second) {
            return refused(fmt::format("{}: \"{}\" is given twice", where, key));
        }
        if (Outcome problem = readLine(key, value, out)) return problem->withContext(where);
    }
    // 0 is the value out starts with, so it means that no type line was read. An empty "version:"
    // line is refused below just like a missing one.
    if (out.type == 0) return refused("no type");
    if (out.version.empty()) return refused("no version");
    if (out.volumes.empty()) return refused("no volume");
    return std::nullopt;
}

}  // namespace vortel::publish
