#include "platform/message_catalog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vortel::platform {
namespace {

std::string builtCatalog() {
    std::ifstream in(VORTEL_CATALOG_ZH_TW, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(MessageCatalog, GivesTheTranslationsOfABuiltCatalog) {
    const std::string bytes = builtCatalog();
    ASSERT_FALSE(bytes.empty());
    const auto entries = readMessageCatalog(bytes);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->at("Maps"), "地圖");
    EXPECT_EQ(entries->at("%s %s, %s"), "%s %s，%s");
    EXPECT_FALSE(entries->count(""));  // the header is no text of the program
}

// A catalog damaged anywhere gives nothing, so that the program speaks English rather than
// read outside the bytes or show garbage.
TEST(MessageCatalog, RefusesBytesThatAreNoWholeCatalog) {
    const std::string bytes = builtCatalog();
    ASSERT_GT(bytes.size(), 100u);
    std::string wrongMagic = bytes;
    wrongMagic[0] = 'x';
    std::string tableOutside = bytes;
    tableOutside[12] = tableOutside[13] = tableOutside[14] = tableOutside[15] = '\xff';
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"its header cut", bytes.substr(0, 20)},
        {"cut in half", bytes.substr(0, bytes.size() / 2)},
        {"cut before the last NUL", bytes.substr(0, bytes.size() - 1)},
        {"another file's start", wrongMagic},
        {"a table outside", tableOutside},
    };
    for (const auto& c : cases) EXPECT_FALSE(readMessageCatalog(c.bytes)) << c.name;
}

}  // namespace
}  // namespace vortel::platform
