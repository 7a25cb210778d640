#include "platform/ascii_case.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vortel::platform {
namespace {

struct CaseRow {
    std::string_view a, b;
    bool equal, aStartsWithB, aEndsWithB;
};

// Only A-Z and a-z fold; UTF-8 letters and other bytes must match as they are.
constexpr CaseRow kRows[] = {
    {"Navi.exe", "NAVI.EXE", true, true, true},
    {"Maps", "maps", true, true, true},
    {"", "", true, true, true},
    {"map.part1.RAR", ".rar", false, false, true},
    {"HTTP://host/", "http://", false, true, false},
    {"Navi", "Navi.exe", false, false, false},
    {"Navi", "Nav", false, true, false},
    {"\xC3\x84rger", "\xC3\xA4rger", false, false, false},  // Ä and ä: not folded
    {"[x]", "{X}", false, false, false},                   // '[' and '{' differ by the case bit
    {"@", "`", false, false, false},
};

TEST(AsciiCase, ComparesNamesAsAFatDeviceDoes) {
    for (const CaseRow& row : kRows) {
        EXPECT_EQ(equalsIgnoringCase(row.a, row.b), row.equal) << row.a << " / " << row.b;
        EXPECT_EQ(equalsIgnoringCase(row.b, row.a), row.equal) << row.b << " / " << row.a;
        EXPECT_EQ(startsWithIgnoringCase(row.a, row.b), row.aStartsWithB) << row.a << " / " << row.b;
        EXPECT_EQ(endsWithIgnoringCase(row.a, row.b), row.aEndsWithB) << row.a << " / " << row.b;
    }
}

}  // namespace
}  // namespace vortel::platform
