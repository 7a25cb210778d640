/*
 * Checks how message catalogs in the gettext .mo format become the program's translation table.
 * The tests build small catalogs with msgfmt, hand the raw bytes to catalogTranslations with a
 * NUL-separated list of source texts, and compare the table that comes back. The damage tests
 * patch single header or table words of a good catalog. The fixture tests go through setLanguage,
 * replacing its archive by a reader function where they need their own bytes, and look at the
 * result through translate. The last tests read the catalogs embedded in the program and check
 * their contents.
 */
#include "gui/localisation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <regex>
#include <set>

#include "gui/resource_archive.h"
#include "platform/translate.h"
#include "session/language.h"
#include "test_support.h"

namespace vortel::gui {
namespace {

using session::kEnglish;
using session::kSimplifiedChinese;
using session::kThai;
using session::kTraditionalChinese;
using Table = Translations;
using namespace std::string_literals;

// The entry with the empty msgid sorts first, so it is text 0 of both tables and real texts start
// at index 1. In this raw string \n stays two characters, for msgfmt to turn into a line end. The
// blank last line parts the header from the first entry.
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

// The list of source texts that goes with kFruitEntries.
const std::string kFruitTexts = "Apple\0Banana\0"s;

// The bytes msgfmt makes of a catalog with these entries.
std::string compileCatalog(const std::string& entries) {
    test::TempDir dir;
    test::writeFile(dir / "c.po", kCatalogHeader + entries);
    const int status =
        test::runCommand("msgfmt --check -o '" + (dir / "c.mo") + "' '" + (dir / "c.po") + "'");
    // An ASSERT would not compile here, since it returns without a value. After a failure the
    // function still goes on to read the output file.
    EXPECT_EQ(status, 0) << entries;
    return test::readFile(dir / "c.mo");
}

// Reads four bytes, lowest first, whatever the byte order of the machine: de 12 04 95 gives
// 0x950412de. Without the cast to unsigned char, a signed char such as 0xde would extend to
// 0xffffffde and its set bits would swamp the bytes already gathered.
std::uint32_t wordAt(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// Counterpart of wordAt: overwrites four existing bytes in place, so the size and all other
// offsets stay as they were. The value 2 is written as 02 00 00 00.
void putWord(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

// Header words of a catalog, by position.
constexpr std::size_t kCount = 8, kSourceTable = 12, kTranslationTable = 16, kHashSize = 20;

// Where the (length, offset) pair of text index of a table lies.
std::size_t pairAt(const std::string& bytes, std::size_t tableWord, std::uint32_t index) {
    // A pair takes eight bytes, length first, so adding 4 to the result reaches the text's offset.
    // With a table at 28, the pair of "Apple" (index 1) lies at 36.
    return wordAt(bytes, tableWord) + 8 * index;
}

TEST(CatalogTranslations, GivesEveryListedText) {
    const std::string drive = "Drive %s is full\n.Delete \"%d\" files.";
    // The doubled escapes reach msgfmt as \n and \", which it turns into a line end and a quote,
    // so the stored source text equals drive byte for byte.
    const std::string catalog =
        compileCatalog(kFruitEntries +
                       "\nmsgid \"Drive %s is full\\n.Delete \\\"%d\\\" files.\"\n"
                       "msgstr \"磁碟 %s 已滿。\\n請刪除「%d」個檔案。\"\n");

    // Each listed text must end in a NUL, the added one included; without it the last text would
    // not count.
    const std::optional<Table> table = catalogTranslations(catalog, kFruitTexts + drive + '\0');

    ASSERT_TRUE(table);
    const Table expected = {
        {"Apple", "蘋果"},
        {"Banana", "香蕉"},
        {drive, "磁碟 %s 已滿。\n請刪除「%d」個檔案。"},
    };
    EXPECT_EQ(*table, expected);
}

TEST(CatalogTranslations, TextsTheCatalogLacksAreLeftOut) {
    const std::string catalog = compileCatalog(kFruitEntries);
    // "Cherry" is not in the catalog, and the empty text between the two NULs is the msgid of the
    // header entry, which must not come back as a translation. The s suffix keeps the bytes after
    // the first NUL.
    const std::string texts = "Cherry\0Banana\0\0Apple"s;  // "Apple" lacks its NUL

    EXPECT_EQ(catalogTranslations(catalog, texts), (Table{{"Banana", "香蕉"}}));
}

// wx's conversion from the catalog's UTF-8 fails on such a translation and keeps nothing of it:
// the English text shows, as it did with the program's own reader.
TEST(CatalogTranslations, TranslationThatIsNotUtf8ShowsEnglish) {
    const std::string catalog = compileCatalog(kFruitEntries);
    // Pair 1 of the translation table belongs to "Apple"; the 4 steps over its length to the
    // offset of its bytes.
    const std::size_t apple = wordAt(catalog, pairAt(catalog, kTranslationTable, 1) + 4);
    struct Case {
        const char* what;
        std::string bytes;  // put over the six bytes of "蘋果"
    };
    // "蘋果" is e8 98 8b e6 9e 9c. Each replacement is also six bytes long, so lengths and offsets
    // stay right and only the encoding is wrong. In the last case the final character has two of
    // its three bytes before the closing NUL.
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
        // "Banana" must survive: a bad translation costs its own entry, not the whole table.
        EXPECT_EQ(catalogTranslations(damaged, kFruitTexts), (Table{{"Banana", "香蕉"}})) << c.what;
    }
}

// Damage to the structure must give nullopt, unlike a readable catalog without the wanted texts,
// which gives a table.
TEST(CatalogTranslations, DamagedCatalogGivesNothing) {
    const std::string catalog = compileCatalog(kFruitEntries);
    const std::size_t size = catalog.size();
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    // The header is seven words of four bytes, so 27 bytes is one short. Several values are picked
    // to look harmless in 32-bit sums: 0xfffffff8 plus 8 for pair 1 wraps to 0, and 0x40000000
    // hash slots of four bytes also come to 0. Range checks therefore have to be made without
    // wrapping.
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
             // An offset equal to the size points just past the last byte, where not even the
             // closing NUL of an empty text would fit.
             putWord(b, pairAt(b, kTranslationTable, 2) + 4, static_cast<std::uint32_t>(size));
         }},
        {"text length past the end",
         [&](std::string& b) {
             putWord(b, pairAt(b, kSourceTable, 1), static_cast<std::uint32_t>(size));
         }},
        {"text offset plus length wrapping round",
         [](std::string& b) {
             // Length 0xffffffff plus offset 2 is 1 in 32 bits, which would pass a plain
             // comparison with the size.
             const std::size_t pair = pairAt(b, kSourceTable, 1);
             putWord(b, pair, 0xffffffff);
             putWord(b, pair + 4, 2);
         }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that damage does not add up.
        std::string damaged = catalog;
        c.damage(damaged);
        EXPECT_EQ(catalogTranslations(damaged, kFruitTexts), std::nullopt) << c.what;
    }
}

// Every test starts and ends in English: the translation table is program-wide.
class Localisation : public ::testing::Test {
  protected:
    Localisation() { setLanguage(kEnglish); }
    // Runs also when an ASSERT has left the test early, so a failed test cannot pass its language
    // on to the next.
    ~Localisation() override { setLanguage(kEnglish); }
};

// setLanguage returns true when translations are in use, hence false for English. The switch from
// one Chinese to the other goes straight across, so the second catalog has to replace the first.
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
        // Starting from Chinese each round shows that the old table is emptied; from English the
        // checks below would pass even if nothing were cleared.
        ASSERT_TRUE(setLanguage(kSimplifiedChinese));
        EXPECT_FALSE(setLanguage(language)) << language;
        // The language asked for is kept although its texts show in English.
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
        // Holds asked and c by reference, so it must not be called after this round of the loop.
        const auto reader = [&](const std::string& name) -> std::unique_ptr<std::vector<char>> {
            asked.push_back(name);
            if (!c.catalog) return nullptr;
            return std::make_unique<std::vector<char>>(c.catalog->begin(), c.catalog->end());
        };

        EXPECT_FALSE(setLanguage(kSimplifiedChinese, reader)) << c.what;
        // One name in all three cases: once the catalog is missing or unusable, its .msgids list
        // must not be asked for.
        EXPECT_EQ(asked, std::vector<std::string>{"locale/zh_CN/LC_MESSAGES/vortel.mo"}) << c.what;
        EXPECT_EQ(currentLanguage(), kSimplifiedChinese) << c.what;
        EXPECT_EQ(translate("Old version"), "Old version") << c.what;
    }
}

// The fruit catalog and its list of source texts, by entry name; names asked for are kept.
class FruitArchive {
  public:
    // The returned function keeps a pointer to this object, so the archive must outlive it. The
    // folder in the name is ignored: any .mo name gets the same catalog, whatever the language.
    CatalogReader reader(bool withTexts) {
        return [this, withTexts](const std::string& name) -> std::unique_ptr<std::vector<char>> {
            // Noted before the answer is chosen, so requests answered with nullptr are kept too.
            asked.push_back(name);
            const bool isCatalog = name.ends_with(".mo");
            if (!isCatalog && !withTexts) return nullptr;
            const std::string& bytes = isCatalog ? catalog_ : kFruitTexts;
            return std::make_unique<std::vector<char>>(bytes.begin(), bytes.end());
        };
    }
    std::vector<std::string> asked;

  private:
    std::string catalog_ = compileCatalog(kFruitEntries);
};

TEST_F(Localisation, CatalogOfTheLanguageFillsTheTable) {
    FruitArchive archive;

    EXPECT_TRUE(setLanguage(kTraditionalChinese, archive.reader(true)));
    // The order counts: the catalog first, then its list.
    EXPECT_EQ(archive.asked, (std::vector<std::string>{"locale/zh_TW/LC_MESSAGES/vortel.mo",
                                                       "locale/zh_TW/LC_MESSAGES/vortel.msgids"}));
    EXPECT_EQ(translate("Banana"), "香蕉");
    // Only the new catalog counts: nothing of an earlier language stays.
    EXPECT_EQ(translate("Old version"), "Old version");
}

TEST_F(Localisation, CatalogWithoutItsListOfTextsLeavesEnglish) {
    ASSERT_TRUE(setLanguage(kTraditionalChinese));
    FruitArchive archive;

    EXPECT_FALSE(setLanguage(kSimplifiedChinese, archive.reader(false)));
    EXPECT_EQ(currentLanguage(), kSimplifiedChinese);
    // "香蕉" here would mean the new catalog was used without its list, and "舊版本" below that the old
    // table was still there.
    EXPECT_EQ(translate("Banana"), "Banana");
    EXPECT_EQ(translate("Old version"), "Old version");
}

// The printf directives of a text, in order ("%s", "%u", "%%", "%-3d" ...).
std::vector<std::string> printfDirectives(const std::string& text) {
    // Matches flags, width, precision, length and conversion: "%.2f of %lu" gives "%.2f" and
    // "%lu". A space is a flag, so "50% done" yields "% d".
    static const std::regex directive(R"(%[-+ #0]*[0-9]*(\.[0-9]+)?(l|ll|h|z)?[a-zA-Z%])");
    std::vector<std::string> found;
    // Matches do not overlap: "%%d" gives just "%%", and its d is plain text.
    for (std::sregex_iterator it(text.begin(), text.end(), directive), end; it != end; ++it) {
        found.push_back(it->str());
    }
    return found;
}

// The embedded catalog's translations of every text of its list. Each listed text must have
// one: the list and the catalog come from the same file.
Table embeddedCatalog(const std::string& language) {
    const std::string folder = "locale/" + language + "/LC_MESSAGES/";
    const std::unique_ptr<std::vector<char>> catalog = readResource(folder + "vortel.mo");
    const std::unique_ptr<std::vector<char>> texts = readResource(folder + "vortel.msgids");
    if (!catalog || !texts) {
        ADD_FAILURE() << folder << " lacks the catalog or its list of texts";
        return {};
    }
    // Pointer and size are passed together because both resources hold NULs, at which a plain C
    // string would end.
    std::optional<Table> table = catalogTranslations({catalog->data(), catalog->size()},
                                                     {texts->data(), texts->size()});
    if (!table) {
        ADD_FAILURE() << folder << "vortel.mo cannot be read";
        return {};
    }
    // Each NUL ends one listed text, and catalogTranslations leaves out texts without a
    // translation, so a gap shows as a smaller table.
    EXPECT_EQ(table->size(), static_cast<std::size_t>(std::count(texts->begin(), texts->end(), '\0')))
        << language << ": a listed text has no translation";
    // *table is not a plain local name, so without the move it would be copied.
    return std::move(*table);
}

TEST(EmbeddedCatalogs, TranslateEveryTextKeepingItsPlaceholders) {
    for (const char* language : {"zh_TW", "zh_CN"}) {
        const Table table = embeddedCatalog(language);
        EXPECT_FALSE(table.empty()) << language;
        for (const auto& [english, translation] : table) {
            EXPECT_FALSE(translation.empty()) << language << ": " << english;
            // Compared in order, because printf takes its arguments in order: a translation that
            // swaps %s and %d would read each with the wrong type.
            EXPECT_EQ(printfDirectives(translation), printfDirectives(english))
                << language << ": " << english << " -> " << translation;
        }
    }
}

// Two entries run together into one (a sentence's full stop followed at once by the next
// text's capital) translate neither text: both then show in English.
TEST(EmbeddedCatalogs, EachEntryHoldsOneText) {
    // Finds "l.D" in "full.Delete", but not "full. Delete" with its space, nor "vortel.mo" with a
    // small letter after the stop.
    static const std::regex runTogether(R"([a-z)]\.[A-Z])");
    for (const char* language : {"zh_TW", "zh_CN"}) {
        for (const auto& entry : embeddedCatalog(language)) {
            EXPECT_FALSE(std::regex_search(entry.first, runTogether)) << language << ": " << entry.first;
        }
    }
}

// Compares source texts only. Two unreadable catalogs would give equal empty sets, but
// embeddedCatalog has then already reported the failure.
TEST(EmbeddedCatalogs, BothLanguagesHoldTheSameTexts) {
    std::set<std::string> traditional, simplified;
    for (const auto& entry : embeddedCatalog("zh_TW")) traditional.insert(entry.first);
    for (const auto& entry : embeddedCatalog("zh_CN")) simplified.insert(entry.first);
    EXPECT_EQ(traditional, simplified);
}

}  // namespace
}  // namespace vortel::gui
