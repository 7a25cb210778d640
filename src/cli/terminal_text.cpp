/*
 * Measures and cuts UTF-8 text in terminal columns rather than bytes. displayWidth and cutToWidth
 * walk the text through characterAt, which gives a code point and the bytes to step over, and ask
 * columnsOf what it takes on screen. As both share this walk, a cut text never measures more than
 * the columns it was cut to. terminalColumns stands apart: it asks the terminal, then the
 * environment, then settles for a fixed width.
 */
#include "cli/terminal_text.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vortel::cli {
namespace {

constexpr std::size_t kDefaultColumns = 80;

struct Range {
    char32_t first;
    char32_t last;
};

// East Asian Wide and Fullwidth blocks: Hangul Jamo, CJK radicals to Yi, Hangul syllables,
// compatibility ideographs, vertical and full-width forms, the supplementary ideographs.
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x20000, 0x3FFFD},
};

// Combining marks and zero-width spaces and joiners.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

template <std::size_t N>
bool inRanges(char32_t c, const Range (&ranges)[N]) {
    for (const Range& range : ranges) {
        if (c >= range.first && c <= range.last) return true;
    }
    return false;
}

// One character at text[at]: its code point and its length in bytes. A byte that does not
// start a whole UTF-8 sequence is one character of its own.
struct Character {
    char32_t code;
    std::size_t length;
};

Character characterAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    char32_t code = lead;
    if (lead >= 0xF0 && lead < 0xF8) {
        length = 4;
        code = lead & 0x07u;
    } else if (lead >= 0xE0) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xC0) {
        length = 2;
        code = lead & 0x1Fu;
    }
    // The bounds test comes first, so the loop below never reads past the end of a sequence cut
    // short.
    if (length == 1 || at + length > text.size()) return {lead, 1};
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0u) != 0x80u) return {lead, 1};
        // Each further byte adds six bits: E4 B8 AD gives 0x4, then 0x138, then 0x4E2D, a wide
        // character.
        code = (code << 6) | (next & 0x3Fu);
    }
    return {code, length};
}

std::size_t columnsOf(char32_t c) {
    if (inRanges(c, kZeroWidth)) return 0;
    return inRanges(c, kWide) ? 2 : 1;
}

std::size_t columnsFromEnvironment() {
    const char* text = std::getenv("COLUMNS");
    if (text == nullptr) return 0;
    char* end = nullptr;
    const long columns = std::strtol(text, &end, 10);
    // The whole value must be a positive number: "120" gives 120, while "80x" and "-5" give 0,
    // which sends the caller to its default.
    return end != text && *end == '\0' && columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

}  // namespace

std::size_t terminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    const std::size_t fromEnvironment = columnsFromEnvironment();
    return fromEnvironment > 0 ? fromEnvironment : kDefaultColumns;
}

std::size_t displayWidth(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Character c = characterAt(text, at);
        width += columnsOf(c.code);
        at += c.length;
    }
    return width;
}

std::string cutToWidth(std::string_view text, std::size_t columns) {
    std::size_t width = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const Character c = characterAt(text, at);
        const std::size_t next = width + columnsOf(c.code);
        // Stops only at a character that would overflow, so combining marks after a full line are
        // kept. Of two wide characters, 3 columns take one and leave a column unused.
        if (next > columns) break;
        width = next;
        at += c.length;
    }
    return std::string(text.substr(0, at));
}

}  // namespace vortel::cli
