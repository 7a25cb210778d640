#include "platform/message_catalog.h"

#include <cstdint>

namespace vortel::platform {
namespace {

constexpr std::uint64_t kMagic = 0x950412de;

std::uint64_t wordAt(std::string_view bytes, std::uint64_t offset) {
    std::uint64_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

bool inside(std::string_view bytes, std::uint64_t offset, std::uint64_t length) {
    return offset <= bytes.size() && length <= bytes.size() - offset;
}

// Entry i of a table of (length, offset) pairs, each naming a text followed by its NUL byte.
std::optional<std::string_view> textAt(std::string_view bytes, std::uint64_t table, std::uint64_t i) {
    const std::uint64_t pair = table + 8 * i;
    const std::uint64_t length = wordAt(bytes, pair), offset = wordAt(bytes, pair + 4);
    if (!inside(bytes, offset, length + 1) || bytes[offset + length] != '\0') return std::nullopt;
    return bytes.substr(offset, length);
}

// A plural entry holds its forms one after the other, NUL between them: the first is the text.
std::string_view firstForm(std::string_view text) { return text.substr(0, text.find('\0')); }

bool isUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || at + length > text.size()) return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
        }
        at += length;
    }
    return true;
}

}  // namespace

std::optional<std::unordered_map<std::string, std::string>> readMessageCatalog(std::string_view bytes) {
    if (bytes.size() < 28 || wordAt(bytes, 0) != kMagic) return std::nullopt;
    const std::uint64_t count = wordAt(bytes, 8);
    const std::uint64_t sources = wordAt(bytes, 12), translations = wordAt(bytes, 16);
    if (!inside(bytes, sources, 8 * count) || !inside(bytes, translations, 8 * count)) return std::nullopt;
    std::unordered_map<std::string, std::string> entries;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::optional<std::string_view> source = textAt(bytes, sources, i);
        const std::optional<std::string_view> translation = textAt(bytes, translations, i);
        if (!source || !translation) return std::nullopt;
        // The first entry, of the empty text, is the catalog's header.
        const std::string_view text = firstForm(*translation);
        if (source->empty() || text.empty() || !isUtf8(text)) continue;
        entries.emplace(firstForm(*source), text);
    }
    return entries;
}

}  // namespace vortel::platform
