// Text as a terminal lays it out: how many columns a UTF-8 text takes (a wide CJK character
// takes two), cutting a text to a width without splitting a character, and how wide the
// terminal on stderr is. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vortel::cli {

// The columns of the terminal on stderr (TIOCGWINSZ), else $COLUMNS, else 80.
std::size_t terminalColumns();

// The columns text takes: two for a wide or full-width character, none for a combining mark,
// one for anything else (a byte that is not UTF-8 included).
std::size_t displayWidth(std::string_view text);

// The longest start of text that fits in columns, ending on a character's boundary.
std::string cutToWidth(std::string_view text, std::size_t columns);

}  // namespace vortel::cli
