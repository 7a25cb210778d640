// Names compared without regard to ASCII letter case, as a FAT device compares them. Bytes
// outside A-Z and a-z (UTF-8 included) must match exactly; the locale plays no part.
#pragma once

#include <string_view>

namespace vortel::platform {

bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);
bool endsWithIgnoringCase(std::string_view text, std::string_view tail);

}  // namespace vortel::platform
