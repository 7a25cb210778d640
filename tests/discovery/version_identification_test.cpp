/*
 * Tests how the program and map versions of a device are identified and then compared with an
 * update list. A program goes by the SHA-1 digest of its file: a table of known builds is
 * consulted first, and the update server is asked about an unlisted digest unless the wizard is in
 * local update mode. A map goes by the date in an enciphered header file, or by the names of key
 * files when that header cannot be read. Tests prepare files and settings first, call the
 * identifying function, then compare its answer, the debug lines and the requests the server
 * recorded.
 */
#include "discovery/version_identification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "fileengine/directory_lister.h"
#include "map_header_writer.h"
#include "discovery/url_reader.h"
#include "reference_server.h"
#include "test_support.h"

namespace vortel::discovery {
namespace {

namespace fs = std::filesystem;
using test::Fault;

// What a build of ours holds; the table's row N is the digest of this text.
std::string programBuild(int row) { return "KESTRA program build " + std::to_string(row); }

// A failed digest is recorded as a test failure but does not stop the caller, which still gets the
// text of whatever the digest holds. The same helper supplies the server's catalog lines and the
// expected query, so both sides of a comparison use one spelling of the digest.
std::string sha1Hex(const std::string& bytes) {
    PackageDigest digest;
    EXPECT_TRUE(computeDigest(DigestAlgorithm::sha1, bytes.data(), bytes.size(), digest));
    return digest.hex();
}

// Leaving out the path gives an empty one, which stands for the standard folders: with it the
// tests below find the program in Navi and the map files in Navi/Maps.
UpdateInfo description(PackageType type, std::string version, std::string path = {}) {
    UpdateInfo info;
    info.type = wireNumber(type);
    info.version = std::move(version);
    info.path = std::move(path);
    return info;
}

// A device on drive E: (a real tmpfs), the reference server as main update server, and a
// wizard state that has found the device.
class VersionTest : public ::testing::Test {
  protected:
    // A skip or a failed assertion here returns from SetUp, and GoogleTest then does not run the
    // test body, so the tests can rely on the mount, the server and the device root being there.
    // The server's address is taken after start() has succeeded.
    void SetUp() override {
        if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
        ASSERT_TRUE(mount_.ok());
        ASSERT_TRUE(server_.start());
        settings_ = defaultServerSettings();
        settings_.mainServerUrl = server_.baseUrl();
        state_.setDeviceRoot("E:");
        state_.updateList() = {description(PackageType::prog, "Q60 V4.0"),
                               description(PackageType::map, "2014/8/26")};
    }
    // Gives the host path of a file on the device. Tests write through this path, while the code
    // under test reaches the same file through "E:".
    std::string onDevice(const std::string& path) const { return mount_.path() + "/" + path; }
    // Enciphers with the key and vector that settings_ holds at the time of the call, the same
    // ones identifyMapVersion() is given later. A test that wants an undecipherable header must
    // therefore change the settings after this call, not before it.
    void writeHeader(const std::string& path, const std::u16string& text) {
        test::writeMapHeaderFile(onDevice(path), text, settings_.mapHeaderKey,
                                 settings_.mapHeaderIv);
    }
    void writeKeyFiles(std::initializer_list<const char*> names) {
        for (const char* name : names) test::writeFile(onDevice("Navi/Maps/") + name, "key");
    }

    // Members are built in this order and destroyed in reverse. The drive mapping needs the path
    // of the mount and the server needs the path of the catalog, so each must stay below the
    // member it reads from.
    test::TmpfsMount mount_{1 << 20};
    test::DriveMapping drives_{{'E', mount_.path()}};
    test::TempDir catalog_;
    test::ReferenceServer server_{catalog_.path()};
    ServerSettings settings_;
    WizardState state_;
};

// Ties the table to programBuild(): the entry at index i must hold the digest of build i + 1,
// because builds count from 1. The other tests depend on this, since they put the text of a
// numbered build on the device and expect the name from that row.
TEST(OldVersionTable, RowDigestsAreThoseOfOurNumberedBuilds) {
    std::span<const OldVersionRow> table = oldVersionTable();
    ASSERT_EQ(table.size(), 24u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        PackageDigest digest;
        // The hex text is turned back into bytes because the table stores its digests in binary
        // form.
        ASSERT_TRUE(digest.readHex(sha1Hex(programBuild(static_cast<int>(i + 1)))));
        EXPECT_TRUE(std::equal(digest.bytes.begin(), digest.bytes.end(), table[i].sha1.begin()))
            << "row " << i + 1;
    }
}

// The catalog has no versions.txt here, so both names can come from the table alone. The second
// write replaces the first build in the same file, which also shows that the digest is taken
// afresh at each call.
TEST_F(VersionTest, AKnownBuildIsNamedWithoutAskingTheServer) {
    test::writeFile(onDevice("Navi/Kestra.exe"), programBuild(14));
    EXPECT_EQ(identifyProgramVersion(state_, settings_), "Q60 Prime");
    // Rows share names: the first equal row is the one that counts.
    test::writeFile(onDevice("Navi/Kestra.exe"), programBuild(9));
    EXPECT_EQ(identifyProgramVersion(state_, settings_), "Q80");
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(VersionTest, AnUnknownBuildIsAskedOfTheServerOnce) {
    const std::string build = "a build the table does not know";
    // A catalog line is the digest in hex, a space and the version, which may itself contain a
    // space.
    test::writeFile(catalog_ / "versions.txt", sha1Hex(build) + " Q60 V4.0\n");
    test::writeFile(onDevice("Navi/Navi.exe"), build);

    // Capturing starts after the preparations, so that the comparison below covers the lines of
    // the one identification: exactly one, the full address with a line feed.
    test::DebugCapture debug;
    EXPECT_EQ(identifyProgramVersion(state_, settings_), "Q60 V4.0");

    const std::string url =
        server_.baseUrl() + "kestra/CharckVersion.aspx?sha1hash=" + sha1Hex(build);
    EXPECT_EQ(debug.lines(), std::vector<std::string>{url + "\n"});
    std::vector<test::RequestRecord> requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/kestra/CharckVersion.aspx");
    EXPECT_EQ(requests[0].params.find("sha1hash")->second, sha1Hex(build));
    EXPECT_EQ(requests[0].userAgent, "");
}

// A server address from the settings file often lacks its last "/".
TEST_F(VersionTest, TheQueryJoinsAServerAddressWithoutItsLastSlash) {
    // The query text is appended directly to baseUrl() in the expected address of the test above,
    // so that address ends in "/" and pop_back() removes just this character. The request must
    // still arrive under the same path.
    const std::string build = "a build the table does not know";
    test::writeFile(catalog_ / "versions.txt", sha1Hex(build) + " Q60 V4.0\n");
    test::writeFile(onDevice("Navi/Navi.exe"), build);
    settings_.mainServerUrl = server_.baseUrl();
    settings_.mainServerUrl.pop_back();
    EXPECT_EQ(identifyProgramVersion(state_, settings_), "Q60 V4.0");
    EXPECT_EQ(server_.countRequests("/kestra/CharckVersion.aspx"), 1u);
}

// Each case makes the same unlisted build on the device meet a different unusable answer. The
// result is std::nullopt every time, so the debug lines are what tells the reasons apart.
TEST_F(VersionTest, ServerAnswersWithoutAVersionLeaveOldVersion) {
    const std::string build = "a build the table does not know";
    test::writeFile(onDevice("Navi/Kestra.exe"), build);
    const std::string query = "kestra/CharckVersion.aspx";
    // The folders text, other, empty, huge and dropped each hold an answer under the same query
    // path. A case picks one by adding the folder to the main server address, so the code under
    // test needs no special setting.
    test::writeFile(catalog_ / ("text/" + query), "Service Unavailable");
    test::writeFile(catalog_ / ("other/" + query),
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?><updateinfos version=\"9\"/>");
    test::writeFile(catalog_ / ("empty/" + query),
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?><device version=\"\"/>");
    // The version stands complete at the front of this answer, and the padding alone pushes the
    // whole beyond kMaxAnswerBytes. Reading just the allowed part and using the version found
    // there would fail the test.
    test::writeFile(catalog_ / ("huge/" + query),
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?><device version=\"Q60 V4.0\"/><!--" +
                        std::string(kMaxAnswerBytes, ' ') + "-->");
    // The first 66 characters are already a complete document with a usable version, followed by
    // 4096 spaces. An answer that breaks off must be refused even though its beginning looks
    // whole.
    test::writeFile(catalog_ / ("dropped/" + query),
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?><device version=\"Q60 V4.0\"/>" +
                        std::string(4096, ' '));

    struct Case {
        const char* name;
        std::string base;  // below the server's address
        std::optional<Fault> fault;
        std::vector<std::string> afterAddress;  // debug lines after the address line
    };
    // The last column shows how far an answer got: "ddlvis=null" for the 404 and for an overlong
    // body, "ddlvdocload error" for a body that does not load as a document, "ddlvno device" for a
    // document with another root. A device root with a missing or empty version adds no line.
    const Case cases[] = {
        {"unknown digest: a device root without a version", "", std::nullopt, {}},
        {"404", "", Fault{Fault::Kind::notFound, 1, 0, "", 0}, {"ddlvis=null\n"}},
        {"not XML", "text/", std::nullopt, {"ddlvdocload error\n"}},
        {"another root", "other/", std::nullopt, {"ddlvno device\n"}},
        {"redirection page",
         "",
         Fault{Fault::Kind::redirectPage, 1, 0, "http://elsewhere/", 0},
         {"ddlvno device\n"}},
        {"empty version", "empty/", std::nullopt, {}},
        {"longer than any answer", "huge/", std::nullopt, {"ddlvis=null\n"}},
        {"broken off",
         "dropped/",
         Fault{Fault::Kind::dropAfter, 1, 90, "", 0},
         {"ddlvdocload error\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases share the plain server address, so a fault left from one case could answer
        // the request of a later one.
        server_.clearFaults();
        if (c.fault) server_.addFault("/" + c.base + query, *c.fault);
        settings_.mainServerUrl = server_.baseUrl() + c.base;
        test::DebugCapture debug;
        EXPECT_EQ(identifyProgramVersion(state_, settings_), std::nullopt);
        // The address line is expected in each case, ahead of the lines for the outcome, because
        // the address is logged before the answer is known.
        std::vector<std::string> expected = {settings_.mainServerUrl + query +
                                             "?sha1hash=" + sha1Hex(build) + "\n"};
        expected.insert(expected.end(), c.afterAddress.begin(), c.afterAddress.end());
        EXPECT_EQ(debug.lines(), expected);
    }
}

TEST_F(VersionTest, AnAddressThatCannotBeOpenedIsOnlyLogged) {
    test::writeFile(onDevice("Navi/Kestra.exe"), "a build the table does not know");
    settings_.mainServerUrl = "gopher://127.0.0.1/";
    test::DebugCapture debug;
    EXPECT_EQ(identifyProgramVersion(state_, settings_), std::nullopt);
    EXPECT_EQ(debug.lines().size(), 1u);
}

// Needs a wizard state of its own, since the mode is given to the constructor; the device root and
// the list must then be set again. The table still works in this mode: build 1 is named "Q40",
// while the unlisted build stays unknown. The request check at the end covers both calls.
TEST_F(VersionTest, LocalUpdateModeNeverAsksTheServer) {
    WizardState local("", "update.xml", true);
    local.setDeviceRoot("E:");
    local.updateList() = state_.updateList();
    test::writeFile(onDevice("Navi/Kestra.exe"), "a build the table does not know");
    EXPECT_EQ(identifyProgramVersion(local, settings_), std::nullopt);
    test::writeFile(onDevice("Navi/Kestra.exe"), programBuild(1));
    EXPECT_EQ(identifyProgramVersion(local, settings_), "Q40");
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(VersionTest, NoReadableProgramFileMeansOldVersionWithoutAQuestion) {
    EXPECT_EQ(identifyProgramVersion(state_, settings_), std::nullopt);
    // Without a program description the path is the root, a folder.
    state_.updateList() = {description(PackageType::map, "2014/8/26")};
    // Build 14 is in the table, so a name would come back if the file in Navi were looked for.
    // With a list that has only a map, the path is "E:" itself and the file goes unnoticed.
    test::writeFile(onDevice("Navi/Kestra.exe"), programBuild(14));
    EXPECT_EQ(identifyProgramVersion(state_, settings_), std::nullopt);
    EXPECT_TRUE(server_.requests().empty());
}

// The device is a stranger's file system. A link there may name any file of the computer (whose
// digest was sent to the server), and a FIFO hung the open for ever: neither is read, and the
// version is unknown.
TEST_F(VersionTest, NeverFollowsALinkOrOpensAFifoOnTheDevice) {
    test::TempDir computer;
    test::writeFile(computer / "shadow", "a secret of the computer");
    test::writeFile(computer / "Navi/Kestra.exe", "a secret of the computer");
    // The header is written on the device, where writeHeader() can put it, and then moved to the
    // computer's folder. It stays decipherable, so following the link further down would give
    // "2013/12/1" and not the "2012/6 (B3)" of the key file.
    writeHeader("Navi/Maps/Europe.hdr", u"2013/12/01");
    fs::copy_file(onDevice("Navi/Maps/Europe.hdr"), computer / "Europe.hdr");
    fs::remove(onDevice("Navi/Maps/Europe.hdr"));
    writeKeyFiles({"TW_2012_6_B3.key"});

    fs::create_directories(onDevice("Navi"));
    fs::create_symlink(computer / "shadow", onDevice("Navi/Kestra.exe"));
    EXPECT_EQ(identifyProgramVersion(state_, settings_), std::nullopt);
    fs::remove(onDevice("Navi/Kestra.exe"));
    {
        test::Fifo fifo(onDevice("Navi/Kestra.exe"));
        ASSERT_TRUE(fifo.ok());
        EXPECT_EQ(identifyProgramVersion(state_, settings_), std::nullopt);
        EXPECT_FALSE(fifo.releasedAReader());
    }
    // Here the program file itself is a regular file and a folder above it is the link, so a check
    // of the last path part alone would not be enough. The real folder is put back afterwards
    // because the map checks need Navi/Maps.
    fs::rename(onDevice("Navi"), onDevice("Navi.real"));
    fs::create_directory_symlink(computer / "Navi", onDevice("Navi"));
    EXPECT_EQ(identifyProgramVersion(state_, settings_), std::nullopt);
    fs::remove(onDevice("Navi"));
    fs::rename(onDevice("Navi.real"), onDevice("Navi"));
    EXPECT_TRUE(server_.requests().empty());

    // A header that is a link or a FIFO is not read: the key files name the map.
    fs::create_symlink(computer / "Europe.hdr", onDevice("Navi/Maps/Europe.hdr"));
    EXPECT_EQ(identifyMapVersion(state_, settings_), "2012/6 (B3)");
    fs::remove(onDevice("Navi/Maps/Europe.hdr"));
    test::Fifo fifo(onDevice("Navi/Maps/Europe.hdr"));
    ASSERT_TRUE(fifo.ok());
    EXPECT_EQ(identifyMapVersion(state_, settings_), "2012/6 (B3)");
    EXPECT_FALSE(fifo.releasedAReader());

    // Nor are the key files of a map folder that is a link to a folder of the computer.
    test::writeFile(computer / "Maps/EU_2013_11_Q4.key", "key");
    fs::rename(onDevice("Navi/Maps"), onDevice("Navi/Maps.real"));
    fs::create_directory_symlink(computer / "Maps", onDevice("Navi/Maps"));
    EXPECT_EQ(identifyMapVersion(state_, settings_), std::nullopt);
}

// Month and day lose their leading zeros, text after the date is ignored, and a missing day
// becomes 0: "2014/08" gives "2014/8/0".
TEST_F(VersionTest, TheHeaderDateIsTheMapVersion) {
    struct Case {
        std::u16string text;
        Version version;
    };
    const Case cases[] = {
        {u"2013/12/01", "2013/12/1"},
        {u"2014/08/26 Europe", "2014/8/26"},
        {u"2014/08", "2014/8/0"},
        // Without "/" as fifth character the header names no date, and the key files are not
        // consulted either.
        {u"13/12/01", std::nullopt},
        {u"Europe 2013", std::nullopt},
    };
    // The key file is there in every case as a decoy: falling back to it would give "2012/6 (B3)",
    // which no case expects.
    writeKeyFiles({"TW_2012_6_B3.key"});
    for (const Case& c : cases) {
        SCOPED_TRACE(displayVersion(c.version));
        writeHeader("Navi/Maps/Europe.hdr", c.text);
        EXPECT_EQ(identifyMapVersion(state_, settings_), c.version);
    }
}

TEST_F(VersionTest, AShortHeaderLeavesTheKeyFileNames) {
    std::vector<std::uint8_t> whole = test::encipherMapHeader(
        test::plainMapHeader(u"2013/12/01"), settings_.mapHeaderKey, settings_.mapHeaderIv);
    // One byte short of a full header is enough for the file to be passed over. The key name then
    // gives year 2012, month 05 and day 03, hence "2012/5/3".
    test::writeFile(onDevice("Navi/Maps/Europe.hdr"), std::string(whole.begin(), whole.end() - 1));
    writeKeyFiles({"TW_2012_05-03_A.key"});
    EXPECT_EQ(identifyMapVersion(state_, settings_), "2012/5/3");

    // So does a key setting the header cannot be deciphered with.
    writeHeader("Navi/Maps/Europe.hdr", u"2013/12/01");
    settings_.mapHeaderKey = "not a key";
    EXPECT_EQ(identifyMapVersion(state_, settings_), "2012/5/3");
}

// The order in which a directory is listed depends on the file system, so the test cannot name the
// winner beforehand. It lists the folder itself and keeps the last name that carries a version.
// The names "readme.KEY" and "Notes_x.key" carry none and must not displace an earlier result,
// even when listed last.
TEST_F(VersionTest, TheLastKeyFileListedWins) {
    writeKeyFiles({"TW_2012_05-03_A.key", "TW_2012_6_B3.key", "readme.KEY", "Notes_x.key"});
    fs::create_directories(onDevice("Navi/Maps/TW_2015_1_Z.key"));  // a folder is no key file
    const std::map<std::string, std::string> versions = {{"TW_2012_05-03_A.key", "2012/5/3"},
                                                         {"TW_2012_6_B3.key", "2012/6 (B3)"}};
    DirectoryLister lister("E:/Navi/Maps");
    std::string last;
    for (const std::string& name : lister.listEntries(nullptr)) {
        if (versions.count(name) != 0) last = name;
    }
    // If the listing had shown neither of the two names, at() would throw and the test would fail,
    // so an empty listing cannot pass unnoticed.
    EXPECT_EQ(identifyMapVersion(state_, settings_), versions.at(last));
}

// Each folder holds a key file with a different version, so the version returned tells which
// folder was read. Backslashes in a description's path become "/", a list without a map leads to
// the root, and a folder that does not exist gives no version.
TEST_F(VersionTest, TheMapFolderFollowsTheMapDescription) {
    writeKeyFiles({"TW_2012_6_B3.key"});
    test::writeFile(onDevice("Data/EU/EU_2013_11_Q4.key"), "key");
    test::writeFile(onDevice("AT_2011_2_R.key"), "key");
    struct Case {
        UpdateInfos list;
        const char* folder;
        Version version;
    };
    const Case cases[] = {
        {{description(PackageType::map, "")}, "E:/Navi/Maps", "2012/6 (B3)"},
        {{description(PackageType::mapc, "", "Data\\EU")}, "E:/Data/EU", "2013/11 (Q4)"},
        {{description(PackageType::prog, "")}, "E:", "2011/2 (R)"},
        {{description(PackageType::map, "", "Nowhere")}, "E:/Nowhere", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        state_.updateList() = c.list;
        EXPECT_EQ(mapFolderPath(state_), c.folder);
        EXPECT_EQ(identifyMapVersion(state_, settings_), c.version);
    }
}

TEST(KeyFileName, CarriesTheMapDateOrMonthAndLabel) {
    struct Case {
        const char* name;
        std::optional<std::string> version;
    };
    // The parts are separated by "_": a prefix, the year, then a month with a label or a month-day
    // pair. The label ends at the first dot, so "Q4.2" gives "Q4". It may be empty, as in
    // "TW_2012_6_.key", but without its "_" the name is malformed unless a day is present. Digits
    // of the year count up to the first other character, so "2012x" is 2012, whereas a sign or a
    // number too large for 32 bits is refused.
    const Case cases[] = {
        {"TW_2012_05-03_A.key", "2012/5/3"},
        {"TW_2012_6_B3.key", "2012/6 (B3)"},
        {"EU_2013_11_Q4.2.key", "2013/11 (Q4)"},
        {"TW_2012_05-03.key", "2012/5/3"},
        {"TW_2012_6_.key", "2012/6 ()"},
        {"TW_2012x_6_B3.key", "2012/6 (B3)"},
        // Malformed names are passed over.
        {"map.key", std::nullopt},
        {"TW_2012.key", std::nullopt},
        {"TW_2012_6.key", std::nullopt},
        {"TW_x_6_B3.key", std::nullopt},
        {"TW__6_B3.key", std::nullopt},
        {"TW_2012_B_3.key", std::nullopt},
        {"TW_2012_-03_A.key", std::nullopt},
        {"TW_2012_05-_A.key", std::nullopt},
        {"TW_2012_+5_A.key", std::nullopt},
        {"TW_99999999999_6_B3.key", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(versionFromKeyFileName(c.name), c.version) << c.name;
    }
}

TEST(UpToDate, ComparesMapDatesAndProgramTexts) {
    struct Case {
        Version currentMap;
        Version currentProgram;
        Version latestMap;
        Version latestProgram;
        bool upToDate;
    };
    // Map dates compare as numbers, so "08" equals "8", while program names must match exactly,
    // letter case included. The day is left out when the current map has none from 1 to 31:
    // "2014/8/32" matches "2014/8/1". A day missing from the latest version is not excused in this
    // way, as "2014/8/26" against "2014/8" shows.
    const Case cases[] = {
        {"2014/8/26", "Q60 V4.0", "2014/8/26", "Q60 V4.0", true},
        {"2014/8/26", "Q60 V4.0", "2014/08/26", "Q60 V4.0", true},
        {"2014/8/26", "Q60 V4.0", "2014/8/27", "Q60 V4.0", false},
        {"2014/8/26", "Q60 V4.0", "2014/9/26", "Q60 V4.0", false},
        {"2014/8/26", "Q60 V4.0", "2014/8/26", "Q60 V4.1", false},
        {"2014/8/26", "q60 v4.0", "2014/8/26", "Q60 V4.0", false},
        // No valid day: year and month only.
        {"2014/8/0", "Q60 V4.0", "2014/8/27", "Q60 V4.0", true},
        {"2014/8/0", "Q60 V4.0", "2014/9/1", "Q60 V4.0", false},
        {"2014/8/32", "Q60 V4.0", "2014/8/1", "Q60 V4.0", true},
        {"2012/6 (B3)", "Q60 V4.0", "2012/6/15", "Q60 V4.0", true},
        {"2014/8/26", "Q60 V4.0", "2014/8", "Q60 V4.0", false},
        // Nothing identified is never the latest, not even beside a list without that package.
        {std::nullopt, "Q60 V4.0", "Europe 2014", "Q60 V4.0", false},
        {std::nullopt, "Q60 V4.0", std::nullopt, "Q60 V4.0", false},
        {"2014/8/26", std::nullopt, "2014/8/26", std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(versionsAreUpToDate(c.currentMap, c.currentProgram, c.latestMap, c.latestProgram),
                  c.upToDate)
            << displayVersion(c.currentMap) << " " << displayVersion(c.currentProgram) << " / "
            << displayVersion(c.latestMap) << " " << displayVersion(c.latestProgram);
    }
}

// Runs the whole path: digest to table name, header to date, and both against the list. Then the
// list alone is changed, at index 1, the map description, which is enough to turn the result.
TEST_F(VersionTest, ADeviceWithTheListsVersionsIsUpToDate) {
    test::writeFile(onDevice("Navi/Kestra.exe"), programBuild(14));
    writeHeader("Navi/Maps/Europe.hdr", u"2014/08/26");
    state_.updateList() = {description(PackageType::prog, "Q60 Prime"),
                           description(PackageType::map, "2014/8/26")};
    EXPECT_TRUE(isUpToDate(state_, settings_));

    state_.updateList()[1].version = "2014/9/1";
    EXPECT_FALSE(isUpToDate(state_, settings_));
    EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace vortel::discovery
