// Message catalogs (.mo files) are read from the resource archive and the language folder.
// Beyond not crashing or reading past the bytes: no entry has an empty source text (the header
// is left out), and every translation kept is well-formed UTF-8 as the toolkit needs it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/message_catalog.h"
#include "fuzz_support.h"

namespace {

using vortel::fuzz::check;

// Well-formed UTF-8, checked the plain way: decode each sequence, reject what may not appear.
bool wellFormed(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3
                                              : (lead >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        std::uint32_t code = length == 1 ? lead : lead & (0x7f >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = code << 6 | (next & 0x3f);
        }
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto table =
        vortel::platform::readMessageCatalog(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!table) return 0;
    for (const auto& [source, translation] : *table) {
        check(!source.empty());
        check(wellFormed(translation));
    }
    return 0;
}
