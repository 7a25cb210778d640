/*
 * Checks how one description element is read into an UpdateInfo record. Each test wraps a fragment
 * of XML, parses it, passes the element to readUpdateInfo and looks at the record; rule tables
 * cover numbers, versions, digests and actions. Failures are contained at different levels: a bad
 * type or size of the description rejects all of it, a bad source costs only that source, and an
 * incomplete action only that action. The last test goes beyond one record and asks a whole list
 * for its remove mode.
 */
#include "discovery/update_info_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "discovery/remove_mode.h"

namespace vortel::discovery {
namespace {

// Reads <updateinfo>inner</updateinfo>, parsed the way the document reader parses.
bool readDescription(const std::string& inner, UpdateInfo& info) {
    // The parsed tree lives only until this function returns, while the tests look at the record
    // afterwards, so the record has to own its texts.
    pugi::xml_document document;
    std::string xml = "<updateinfo>" + inner + "</updateinfo>";
    // The default flags of pugixml discard comments. With parse_comments they stay in the tree as
    // nodes, which the cases with comments depend on: one inside a hash costs the source, one
    // between sources must not.
    EXPECT_TRUE(document.load_string(xml.c_str(), pugi::parse_default | pugi::parse_comments))
        << xml;
    return readUpdateInfo(document.document_element(), info);
}

std::string sourceWithHash(const std::string& hashChildren) {
    return "<sources><source><uri>http://h/p.rar</uri><hash>" + hashChildren +
           "</hash></source></sources>";
}

TEST(UpdateInfoReader, ReadsEveryFieldOfADescription) {
    UpdateInfo info;
    ASSERT_TRUE(readDescription(R"(
        <type>2</type>
        <releasedate>2014-08-20</releasedate>
        <vortelminver>1.2.0</vortelminver>
        <supporteddevices><d>KESTRA-M9</d><d/><d>KESTRA-ROAMER5</d></supporteddevices>
        <description> Navigation program </description>
        <version>V3.4.1</version>
        <releasenote><![CDATA[line one
<b>two</b>]]></releasenote>
        <size>52428800</size>
        <path>Navi\Navi.exe</path>
        <unknown>ignored</unknown>
        <sources>
          <source><uri>http://h/prog.rar</uri><size>123</size>
            <hash><type>md5</type><value>900150983cd24fb0d6963f7d28e17f72</value></hash>
          </source>
        </sources>
        <preactions><a type="rename" parameter1="A\b" parameter2="c/D"/></preactions>
        <actions><a type="copy" parameter1="Navi" parameter2="pkg/navi"/></actions>
        <postactions><a type="deleteAllBut" parameter1="Navi" parameter2="x.dat y.dat"/></postactions>
        <restorefile><f parameter1="Navi\user.dat"/></restorefile>)",
                                info));
    EXPECT_EQ(info.type, wireNumber(PackageType::prog));
    EXPECT_EQ(info.releasedate, "2014-08-20");
    EXPECT_EQ(info.vortelminver, "1.2.0");
    // The empty element in the middle is kept as an empty string, so the devices stay at their
    // positions.
    EXPECT_EQ(info.supporteddevices, (SupportedDevices{"KESTRA-M9", "", "KESTRA-ROAMER5"}));
    EXPECT_EQ(info.description, " Navigation program ");  // texts are never trimmed
    EXPECT_EQ(info.version, "V3.4.1");
    // Markup inside CDATA is plain text, so the b tags arrive as written, together with the line
    // break.
    EXPECT_EQ(info.releasenote, "line one\n<b>two</b>");
    EXPECT_EQ(info.size, 52428800u);
    EXPECT_EQ(info.path, "Navi\\Navi.exe");  // separators stay as written
    ASSERT_EQ(info.sources.size(), 1u);
    EXPECT_EQ(info.sources[0].uri, "http://h/prog.rar");
    EXPECT_EQ(info.sources[0].size, 123u);
    EXPECT_EQ(info.sources[0].hash.algorithm, DigestAlgorithm::md5);
    EXPECT_EQ(info.sources[0].hash.hex(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(info.preactions, (UpdateActions{{ActionKind::rename, "A\\b", "c/D"}}));
    EXPECT_EQ(info.actions, (UpdateActions{{ActionKind::copy, "Navi", "pkg/navi"}}));
    EXPECT_EQ(info.postactions, (UpdateActions{{ActionKind::deleteAllBut, "Navi", "x.dat y.dat"}}));
    EXPECT_EQ(info.restoreFiles, (std::vector<std::string>{"Navi\\user.dat"}));
}

TEST(UpdateInfoReader, LeavesAFreshRecordForAnEmptyDescription) {
    UpdateInfo info;
    ASSERT_TRUE(readDescription("<!-- nothing here --><other>x</other>", info));
    EXPECT_EQ(info, UpdateInfo{});
    EXPECT_EQ(info.type, 0);
}

TEST(UpdateInfoReader, TakesTheFirstTextOrCdataChildAsTheText) {
    UpdateInfo info;
    // In the description the comment is skipped, "first" is taken, and "second" is lost because
    // the b element makes it a separate text node. In the release note an element precedes the
    // CDATA and is skipped as well. An empty version element reads as an empty string.
    ASSERT_TRUE(
        readDescription("<description><!-- c -->first<b/>second</description>"
                        "<releasenote><x/><![CDATA[ cdata ]]></releasenote>"
                        "<version></version>",
                        info));
    EXPECT_EQ(info.description, "first");
    EXPECT_EQ(info.releasenote, " cdata ");
    EXPECT_EQ(info.version, "");
}

// The type and size are compared only for accepted rows; in rejected rows they are placeholders.
struct NumberCase {
    const char* children;
    bool accepted;
    std::int32_t type;
    std::uint64_t size;
};

// A type must lie in 1 to 6 and a size must fit in 64 bits without a sign. 18446744073709551615 is
// 2^64 - 1 and passes; one more is refused instead of wrapping to 0. The two fields differ in one
// point: blanks before the digits are allowed for a type but not for a size. In the last row type
// 2 and size 10 are good, yet the later type 9 rejects the whole description.
const NumberCase kNumberCases[] = {
    {"<type>1</type>", true, 1, 0},
    {"<type>6</type>", true, 6, 0},
    {"<type>04</type>", true, 4, 0},
    {"<type> 3</type>", true, 3, 0},  // blanks before the digits are allowed
    {"<type>\t\n 5</type>", true, 5, 0},
    {"<type>7</type>", false, 0, 0},
    {"<type>0</type>", false, 0, 0},
    {"<type>-1</type>", false, 0, 0},
    {"<type>+1</type>", false, 0, 0},
    {"<type>1 </type>", false, 0, 0},  // nothing may follow the digits
    {"<type>1a</type>", false, 0, 0},
    {"<type>4294967297</type>", false, 0, 0},  // would wrap to 1 in 32 bits
    {"<type></type>", false, 0, 0},
    {"<type> </type>", false, 0, 0},
    {"<size>0</size>", true, 0, 0},
    {"<size>4294967295</size>", true, 0, 4294967295u},
    {"<size>4294967296</size>", true, 0, 4294967296u},  // a package of 4 GiB or more is real
    {"<size>18446744073709551615</size>", true, 0, 18446744073709551615u},
    {"<size>18446744073709551616</size>", false, 0, 0},
    {"<size>-1</size>", false, 0, 0},
    {"<size> 5</size>", false, 0, 0},
    {"<size>5 </size>", false, 0, 0},
    {"<size>0x10</size>", false, 0, 0},
    {"<size>1e3</size>", false, 0, 0},
    {"<size></size>", false, 0, 0},
    {"<type>2</type><size>10</size><type>9</type>", false, 0, 0},  // the later bad one counts
};

TEST(UpdateInfoReader, AcceptsOnlyWholeDecimalNumbersForTypeAndSize) {
    for (const NumberCase& c : kNumberCases) {
        UpdateInfo info;
        EXPECT_EQ(readDescription(c.children, info), c.accepted) << c.children;
        if (c.accepted) {
            EXPECT_EQ(info.type, c.type) << c.children;
            EXPECT_EQ(info.size, c.size) << c.children;
        }
    }
}

struct VersionCase {
    const char* text;
    const char* stored;
};

// A version is rewritten only if "/" is its fifth character and three numbers can be read around
// the slashes. "2014/08/05" gives 2014, 8 and 5, written back without padding as "2014/8/5";
// "0014/00/01" shows that the year loses its zeros too. What fails the pattern is kept character
// for character, including 99999999999, which is above the 32-bit limit of 2147483647.
const VersionCase kVersionCases[] = {
    {"2014/08/26", "2014/8/26"},
    {"2014/08/05", "2014/8/5"},
    {"0014/00/01", "14/0/1"},
    {"2014/ 8/ 5", "2014/8/5"},        // each number reads as "%d" reads it
    {"2014/08/26 beta", "2014/8/26"},  // the pattern ends after the third number
    {"V1.2.3", "V1.2.3"},
    {"2014", "2014"},
    {"2014/", "2014/"},
    {"2014-08-26", "2014-08-26"},
    {"201/08/26", "201/08/26"},  // the fifth character is not "/"
    {"2014/08", "2014/08"},      // fewer than three numbers: unchanged
    {"2014/08/", "2014/08/"},
    {"2014/ab/cd", "2014/ab/cd"},
    {"abcd/01/02", "abcd/01/02"},
    {"2014/99999999999/1", "2014/99999999999/1"},  // beyond 32 bits
};

TEST(UpdateInfoReader, NormalisesDateLikeVersionsOnly) {
    for (const VersionCase& c : kVersionCases) {
        UpdateInfo info;
        // The read must succeed for each row: a version that does not look like a date is no
        // error.
        ASSERT_TRUE(readDescription(std::string("<version>") + c.text + "</version>", info));
        EXPECT_EQ(info.version, c.stored) << c.text;
    }
}

// A row with kept set to false expects the whole source to be gone, so its algorithm and hex are
// not compared.
struct HashCase {
    const char* name;
    std::string hashChildren;
    bool kept;
    DigestAlgorithm algorithm;
    const char* hex;
};

// The children of a hash are taken in order, starting from SHA-1, and a value is measured against
// the algorithm known at that moment: 32 hex digits for MD5, 40 for SHA-1, 64 for SHA-256. A
// 32-digit value before the md5 type is therefore refused, as SHA-1 wants 40. A type after the
// value may repeat the algorithm but not change the length. Without a value element the digest
// stays empty and the source is kept, whereas an empty value element drops it.
const HashCase kHashCases[] = {
    {"value alone is SHA-1", "<value>a9993e364706816aba3e25717850c26c9cd0d89d</value>", true,
     DigestAlgorithm::sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"md5 then value", "<type>md5</type><value>900150983CD24FB0D6963F7D28E17F72</value>", true,
     DigestAlgorithm::md5, "900150983cd24fb0d6963f7d28e17f72"},
    {"sha1 named", "<type>sha1</type><value>A9993E364706816ABA3E25717850C26C9CD0D89D</value>", true,
     DigestAlgorithm::sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"no value", "<type>md5</type>", true, DigestAlgorithm::md5, ""},
    {"blanks around the value", "<value>\n  a9993e364706816aba3e25717850c26c9cd0d89d \t</value>", true,
     DigestAlgorithm::sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"same type again after value",
     "<value>a9993e364706816aba3e25717850c26c9cd0d89d</value><type>sha1</type>", true,
     DigestAlgorithm::sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"comment inside hash",
     "<type>md5</type><!-- x --><value>900150983cd24fb0d6963f7d28e17f72</value>", false,
     DigestAlgorithm::sha1, ""},
    {"text inside hash", "md5<value>a9993e364706816aba3e25717850c26c9cd0d89d</value>", false,
     DigestAlgorithm::sha1, ""},
    {"unknown child",
     "<type>md5</type><value>900150983cd24fb0d6963f7d28e17f72</value><len>16</len>", false,
     DigestAlgorithm::sha1, ""},
    {"unknown algorithm", "<type>sha512</type>", false, DigestAlgorithm::sha1, ""},
    {"sha256 named",
     "<type>sha256</type><value>BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD</value>", true,
     DigestAlgorithm::sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"SHA-256 value one digit short",
     "<type>sha256</type><value>ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a</value>", false,
     DigestAlgorithm::sha1, ""},
    {"algorithm in capitals", "<type>MD5</type>", false, DigestAlgorithm::sha1, ""},
    {"SHA-1 value one digit short", "<value>a9993e364706816aba3e25717850c26c9cd0d89</value>", false,
     DigestAlgorithm::sha1, ""},
    {"MD5 value read as SHA-1 is short",
     "<value>900150983cd24fb0d6963f7d28e17f72</value><type>md5</type>", false,
     DigestAlgorithm::sha1, ""},
    {"type changing the length after value",
     "<value>a9993e364706816aba3e25717850c26c9cd0d89d</value><type>md5</type>", false,
     DigestAlgorithm::sha1, ""},
    {"empty value", "<type>md5</type><value/>", false, DigestAlgorithm::sha1, ""},
};

TEST(UpdateInfoReader, ReadsTheDigestOfASourceOrDropsTheSource) {
    for (const HashCase& c : kHashCases) {
        UpdateInfo info;
        // A bad digest never fails the description itself; the loss shows only in the number of
        // sources.
        ASSERT_TRUE(readDescription(sourceWithHash(c.hashChildren), info)) << c.name;
        ASSERT_EQ(info.sources.size(), c.kept ? 1u : 0u) << c.name;
        if (c.kept) {
            EXPECT_EQ(info.sources[0].hash.algorithm, c.algorithm) << c.name;
            EXPECT_EQ(info.sources[0].hash.hex(), c.hex) << c.name;
        }
    }
}

// A signed list gives SHA-256 beside the SHA-1 older readers take: the stronger proves the file,
// in whichever order they come, and a digest without a value never displaces one with a value.
TEST(UpdateInfoReader, PrefersTheStrongestDigestOfASource) {
    const std::string sha1 = "<hash><type>sha1</type><value>a9993e364706816aba3e25717850c26c9cd0d89d</value></hash>";
    const std::string sha256 =
        "<hash><type>sha256</type><value>ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad</value></hash>";
    const std::string md5 = "<hash><type>md5</type><value>900150983cd24fb0d6963f7d28e17f72</value></hash>";
    struct Case {
        const char* name;
        std::string hashes;
        DigestAlgorithm kept;
    };
    // Both orders of each pair are listed because a reader that kept the first or the last digest
    // would pass one of them by chance. In the last row the stronger algorithm comes without a
    // value and has to lose against the SHA-1 that has one.
    const Case cases[] = {
        {"sha1 then sha256", sha1 + sha256, DigestAlgorithm::sha256},
        {"sha256 then sha1", sha256 + sha1, DigestAlgorithm::sha256},
        {"sha1 then md5", sha1 + md5, DigestAlgorithm::sha1},
        {"md5 then sha1", md5 + sha1, DigestAlgorithm::sha1},
        {"sha1 then a sha256 without value", sha1 + "<hash><type>sha256</type></hash>", DigestAlgorithm::sha1},
    };
    for (const Case& c : cases) {
        UpdateInfo info;
        ASSERT_TRUE(readDescription("<sources><source><uri>http://h/p.rar</uri>" + c.hashes + "</source></sources>", info));
        ASSERT_EQ(info.sources.size(), 1u) << c.name;
        EXPECT_EQ(info.sources[0].hash.algorithm, c.kept) << c.name;
        // The length check makes sure that the bytes belong to the algorithm kept: 32 for SHA-256,
        // 20 for SHA-1.
        EXPECT_EQ(info.sources[0].hash.bytes.size(), digestLength(c.kept)) << c.name;
    }
}

TEST(UpdateInfoReader, DropsBadSourcesAndKeepsTheOthersInOrder) {
    UpdateInfo info;
    // Two of the five sources go: -1 is no unsigned number, and 18446744073709551616 is 2^64. The
    // others close up, so the 5 GiB source moves to index 1. The last one shows that neither the
    // element's name nor the order of its children matters, and the mirror child shows that
    // unknown children of a source are ignored.
    ASSERT_TRUE(readDescription(R"(<type>4</type><sources>
          <source><uri>http://h/1</uri><size>4294967295</size><mirror>x</mirror></source>
          <source><uri>http://h/bad-size</uri><size>-1</size></source>
          <!-- a comment is no source -->
          <source><uri>http://h/too-big</uri><size>18446744073709551616</size></source>
          <source><uri>http://h/5GiB</uri><size>5368709120</size></source>
          <anything><size>0</size><uri>http://h/3</uri></anything>
        </sources>)",
                                info));
    ASSERT_EQ(info.sources.size(), 3u);
    EXPECT_EQ(info.sources[0].uri, "http://h/1");
    EXPECT_EQ(info.sources[0].size, 4294967295u);
    EXPECT_EQ(info.sources[1].uri, "http://h/5GiB");
    EXPECT_EQ(info.sources[1].size, 5368709120u);
    EXPECT_EQ(info.sources[2].uri, "http://h/3");
    EXPECT_EQ(info.sources[2].size, 0u);
    EXPECT_EQ(info.sources[2].hash, PackageDigest{});  // a fresh digest: SHA-1, no bytes
}

TEST(UpdateInfoReader, KeepsADescriptionWhoseSourcesAreAllBad) {
    UpdateInfo info;
    // Both sources fail, one on its size and one on an unknown child of its hash. The type read
    // before them must survive.
    ASSERT_TRUE(
        readDescription("<type>1</type><sources><s><size>x</size></s>"
                        "<s><hash><md5/></hash></s></sources>",
                        info));
    EXPECT_EQ(info.type, 1);
    EXPECT_TRUE(info.sources.empty());
}

TEST(UpdateInfoReader, KeepsRenameAndUnknownActionsButDropsDeleteAll) {
    UpdateInfo info;
    ASSERT_TRUE(readDescription(R"(<postactions>
          <action type="rename" parameter1="a" parameter2="b"/>
          <action type="deleteAll" parameter1="Navi"/>
          <!-- comment -->
          <action type="format" parameter1="p" parameter2="q"/>
        </postactions>)",
                                info));
    // The unknown action keeps its place in the list but not its parameters: p and q are given,
    // yet both are stored as absent. The deleteAll action leaves no entry at all.
    EXPECT_EQ(info.postactions, (UpdateActions{{ActionKind::rename, "a", "b"},
                                               {ActionKind::unknown, std::nullopt, std::nullopt}}));
}

struct ActionCase {
    const char* element;
    bool kept;
    ActionKind kind;
};

// An action needs a type attribute, and rename, copy and deleteAllBut need both parameters as
// well. An empty parameter2 counts as given, a missing one does not. Type names are compared with
// case, so "Rename" is kept as unknown rather than read as rename, and so is an empty type. A
// deleteAll is dropped with or without parameters.
const ActionCase kActionCases[] = {
    {R"(<a type="rename" parameter1="x" parameter2="y"/>)", true, ActionKind::rename},
    {R"(<a type="deleteAllBut" parameter1="x" parameter2=""/>)", true, ActionKind::deleteAllBut},
    {R"(<a parameter1="x" type="copy" parameter2="y"/>)", true, ActionKind::copy},
    {R"(<a type="" parameter1="x" parameter2="y"/>)", true, ActionKind::unknown},
    {R"(<a type="Rename" parameter1="x" parameter2="y"/>)", true, ActionKind::unknown},
    {R"(<a parameter1="x" parameter2="y"/>)", false, ActionKind::unknown},
    {R"(<a type="rename" parameter1="x"/>)", false, ActionKind::unknown},
    {R"(<a type="deleteAllBut" parameter2="y"/>)", false, ActionKind::unknown},
    {R"(<a type="copy"/>)", false, ActionKind::unknown},
    {R"(<a type="deleteAll"/>)", false, ActionKind::unknown},
    {R"(<a type="deleteAll" parameter1="x" parameter2="y"/>)", false, ActionKind::unknown},
    {R"(<a><type>rename</type></a>)", false, ActionKind::unknown},  // data are attributes only
};

TEST(UpdateInfoReader, ReadsActionsFromAttributesAndDropsIncompleteOnes) {
    // Each element name is paired with a pointer to the member it must fill, so the same rows run
    // against three lists and a reader that mixed them up would be caught.
    const std::pair<const char*, UpdateActions UpdateInfo::*> kLists[] = {
        {"preactions", &UpdateInfo::preactions},
        {"actions", &UpdateInfo::actions},
        {"postactions", &UpdateInfo::postactions},
    };
    for (const auto& [list, field] : kLists) {
        for (const ActionCase& c : kActionCases) {
            UpdateInfo info;
            std::string xml = std::string("<") + list + ">" + c.element + "</" + list + ">";
            ASSERT_TRUE(readDescription(xml, info)) << xml;
            const UpdateActions& actions = info.*field;
            ASSERT_EQ(actions.size(), c.kept ? 1u : 0u) << xml;
            // Only a kept action can be indexed; for a dropped one the list is empty.
            if (c.kept) {
                EXPECT_EQ(actions[0].kind, c.kind) << xml;
            }
        }
    }
}

TEST(UpdateInfoReader, RestoreFilesComeFromParameter1InOrder) {
    UpdateInfo info;
    // An entry counts if it has the parameter1 attribute, even an empty one, which is stored as an
    // empty string. An entry with only parameter2 or with element text is skipped. The element
    // name is free, and slashes stay as written.
    ASSERT_TRUE(readDescription(R"(<restorefile>
          <file parameter1="Navi/b.dat"/>
          <file parameter2="Navi/skipped.dat"/>
          <file>Navi/skipped-too.dat</file>
          <file parameter1=""/>
          <other parameter1="Navi\a.dat"/>
        </restorefile>)",
                                info));
    EXPECT_EQ(info.restoreFiles, (std::vector<std::string>{"Navi/b.dat", "", "Navi\\a.dat"}));
}

TEST(UpdateInfoReader, RemoveModeIsTheLastOneTheListGave) {
    // The records are filled one after another while the rest stay fresh, so each step shows what
    // one more record changes for the whole list.
    UpdateInfos list(4);
    EXPECT_EQ(removeModeOf(list), "");
    ASSERT_TRUE(readDescription("<RemoveMode>FormatMode</RemoveMode>", list[0]));
    EXPECT_EQ(list[0].removeMode, "FormatMode");
    EXPECT_EQ(removeModeOf(list), "FormatMode");
    ASSERT_TRUE(readDescription("<removemode>DeleteMode</removemode>", list[1]));  // exact name only
    // With its name in small letters the element is ignored, so this record counts as giving no
    // mode and the earlier FormatMode still holds.
    EXPECT_EQ(list[1], UpdateInfo{});
    EXPECT_EQ(removeModeOf(list), "FormatMode");
    // An empty element is different from none: it counts as given and replaces FormatMode with an
    // empty mode.
    ASSERT_TRUE(readDescription("<RemoveMode/>", list[2]));
    EXPECT_EQ(removeModeOf(list), "");
    ASSERT_TRUE(readDescription("<RemoveMode>LowLevelFormat</RemoveMode>", list[3]));
    EXPECT_EQ(removeModeOf(list), "LowLevelFormat");
}

}  // namespace
}  // namespace vortel::discovery
