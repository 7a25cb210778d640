#include "discovery/update_info_reader.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/path_confinement.h"

namespace vortel::discovery {
namespace {

// The text of an element: its first text or CDATA child, untrimmed; empty when it has none.
std::string_view textOf(const pugi::xml_node& element) { return element.child_value(); }

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isBlankText(const pugi::xml_node& node) {
    if (node.type() != pugi::node_pcdata) return false;
    for (std::string_view value = node.value(); char c : value) {
        if (!isXmlSpace(c)) return false;
    }
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The whole text as an unsigned decimal number that fits Number: digits only, no sign, no
// blanks.
template <typename Number = std::uint32_t>
std::optional<Number> wholeUnsigned(std::string_view text) {
    Number value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// One "%d" conversion at the front of rest, as scanf reads it: white space, an optional sign,
// digits. Values beyond 32 bits fail rather than wrap.
bool scanInt(std::string_view& rest, std::int32_t& value) {
    std::size_t i = 0;
    while (i < rest.size() && (isXmlSpace(rest[i]) || rest[i] == '\v' || rest[i] == '\f')) ++i;
    bool negative = false;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) negative = rest[i++] == '-';
    if (i >= rest.size() || !isDigit(rest[i])) return false;
    std::int64_t magnitude = 0;
    auto [end, error] = std::from_chars(rest.data() + i, rest.data() + rest.size(), magnitude);
    if (error != std::errc()) return false;
    std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue < std::numeric_limits<std::int32_t>::min() ||
        signedValue > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    value = static_cast<std::int32_t>(signedValue);
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    return true;
}

bool scanSlash(std::string_view& rest) {
    if (rest.empty() || rest.front() != '/') return false;
    rest.remove_prefix(1);
    return true;
}

// A date-like version ("2014/08/05") in the form device identification gives ("2014/8/5"), so
// the two compare as text. Text after the third number is dropped, as the "%d/%d/%d" reading
// does; a text that does not read as three numbers stays as it is.
std::string normaliseVersion(std::string_view text) {
    if (text.size() <= 4 || text[4] != '/') return std::string(text);
    std::string_view rest = text;
    std::int32_t year = 0, month = 0, day = 0;
    if (!scanInt(rest, year) || !scanSlash(rest) || !scanInt(rest, month) || !scanSlash(rest) ||
        !scanInt(rest, day)) {
        return std::string(text);
    }
    return fmt::format("{}/{}/{}", year, month, day);
}

bool readType(const pugi::xml_node& element, UpdateInfo& info) {
    std::string_view text = textOf(element);
    while (!text.empty() && isXmlSpace(text.front())) text.remove_prefix(1);
    std::optional<std::uint32_t> value = wholeUnsigned(text);
    if (!value || packageTypeRow(static_cast<std::int32_t>(*value)) == nullptr) return false;
    info.type = static_cast<std::int32_t>(*value);
    return true;
}

// Sizes are read in 64 bits: a package of 4 GiB or more is real, and in 32 bits it would be
// dropped without a word.
bool readSize(const pugi::xml_node& element, UpdateInfo& info) {
    std::optional<std::uint64_t> value = wholeUnsigned<std::uint64_t>(textOf(element));
    if (!value) return false;
    info.size = *value;
    return true;
}

bool readVersion(const pugi::xml_node& element, UpdateInfo& info) {
    info.version = normaliseVersion(textOf(element));
    return true;
}

template <std::string UpdateInfo::*field>
bool readText(const pugi::xml_node& element, UpdateInfo& info) {
    info.*field = textOf(element);
    return true;
}

// The package's place on the device. A path with a ".." component (either separator) would
// lead the install's removal, emptying and copying out of the device root: it rejects the
// description.
bool readPath(const pugi::xml_node& element, UpdateInfo& info) {
    const std::string_view text = textOf(element);
    if (platform::hasParentComponent(text)) return false;
    info.path = text;
    return true;
}

bool readSupportedDevices(const pugi::xml_node& element, UpdateInfo& info) {
    for (const pugi::xml_node& device : element.children()) {
        if (device.type() == pugi::node_element) info.supporteddevices.emplace_back(textOf(device));
    }
    return true;
}

bool readRestoreFiles(const pugi::xml_node& element, UpdateInfo& info) {
    for (const pugi::xml_node& file : element.children()) {
        if (file.type() != pugi::node_element) continue;
        if (pugi::xml_attribute name = file.attribute("parameter1")) {
            info.restoreFiles.emplace_back(name.value());
        }
    }
    return true;
}

bool readRemoveMode(const pugi::xml_node& element, UpdateInfo& info) {
    info.removeMode = std::string(textOf(element));
    return true;
}

// The children of "hash", in order. The algorithm in force when "value" is read sets the
// number of bytes, so a later "type" naming another algorithm would leave a digest of the
// wrong length: the source is rejected instead.
bool readHash(const pugi::xml_node& hash, PackageDigest& digest) {
    bool valueRead = false;
    for (const pugi::xml_node& child : hash.children()) {
        if (isBlankText(child)) continue;
        if (child.type() != pugi::node_element) return false;
        std::string_view name = child.name();
        if (name == "type") {
            DigestAlgorithm before = digest.algorithm;
            if (!digest.readAlgorithm(textOf(child))) return false;
            if (valueRead && digest.algorithm != before) return false;
        } else if (name == "value") {
            // Blanks around the digits are layout, not part of the value.
            std::string_view text = textOf(child);
            const std::size_t first = text.find_first_not_of(" \t\r\n");
            text = first == std::string_view::npos ? std::string_view{} : text.substr(first);
            text = text.substr(0, text.find_last_not_of(" \t\r\n") + 1);
            if (!digest.readHex(text)) return false;
            valueRead = true;
        } else {
            return false;
        }
    }
    return true;
}

// A source may give several digests (a signed list adds SHA-256 to the SHA-1 older readers
// take): the strongest that has a value proves the file.
bool isPreferred(const PackageDigest& read, const PackageDigest& current) {
    if (!current.hasBytes()) return true;
    return read.hasBytes() && digestStrength(read.algorithm) >= digestStrength(current.algorithm);
}

bool readSource(const pugi::xml_node& element, UpdateSource& source) {
    for (const pugi::xml_node& child : element.children()) {
        std::string_view name = child.name();
        if (name == "uri") {
            source.uri = textOf(child);
        } else if (name == "size") {
            std::optional<std::uint64_t> size = wholeUnsigned<std::uint64_t>(textOf(child));
            if (!size) return false;
            source.size = *size;
        } else if (name == "hash") {
            PackageDigest read;
            if (!readHash(child, read)) return false;
            if (isPreferred(read, source.hash)) source.hash = std::move(read);
        }
    }
    return true;
}

bool readSources(const pugi::xml_node& element, UpdateInfo& info) {
    for (const pugi::xml_node& child : element.children()) {
        if (child.type() != pugi::node_element) continue;
        UpdateSource source;
        if (readSource(child, source)) info.sources.push_back(std::move(source));
    }
    return true;
}

std::optional<std::string> attributeText(const pugi::xml_node& element, const char* name) {
    pugi::xml_attribute attribute = element.attribute(name);
    if (!attribute) return std::nullopt;
    return std::string(attribute.value());
}

// Nullopt for an action that is dropped.
std::optional<UpdateAction> readAction(const pugi::xml_node& element) {
    std::optional<std::string> type = attributeText(element, "type");
    if (!type) return std::nullopt;
    UpdateAction action;
    if (*type == "rename") {
        action.kind = ActionKind::rename;
    } else if (*type == "deleteAllBut") {
        action.kind = ActionKind::deleteAllBut;
    } else if (*type == "copy") {
        action.kind = ActionKind::copy;
    } else if (*type == "deleteAll") {
        return std::nullopt;  // never kept
    } else {
        return action;  // kept as unknown; carrying it out reports the failure
    }
    action.parameter1 = attributeText(element, "parameter1");
    action.parameter2 = attributeText(element, "parameter2");
    if (!action.parameter1 || !action.parameter2) return std::nullopt;
    return action;
}

template <UpdateActions UpdateInfo::*list>
bool readActions(const pugi::xml_node& element, UpdateInfo& info) {
    for (const pugi::xml_node& child : element.children()) {
        if (child.type() != pugi::node_element) continue;
        if (std::optional<UpdateAction> action = readAction(child)) {
            (info.*list).push_back(std::move(*action));
        }
    }
    return true;
}

struct ChildReader {
    std::string_view name;
    bool (*read)(const pugi::xml_node& element, UpdateInfo& info);
};

constexpr ChildReader kChildReaders[] = {
    {"type", readType},
    {"releasedate", readText<&UpdateInfo::releasedate>},
    {"vortelminver", readText<&UpdateInfo::vortelminver>},
    {"supporteddevices", readSupportedDevices},
    {"description", readText<&UpdateInfo::description>},
    {"version", readVersion},
    {"releasenote", readText<&UpdateInfo::releasenote>},
    {"size", readSize},
    {"sources", readSources},
    {"preactions", readActions<&UpdateInfo::preactions>},
    {"restorefile", readRestoreFiles},
    {"postactions", readActions<&UpdateInfo::postactions>},
    {"actions", readActions<&UpdateInfo::actions>},
    {"path", readPath},
    {"RemoveMode", readRemoveMode},
};

}  // namespace

bool readUpdateInfo(const pugi::xml_node& element, UpdateInfo& info) {
    for (const pugi::xml_node& child : element.children()) {
        if (child.type() != pugi::node_element) continue;
        std::string_view name = child.name();
        for (const ChildReader& reader : kChildReaders) {
            if (reader.name == name) {
                if (!reader.read(child, info)) return false;
                break;
            }
        }
    }
    return true;
}

}  // namespace vortel::discovery
