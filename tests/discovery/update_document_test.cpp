/*
 * Checks how an update XML becomes records in a caller's UpdateInfos list. Most tests fill a list
 * in append mode from XML built by two helpers, then read a second document and compare the list
 * with what it held before. Append adds records at the end; refresh writes into the records
 * already there, and only when the new document maps one to one onto them. A refused document has
 * to leave the list as it was, with the reason told by the result, a problem text or a debug line.
 */
#include "discovery/update_document.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace vortel::discovery {
namespace {

// Puts each string into its own updateinfo element under one root, with no XML declaration. The
// strings go in unescaped, so callers pass ready markup, which also lets them pass a broken
// description.
std::string document(std::initializer_list<std::string> descriptions) {
    std::string xml = "<updateinfos>";
    for (const std::string& d : descriptions) xml += "<updateinfo>" + d + "</updateinfo>";
    return xml + "</updateinfos>";
}

// Gives the inside of one description: a type and a single source with only a URI. The extra
// markup lands behind the sources element as a sibling, which is how a version or a release note
// is added.
std::string description(int type, const std::string& uri, const std::string& more = "") {
    return "<type>" + std::to_string(type) + "</type><sources><source><uri>" + uri +
           "</uri></source></sources>" + more;
}

TEST(UpdateDocument, ReadsDescriptionsInDocumentOrderAndDropsFailures) {
    test::DebugCapture debug;
    UpdateInfos list;
    // The element names differ, yet each child is read as a description, because the name plays no
    // part. Type 9 is out of range, so that child is dropped; the comment and the loose text are
    // passed over. Four elements thus give three records, and prog moves up to index 1.
    ASSERT_EQ(readUpdateDocument(R"(<?xml version="1.0" encoding="UTF-8"?>
        <!-- answer -->
        <updateinfos>
          <map><type>1</type><version>2014/08/26</version></map>
          <!-- between -->
          <broken><type>9</type></broken>
          text between descriptions
          <prog><type> 2</type></prog>
          <untyped><description>no type</description></untyped>
        </updateinfos>)",
                                 list, ReadMode::append),
              DocumentResult::ok);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].type, wireNumber(PackageType::map));
    EXPECT_EQ(list[0].version, "2014/8/26");
    EXPECT_EQ(list[1].type, wireNumber(PackageType::prog));
    // A missing type is no failure, whereas a stated type of 0 is.
    EXPECT_EQ(list[2].type, 0);
    EXPECT_EQ(list[2].description, "no type");
    EXPECT_EQ(debug.text(), "");
}

struct BadDocument {
    const char* name;
    std::string bytes;
    DocumentResult result;
};

// Bytes without exactly one well-formed root element are notXml; a well-formed root with any other
// name is wrongRoot, and case counts. The binary row passes its length of 4, because its first
// byte is NUL: a plain literal would end there and repeat the empty row.
const BadDocument kBadDocuments[] = {
    {"empty", "", DocumentResult::notXml},
    {"blank", " \n\t", DocumentResult::notXml},
    {"comment only", "<?xml version=\"1.0\"?><!-- no element -->", DocumentResult::notXml},
    {"plain text", "Service Unavailable", DocumentResult::notXml},
    {"unclosed root", "<updateinfos><u><type>1</type></u>", DocumentResult::notXml},
    {"mismatched tags", "<updateinfos></updateinfo>", DocumentResult::notXml},
    {"two roots", "<updateinfos/><updateinfos/>", DocumentResult::notXml},
    {"binary", std::string("\x00\x01\x02\xff", 4), DocumentResult::notXml},
    {"root in other case", "<UpdateInfos><u><type>1</type></u></UpdateInfos>",
     DocumentResult::wrongRoot},
    {"html page", "<html><body>moved</body></html>", DocumentResult::wrongRoot},
    {"a description as root", "<updateinfo><type>1</type></updateinfo>", DocumentResult::wrongRoot},
};

TEST(UpdateDocument, TellsAnUnreadableDocumentFromAWrongRootAndLeavesTheListAlone) {
    for (const BadDocument& d : kBadDocuments) {
        test::DebugCapture debug;
        UpdateInfos list;
        // The list starts with one record, so a reader that cleared it before parsing would be
        // noticed.
        ASSERT_EQ(
            readUpdateDocument(document({description(1, "http://h/old")}), list, ReadMode::append),
            DocumentResult::ok);
        UpdateInfos before = list;
        std::string problem;
        EXPECT_EQ(readUpdateDocument(d.bytes, list, ReadMode::append, &problem), d.result)
            << d.name;
        EXPECT_EQ(list, before) << d.name;
        EXPECT_FALSE(problem.empty()) << d.name;
        EXPECT_EQ(problem.find('\n'), std::string::npos) << d.name;
        std::vector<std::string> expectedLines = {
            d.result == DocumentResult::notXml ? "cudocload error\n" : "cuno updateinfos\n"};
        EXPECT_EQ(debug.lines(), expectedLines) << d.name;
    }
}

// A list without descriptions is a valid answer. In the third document the only description fails
// on type 0, which leaves the list empty but does not fail the document.
TEST(UpdateDocument, AcceptsARootWithoutDescriptions) {
    for (const char* bytes : {"<updateinfos/>", "<!-- c --><updateinfos>\n</updateinfos>",
                              "<updateinfos><bad><type>0</type></bad></updateinfos>"}) {
        test::DebugCapture debug;
        UpdateInfos list;
        EXPECT_EQ(readUpdateDocument(bytes, list, ReadMode::append), DocumentResult::ok) << bytes;
        EXPECT_TRUE(list.empty()) << bytes;
        EXPECT_EQ(debug.text(), "") << bytes;
    }
}

TEST(UpdateDocument, AppendsBehindRecordsAlreadyInTheList) {
    UpdateInfos list;
    ASSERT_EQ(readUpdateDocument(document({description(1, "http://h/a")}), list, ReadMode::append),
              DocumentResult::ok);
    ASSERT_EQ(readUpdateDocument(document({description(2, "http://h/b")}), list, ReadMode::append),
              DocumentResult::ok);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].sources.at(0).uri, "http://h/a");
    EXPECT_EQ(list[1].sources.at(0).uri, "http://h/b");
}

TEST(UpdateDocument, RefreshRereadsRecordsInPlace) {
    UpdateInfos list;
    ASSERT_EQ(readUpdateDocument(
                  document({description(1, "http://h/map-old",
                                        "<releasenote>note</releasenote>"
                                        "<restorefile><f parameter1=\"u.dat\"/></restorefile>"),
                            description(2, "http://h/prog-old")}),
                  list, ReadMode::append),
              DocumentResult::ok);
    ASSERT_EQ(list.size(), 2u);
    // These references are taken before the refresh and used after it. They still name the same
    // records only because a refresh neither grows nor reorders the vector, which the address
    // comparison below checks.
    const UpdateInfo& map = list[0];
    const UpdateInfo& prog = list[1];

    std::string answer = document(
        {description(1, "http://h/map-new", "<restorefile><f parameter1=\"u.dat\"/></restorefile>"),
         description(2, "http://h/prog-new")});
    // Two rounds show errors that add up: if sources were appended, the map would have three after
    // the second round instead of one.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(readUpdateDocument(answer, list, ReadMode::refresh), DocumentResult::ok);
    }
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(&list[0], &map);   // records neither moved nor were replaced by others
    EXPECT_EQ(&list[1], &prog);
    ASSERT_EQ(map.sources.size(), 1u);  // lists are read afresh, not added to
    EXPECT_EQ(map.sources[0].uri, "http://h/map-new");
    EXPECT_EQ(map.restoreFiles, (std::vector<std::string>{"u.dat"}));
    EXPECT_EQ(map.releasenote, "note");  // a text the answer leaves out keeps its old value
    EXPECT_EQ(prog.sources.at(0).uri, "http://h/prog-new");
}

TEST(UpdateDocument, RefreshKeepsRecordsThatTheAnswerDoesNotReadInto) {
    UpdateInfos list;
    ASSERT_EQ(
        readUpdateDocument(document({description(1, "http://h/a"), description(2, "http://h/b"),
                                     description(3, "http://h/c")}),
                           list, ReadMode::append),
        DocumentResult::ok);
    UpdateInfo third = list[2];

    // A description that fails takes no position: the next one goes to the second record.
    ASSERT_EQ(readUpdateDocument(document({description(1, "http://h/a2"), "<type>0</type>",
                                           description(2, "http://h/b2"), description(3, "http://h/c")}),
                                 list, ReadMode::refresh),
              DocumentResult::ok);
    // Of the four descriptions the one with type 0 fails, which leaves three for three records.
    // The count is therefore compared after failures are dropped.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].sources.at(0).uri, "http://h/a2");
    EXPECT_EQ(list[1].sources.at(0).uri, "http://h/b2");
    EXPECT_EQ(list[2], third);

    // Records the answer no longer reads into: the re-read does not map onto the list.
    UpdateInfos before = list;
    // Type 8 is out of range, so nothing is left to read into the three records, and the refresh
    // is refused.
    ASSERT_EQ(readUpdateDocument(document({"<type>8</type><sources/>"}), list, ReadMode::refresh),
              DocumentResult::misaligned);
    EXPECT_EQ(list, before);
}

// A description that read at first and fails now must not hand its record to the next one:
// the map would be listed twice and the program never fetched.
TEST(UpdateDocument, RefreshRefusesToShiftADescriptionIntoARecordOfAnotherType) {
    // The program comes first here. When its description fails in the answer, the map's is the
    // first one left and would meet the program's record at index 0.
    UpdateInfos list;
    ASSERT_EQ(readUpdateDocument(document({description(2, "http://h/prog.part1.rar"),
                                           description(1, "http://h/map.part1.rar")}),
                                 list, ReadMode::append),
              DocumentResult::ok);
    const UpdateInfos before = list;
    test::DebugCapture debug;
    EXPECT_EQ(readUpdateDocument(document({"<type>0</type>", description(1, "http://h/map.part1.rar")}),
                                 list, ReadMode::refresh),
              DocumentResult::misaligned);
    EXPECT_EQ(list, before);
    EXPECT_TRUE(debug.contains("cushifted\n"));
}

// A re-read must map one to one onto the list it refreshes, or it is refused with the reason
// and the list kept: a swap of two descriptions of one type, a description without a type (a
// map's sources would land in the program's record), one more or one fewer.
TEST(UpdateDocument, RefreshRefusesAReReadThatDoesNotMapOneToOne) {
    auto typed = [](int type, const std::string& version, const std::string& uri) {
        return description(type, uri, "<version>" + version + "</version>");
    };
    const std::string untyped = "<sources><source><uri>http://h/map-b</uri></source></sources>";
    struct Case {
        const char* name;
        std::string answer;
        const char* reason;  // the start of the problem told
    };
    // Each answer is read over the list map A, map B, program P. In the swapped row the count and
    // the types by position (1, 1, 2) agree, so only the contents can show the swap. The rows with
    // one more and one fewer also differ in their URIs, yet the count is the reason told, so it
    // comes first. The texts count from 1: description 2 is list index 1.
    const Case kCases[] = {
        {"two maps swapped", document({typed(1, "B", "http://h/map-b"), typed(1, "A", "http://h/map-a"),
                                       typed(2, "P", "http://h/prog")}),
         "description 1 read again (map \"B\") is not the one its record holds (map \"A\")"},
        {"no type", document({typed(1, "A", "http://h/map-a"), untyped, typed(2, "P", "http://h/prog")}),
         "description 2 read again gives no type"},
        {"one more", document({typed(1, "A", "http://h/a"), typed(1, "B", "http://h/b"), typed(2, "P", "http://h/p"),
                               typed(3, "V", "http://h/v")}),
         "the list read again has 4 descriptions, the list it refreshes 3"},
        {"one fewer", document({typed(1, "A", "http://h/a"), typed(1, "B", "http://h/b")}),
         "the list read again has 2 descriptions, the list it refreshes 3"},
        {"program for a map", document({typed(2, "A", "http://h/a"), typed(1, "B", "http://h/b"),
                                        typed(2, "P", "http://h/p")}),
         "description 1 read again is of type prog, its record of type map"},
    };
    for (const Case& c : kCases) {
        UpdateInfos list;
        ASSERT_EQ(readUpdateDocument(document({typed(1, "A", "http://h/map-a"), typed(1, "B", "http://h/map-b"),
                                               typed(2, "P", "http://h/prog")}),
                                     list, ReadMode::append),
                  DocumentResult::ok);
        const UpdateInfos before = list;
        std::string problem;
        EXPECT_EQ(readUpdateDocument(c.answer, list, ReadMode::refresh, &problem), DocumentResult::misaligned)
            << c.name;
        // Searching backwards from position 0 can match only at the start, so this means "begins
        // with"; the rest of the text is left open.
        EXPECT_EQ(problem.rfind(c.reason, 0), 0u) << c.name << ": " << problem;
        EXPECT_EQ(list, before) << c.name;
    }

    // Two records alike in type, version and place cannot be told apart: refused too.
    UpdateInfos twins;
    // The twins differ only in their source URI, which does not count as a difference. Read by
    // position, each would take over the other's source.
    ASSERT_EQ(readUpdateDocument(document({typed(1, "A", "http://h/1"), typed(1, "A", "http://h/2")}), twins,
                                 ReadMode::append),
              DocumentResult::ok);
    std::string problem;
    EXPECT_EQ(readUpdateDocument(document({typed(1, "A", "http://h/2"), typed(1, "A", "http://h/1")}), twins,
                                 ReadMode::refresh, &problem),
              DocumentResult::misaligned);
    EXPECT_EQ(problem, "descriptions 1 and 2 share type, version and place: which is which cannot be told");
}

TEST(UpdateDocument, ReadsTheEncodingTheDocumentDeclares) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The same word arrives as the single byte E9 in ISO-8859-1 and as C3 A9 behind a UTF-8 byte
    // order mark without a declaration. Both must be stored as UTF-8, so one expected value serves
    // both rows.
    const Case kCases[] = {
        {"latin-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
         "<updateinfos><u><description>Caf\xe9</description></u></updateinfos>"},
        {"utf-8 with BOM",
         "\xef\xbb\xbf<updateinfos><u><description>Caf\xc3\xa9</description>"
         "</u></updateinfos>"},
    };
    for (const Case& c : kCases) {
        UpdateInfos list;
        ASSERT_EQ(readUpdateDocument(c.bytes, list, ReadMode::append), DocumentResult::ok)
            << c.name;
        ASSERT_EQ(list.size(), 1u) << c.name;
        EXPECT_EQ(list[0].description, "Caf\xc3\xa9") << c.name;
    }
}

TEST(UpdateDocument, ReadsAFileByNativeOrDevicePath) {
    test::TempDir dir;
    test::writeFile(dir / "Update.xml", document({description(2, "file://D:/pkg/prog.rar")}));
    std::filesystem::create_directories(dir / "folder.xml");
    // Drive E leads to the temporary folder, and the device path spells Update.xml as update.XML,
    // so the lookup there has to ignore case. Drive Q has no mapping and must fail.
    test::DriveMapping drives({{'E', dir.path()}});

    for (const std::string& path : {dir / "Update.xml", std::string("E:/update.XML")}) {
        UpdateInfos list;
        EXPECT_EQ(readUpdateDocumentFile(path, list, ReadMode::append), DocumentResult::ok) << path;
        ASSERT_EQ(list.size(), 1u) << path;
        EXPECT_EQ(list[0].sources.at(0).uri, "file://D:/pkg/prog.rar");
    }
    for (const std::string& path :
         {dir / "missing.xml", dir / "folder.xml", std::string("Q:/u.xml")}) {
        test::DebugCapture debug;
        UpdateInfos list;
        std::string problem;
        // A file that cannot be read has its own result, apart from bad content. It fills the
        // problem text but writes no debug line, unlike notXml and wrongRoot.
        EXPECT_EQ(readUpdateDocumentFile(path, list, ReadMode::append, &problem),
                  DocumentResult::unreadable)
            << path;
        EXPECT_FALSE(problem.empty()) << path;
        EXPECT_EQ(debug.text(), "") << path;
    }
}

}  // namespace
}  // namespace vortel::discovery
