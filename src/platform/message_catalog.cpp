#include "platform/message_catalog.h"

#include <cstdint>

namespace vortel::platform {
namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint64_t kHeaderSize = 28;
constexpr std::uint64_t kTableEntrySize = 8;  // a (length, offset) pair

std::uint32_t readWord(std::string_view bytes, std::uint64_t offset) {
    const auto byte = [&](std::uint64_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i]));
    };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// Offsets and lengths come from the file: compared, never added, so nothing can wrap.
bool fits(std::string_view bytes, std::uint64_t offset, std::uint64_t length) {
    return offset <= bytes.size() && length <= bytes.size() - offset;
}

struct Header {
    std::uint32_t count = 0;
    std::uint32_t sourceTable = 0;
    std::uint32_t translationTable = 0;
    std::uint32_t hashSize = 0;
    std::uint32_t hashTable = 0;
};

std::optional<Header> readHeader(std::string_view bytes) {
    if (!fits(bytes, 0, kHeaderSize) || readWord(bytes, 0) != kMagic) return std::nullopt;
    Header header{readWord(bytes, 8), readWord(bytes, 12), readWord(bytes, 16), readWord(bytes, 20),
                  readWord(bytes, 24)};
    const std::uint64_t tableSize = header.count * kTableEntrySize;
    if (!fits(bytes, header.sourceTable, tableSize) ||
        !fits(bytes, header.translationTable, tableSize) ||
        (header.hashSize != 0 && !fits(bytes, header.hashTable, header.hashSize * 4ull))) {
        return std::nullopt;
    }
    return header;
}

// Text number index of the table at tableOffset; nullopt when it reaches past the bytes.
std::optional<std::string_view> readText(std::string_view bytes, std::uint32_t tableOffset,
                                         std::uint32_t index) {
    const std::uint64_t entry = tableOffset + index * kTableEntrySize;
    const std::uint32_t length = readWord(bytes, entry);
    const std::uint32_t offset = readWord(bytes, entry + 4);
    if (!fits(bytes, offset, length)) return std::nullopt;
    return bytes.substr(offset, length);
}

// Number of continuation bytes a lead byte announces, or -1 for a byte that cannot lead.
int continuationCount(unsigned char lead) {
    if (lead < 0x80) return 0;
    if (lead >= 0xc2 && lead <= 0xdf) return 1;
    if (lead >= 0xe0 && lead <= 0xef) return 2;
    if (lead >= 0xf0 && lead <= 0xf4) return 3;
    return -1;
}

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, surrogates
// or values above U+10FFFF (the toolkit would turn such a text into an empty one).
bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int more = continuationCount(lead);
        if (more < 0 || more > static_cast<int>(text.size() - i - 1)) return false;
        std::uint32_t code = more == 0 ? lead : lead & (0x3f >> more);
        for (int k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = code << 6 | (next & 0x3f);
        }
        const bool overlong = (more == 2 && code < 0x800) || (more == 3 && code < 0x10000);
        if (overlong || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return false;
        i += more + 1;
    }
    return true;
}

}  // namespace

std::optional<std::unordered_map<std::string, std::string>> readMessageCatalog(
    std::string_view bytes) {
    const std::optional<Header> header = readHeader(bytes);
    if (!header) return std::nullopt;
    std::unordered_map<std::string, std::string> table;
    for (std::uint32_t i = 0; i < header->count; ++i) {
        const auto source = readText(bytes, header->sourceTable, i);
        const auto translation = readText(bytes, header->translationTable, i);
        if (!source || !translation) return std::nullopt;
        if (source->empty()) continue;
        table.insert_or_assign(std::string(*source),
                               isUtf8(*translation) ? std::string(*translation) : std::string());
    }
    return table;
}

}  // namespace vortel::platform
