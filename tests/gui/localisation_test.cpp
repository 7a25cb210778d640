#include "gui/localisation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <set>

#include "platform/message_catalog.h"
#include "gui/resource_archive.h"
#include "platform/translate.h"
#include "test_support.h"

namespace vortel::gui {
namespace {

using platform::readMessageCatalog;
using Table = std::unordered_map<std::string, std::string>;

const std::string kCatalogHeader = R"(msgid ""
msgstr ""
"Project-Id-Version: test\n"
"PO-Revision-Date: 2026-01-01 00:00+0000\n"
"Last-Translator: test\n"
"Language-Team: test\n"
"Language: zh_TW\n"
"MIME-Version: 1.0\n"
"Content-Type: text/plain; charset=UTF-8\n"
"Content-Transfer-Encoding: 8bit\n"

)";

// Two entries; msgfmt sorts them, so the tables hold the header, "Apple", "Banana".
const std::string kFruitEntries =
    "msgid \"Apple\"\nmsgstr \"蘋果\"\n\n"
    "msgid \"Banana\"\nmsgstr \"香蕉\"\n";

// The bytes msgfmt makes of a catalog with these entries.
std::string compileCatalog(const std::string& entries) {
    test::TempDir dir;
    test::writeFile(dir / "c.po", kCatalogHeader + entries);
    const int status =
        test::runCommand("msgfmt --check -o '" + (dir / "c.mo") + "' '" + (dir / "c.po") + "'");
    EXPECT_EQ(status, 0) << entries;
    return test::readFile(dir / "c.mo");
}

std::uint32_t wordAt(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

void putWord(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

// Header words of a catalog, by position.
constexpr std::size_t kCount = 8, kSourceTable = 12, kTranslationTable = 16, kHashSize = 20;

// Where the (length, offset) pair of text index of a table lies.
std::size_t pairAt(const std::string& bytes, std::size_t tableWord, std::uint32_t index) {
    return wordAt(bytes, tableWord) + 8 * index;
}

TEST(MessageCatalog, ReadsEveryEntryButTheHeader) {
    const std::string catalog =
        compileCatalog(kFruitEntries +
                       "\nmsgid \"Drive %s is full\\n.Delete \\\"%d\\\" files.\"\n"
                       "msgstr \"磁碟 %s 已滿。\\n請刪除「%d」個檔案。\"\n");

    const std::optional<Table> table = readMessageCatalog(catalog);

    ASSERT_TRUE(table);
    const Table expected = {
        {"Apple", "蘋果"},
        {"Banana", "香蕉"},
        {"Drive %s is full\n.Delete \"%d\" files.", "磁碟 %s 已滿。\n請刪除「%d」個檔案。"},
    };
    EXPECT_EQ(*table, expected);
}

TEST(MessageCatalog, LaterDuplicateReplacesEarlier) {
    std::string catalog = compileCatalog(kFruitEntries);
    // Make source text 2 ("Banana") a second "Apple".
    const std::size_t apple = pairAt(catalog, kSourceTable, 1);
    const std::size_t banana = pairAt(catalog, kSourceTable, 2);
    putWord(catalog, banana, wordAt(catalog, apple));
    putWord(catalog, banana + 4, wordAt(catalog, apple + 4));

    EXPECT_EQ(readMessageCatalog(catalog), (Table{{"Apple", "香蕉"}}));
}

TEST(MessageCatalog, TranslationThatIsNotUtf8IsKeptEmpty) {
    const std::string catalog = compileCatalog(kFruitEntries);
    const std::size_t apple = wordAt(catalog, pairAt(catalog, kTranslationTable, 1) + 4);
    struct Case {
        const char* what;
        std::string bytes;  // put over the six bytes of "蘋果"
    };
    const Case cases[] = {
        {"a byte that cannot start a character", "\xff\x98\x8b\xe6\x9e\x9c"},
        {"a character cut short", "\xe8\x98\x41\xe6\x9e\x9c"},
        {"an overlong form", "\xe0\x80\xaf\xe6\x9e\x9c"},
        {"a surrogate", "\xed\xa0\x80\xe6\x9e\x9c"},
        {"a character cut by the end of the text", "\xe8\x98\x8b\x41\xe6\x9e"},
    };
    for (const Case& c : cases) {
        std::string damaged = catalog;
        damaged.replace(apple, 6, c.bytes);
        const std::optional<Table> table = readMessageCatalog(damaged);
        ASSERT_TRUE(table) << c.what;
        EXPECT_EQ(table->at("Apple"), "") << c.what;
        EXPECT_EQ(table->at("Banana"), "香蕉") << c.what;
    }
}

TEST(MessageCatalog, DamagedCatalogGivesNothing) {
    const std::string catalog = compileCatalog(kFruitEntries);
    const std::size_t size = catalog.size();
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    const Case cases[] = {
        {"empty", [](std::string& b) { b.clear(); }},
        {"header cut short", [](std::string& b) { b.resize(27); }},
        {"big-endian magic", [](std::string& b) { putWord(b, 0, 0xde120495); }},
        {"not a catalog", [](std::string& b) { b = std::string(64, 'x'); }},
        {"cut inside the texts", [&](std::string& b) { b.resize(size - 3); }},
        {"cut inside the tables", [](std::string& b) { b.resize(40); }},
        {"huge string count", [](std::string& b) { putWord(b, kCount, 0xffffffff); }},
        {"source table past the end",
         [&](std::string& b) { putWord(b, kSourceTable, static_cast<std::uint32_t>(size)); }},
        {"translation table offset wrapping round",
         [](std::string& b) { putWord(b, kTranslationTable, 0xfffffff8); }},
        {"hash table whose size wraps round in 32 bits",
         [](std::string& b) { putWord(b, kHashSize, 0x40000000); }},
        {"text offset past the end",
         [&](std::string& b) {
             putWord(b, pairAt(b, kTranslationTable, 2) + 4, static_cast<std::uint32_t>(size));
         }},
        {"text length past the end",
         [&](std::string& b) {
             putWord(b, pairAt(b, kSourceTable, 1), static_cast<std::uint32_t>(size));
         }},
        {"text offset plus length wrapping round",
         [](std::string& b) {
             const std::size_t pair = pairAt(b, kSourceTable, 1);
             putWord(b, pair, 0xffffffff);
             putWord(b, pair + 4, 2);
         }},
    };
    for (const Case& c : cases) {
        std::string damaged = catalog;
        c.damage(damaged);
        EXPECT_EQ(readMessageCatalog(damaged), std::nullopt) << c.what;
    }
}

// Every test starts and ends in English: the translation table is program-wide.
class Localisation : public ::testing::Test {
  protected:
    Localisation() { setLanguage(kEnglish); }
    ~Localisation() override { setLanguage(kEnglish); }
};

TEST_F(Localisation, EmbeddedCatalogsTranslateAndEnglishComesBack) {
    EXPECT_TRUE(setLanguage(kSimplifiedChinese));
    EXPECT_EQ(currentLanguage(), kSimplifiedChinese);
    EXPECT_EQ(translate("Old version"), "旧版本");
    EXPECT_EQ(translate("Next"), "下一步");

    EXPECT_TRUE(setLanguage(kTraditionalChinese));
    EXPECT_EQ(translate("Old version"), "舊版本");

    EXPECT_FALSE(setLanguage(kEnglish));
    EXPECT_EQ(currentLanguage(), kEnglish);
    EXPECT_EQ(translate("Old version"), "Old version");
    EXPECT_EQ(translate("Next"), "Next");
}

TEST_F(Localisation, LanguageWithoutCatalogShowsEnglish) {
    for (int language : {kThai, -1, 7}) {
        ASSERT_TRUE(setLanguage(kSimplifiedChinese));
        EXPECT_FALSE(setLanguage(language)) << language;
        EXPECT_EQ(currentLanguage(), language);
        EXPECT_EQ(translate("Old version"), "Old version") << language;
    }
}

TEST_F(Localisation, MissingOrDamagedCatalogLeavesEnglish) {
    std::string damaged = compileCatalog(kFruitEntries);
    putWord(damaged, kCount, 0xffffffff);
    struct Case {
        const char* what;
        std::optional<std::string> catalog;  // nullopt: the archive has no such entry
    };
    const Case cases[] = {{"missing", std::nullopt}, {"damaged", damaged}, {"empty", ""}};
    for (const Case& c : cases) {
        ASSERT_TRUE(setLanguage(kTraditionalChinese));
        std::vector<std::string> asked;
        const auto reader = [&](const std::string& name) -> std::unique_ptr<std::vector<char>> {
            asked.push_back(name);
            if (!c.catalog) return nullptr;
            return std::make_unique<std::vector<char>>(c.catalog->begin(), c.catalog->end());
        };

        EXPECT_FALSE(setLanguage(kSimplifiedChinese, reader)) << c.what;
        EXPECT_EQ(asked, std::vector<std::string>{"locale/zh_CN/LC_MESSAGES/vortel.mo"}) << c.what;
        EXPECT_EQ(currentLanguage(), kSimplifiedChinese) << c.what;
        EXPECT_EQ(translate("Old version"), "Old version") << c.what;
    }
}

TEST_F(Localisation, CatalogOfTheLanguageFillsTheTable) {
    const std::string catalog = compileCatalog(kFruitEntries);
    std::vector<std::string> asked;
    const auto reader = [&](const std::string& name) {
        asked.push_back(name);
        return std::make_unique<std::vector<char>>(catalog.begin(), catalog.end());
    };

    EXPECT_TRUE(setLanguage(kTraditionalChinese, reader));
    EXPECT_EQ(asked, std::vector<std::string>{"locale/zh_TW/LC_MESSAGES/vortel.mo"});
    EXPECT_EQ(translate("Banana"), "香蕉");
    // Only the new catalog counts: nothing of an earlier language stays.
    EXPECT_EQ(translate("Old version"), "Old version");
}

// Sets the locale variables for one test and puts the old values back.
class LocaleVariables {
  public:
    LocaleVariables() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    LocaleVariables(const LocaleVariables&) = delete;
    LocaleVariables& operator=(const LocaleVariables&) = delete;
    ~LocaleVariables() {
        for (const auto& [name, value] : saved_) assign(name, value ? value->c_str() : "");
    }
    // An empty value unsets the variable.
    void set(const char* lcAll, const char* lang) {
        assign("LC_ALL", lcAll);
        assign("LC_MESSAGES", "");
        assign("LANG", lang);
    }

  private:
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    static void assign(const std::string& name, const char* value) {
        if (*value == '\0') {
            unsetenv(name.c_str());
        } else {
            setenv(name.c_str(), value, 1);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Localisation, SystemLanguageFollowsTheLocaleOfTheSession) {
    struct Case {
        const char* lcAll;
        const char* lang;
        int system;
        int startup;
    };
    const Case cases[] = {
        {"", "zh_TW.UTF-8", kTraditionalChinese, kTraditionalChinese},
        {"", "zh_CN.UTF-8", kSimplifiedChinese, kSimplifiedChinese},
        {"", "th_TH.UTF-8", kThai, kEnglish},
        {"", "de_DE", kEnglish, kEnglish},
        {"", "", kEnglish, kEnglish},
        {"zh_CN.UTF-8", "zh_TW.UTF-8", kSimplifiedChinese, kSimplifiedChinese},
        {"th_TH.UTF-8", "zh_CN.UTF-8", kThai, kEnglish},
    };
    LocaleVariables variables;
    for (const Case& c : cases) {
        variables.set(c.lcAll, c.lang);
        EXPECT_EQ(systemLanguage(), c.system) << "LC_ALL=" << c.lcAll << " LANG=" << c.lang;
        EXPECT_EQ(startupLanguage(), c.startup) << "LC_ALL=" << c.lcAll << " LANG=" << c.lang;
    }
}

// The printf directives of a text, in order ("%s", "%u", "%%", "%-3d" ...).
std::vector<std::string> printfDirectives(const std::string& text) {
    static const std::regex directive(R"(%[-+ #0]*[0-9]*(\.[0-9]+)?(l|ll|h|z)?[a-zA-Z%])");
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), directive), end; it != end; ++it) {
        found.push_back(it->str());
    }
    return found;
}

Table embeddedCatalog(const std::string& language) {
    const std::string name = "locale/" + language + "/LC_MESSAGES/vortel.mo";
    const std::unique_ptr<std::vector<char>> bytes = readResource(name);
    if (!bytes) {
        ADD_FAILURE() << name << " is not in the resource archive";
        return {};
    }
    std::optional<Table> table = readMessageCatalog(std::string_view(bytes->data(), bytes->size()));
    if (!table) {
        ADD_FAILURE() << name << " cannot be read";
        return {};
    }
    return std::move(*table);
}

TEST(EmbeddedCatalogs, TranslateEveryTextKeepingItsPlaceholders) {
    for (const char* language : {"zh_TW", "zh_CN"}) {
        const Table table = embeddedCatalog(language);
        EXPECT_FALSE(table.empty()) << language;
        for (const auto& [english, translation] : table) {
            EXPECT_FALSE(translation.empty()) << language << ": " << english;
            EXPECT_EQ(printfDirectives(translation), printfDirectives(english))
                << language << ": " << english << " -> " << translation;
        }
    }
}

// Two entries run together into one (a sentence's full stop followed at once by the next
// text's capital) translate neither text: both then show in English.
TEST(EmbeddedCatalogs, EachEntryHoldsOneText) {
    static const std::regex runTogether(R"([a-z)]\.[A-Z])");
    for (const char* language : {"zh_TW", "zh_CN"}) {
        for (const auto& entry : embeddedCatalog(language)) {
            EXPECT_FALSE(std::regex_search(entry.first, runTogether)) << language << ": " << entry.first;
        }
    }
}

TEST(EmbeddedCatalogs, BothLanguagesHoldTheSameTexts) {
    std::set<std::string> traditional, simplified;
    for (const auto& entry : embeddedCatalog("zh_TW")) traditional.insert(entry.first);
    for (const auto& entry : embeddedCatalog("zh_CN")) simplified.insert(entry.first);
    EXPECT_EQ(traditional, simplified);
}

}  // namespace
}  // namespace vortel::gui
