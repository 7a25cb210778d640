/*
 * Runs a table of paths, with either separator, through the two functions that tell whether a
 * relative path stays below its base and whether it contains a parent component.
 */
#include "platform/path_confinement.h"

#include <gtest/gtest.h>

namespace vortel::platform {
namespace {

TEST(PathConfinement, TellsRelativePathsThatStayBelowTheirBase) {
    struct Case {
        const char* path;
        bool confined;
        // Separate from confined: "/etc" is refused without one, and "a/../b" has one although it
        // ends up below its base. Dots inside a longer name, as in "..c", do not count.
        bool parentComponent;
    } cases[] = {
        {"", true, false},
        {"Navi\\Save", true, false},
        {"Navi/Maps/x.map", true, false},
        {"a..b/..c", true, false},
        {"Navi/", true, false},
        {"..", false, true},
        {"../x", false, true},
        {"Navi\\..\\..", false, true},
        {"a/../b", false, true},
        {"a/..", false, true},
        {"/etc", false, false},
        {"\\Navi", false, false},
        {"/Navi/../x", false, true},
        {"C:\\x", false, false},
        {"c:", false, false},
        {"1:x", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isConfinedRelativePath(c.path), c.confined) << c.path;
        EXPECT_EQ(hasParentComponent(c.path), c.parentComponent) << c.path;
    }
}

}  // namespace
}  // namespace vortel::platform
