// vortel-cli check against the reference update server and with a control file.
#include <gtest/gtest.h>

#include "cli_support.h"
#include "reference_server.h"
#include "test_support.h"

namespace vortel::test {
namespace {

// The order counts as well as the names: Json keeps keys in the order they were written, and
// keysOf lists them in that order.
const std::vector<std::string> kRecordKeys = {
    "type",        "releasedate", "vortelminver", "supporteddevices", "description", "version",
    "releasenote", "size",        "path",         "sources",          "preactions",  "actions",
    "postactions", "restoreFiles"};

// Expected after whatever post-actions a map package brings itself; the program package below gets
// none.
const Json kFixedPostAction = {
    {"kind", 2}, {"parameter1", "Navi\\Save"}, {"parameter2", "KSTPOI17.DAT"}};

// The map's date has a padded month, "08", so that the "2014/8/26" expected in the tests shows it
// was parsed and not just passed on. "@BASE@" must come back as the base URL of the server that
// answered.
std::vector<Description> twoPackages() {
    return {{1,
             "2014/08/26",
             "Navi\\Maps",
             {{"@BASE@packages/map.part1.rar", 100, std::string(40, 'a')}}},
            {2, "V3.4.1", "Navi", {{"@BASE@packages/prog.part1.rar", 50, std::string(40, 'b')}}}};
}

// Two servers run for each test, but only the main one is given a document; the alternate's
// catalog stays empty, so packages read from a server can only be the main one's.
class CliCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(catalog_ / "vortel.xml", updateDocument(twoPackages()));
        // A fatal failure here keeps the test body from running against a server that is not
        // there.
        ASSERT_TRUE(main_.start());
        ASSERT_TRUE(alternate_.start());
    }

    // The shared options that point the run at the two test servers and a probe.
    std::string servers(const std::string& mainUrl, const std::string& probeUrl) {
        return " --config-home " + quote(settingsHome(home_.path(), probeUrl)) + " --main-server " +
               quote(mainUrl) + " --alternate-server " + quote(alternate_.baseUrl());
    }

    TempDir catalog_;
    TempDir alternateCatalog_;
    TempDir home_;
    // Declared after the folders they serve, so the servers are destroyed first, while the folders
    // still exist.
    ReferenceServer main_{catalog_.path()};
    ReferenceServer alternate_{alternateCatalog_.path()};
};

// Covers the whole path of a good answer: the indices go out as request parameters, and the
// document comes back as JSON records.
TEST_F(CliCheck, ReadsTheServersAnswerForTheIndicesGiven) {
    CliRun run = runCli("check --program-index 3 --map-index -1" +
                        servers(main_.baseUrl(), main_.baseUrl() + "probe"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Json json = jsonOf(run);
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"result", "updateinfos"}));
    EXPECT_EQ(json["result"], 0);
    const Json& infos = json["updateinfos"];
    ASSERT_EQ(infos.size(), 2u);
    for (const Json& info : infos) EXPECT_EQ(keysOf(info), kRecordKeys);
    EXPECT_EQ(infos[0]["version"], "2014/8/26");
    // The placeholder has become the main server's address, and the file name is the last part of
    // the URI.
    EXPECT_EQ(infos[0]["sources"][0]["uri"], main_.baseUrl() + "packages/map.part1.rar");
    EXPECT_EQ(infos[0]["sources"][0]["fileName"], "map.part1.rar");
    EXPECT_EQ(infos[0]["postactions"], Json::array({kFixedPostAction}));
    // No post-actions give an empty array, not a missing key; the key list above depends on that.
    EXPECT_EQ(infos[1]["postactions"], Json::array());

    // Both servers are asked exactly once, even though the main one has an answer. Comparing the
    // whole multimap also rules out extra or repeated parameters, and -1 has to arrive as it was
    // given.
    for (const ReferenceServer* server : {&main_, &alternate_}) {
        std::vector<RequestRecord> requests = server->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/kestra/vortel.aspx");
        EXPECT_EQ(requests[0].params,
                  (std::multimap<std::string, std::string>{{"apindex", "3"}, {"mapindex", "-1"}}));
    }
}

TEST_F(CliCheck, ReportsAFailedQueryWithItsResultAndExitOne) {
    // The root differs from the right one only in case, so this also shows that the name is
    // compared exactly. The second document is cut off before its closing tags. Each case passes
    // its index as both program and map index, which is what the paired numbers in the file names
    // match.
    writeFile(catalog_ / "vortel_1_1.xml", updateDocument(twoPackages(), "UpdateInfos"));
    writeFile(catalog_ / "vortel_2_2.xml", "<updateinfos><updateinfo>");
    // Nothing normally listens on port 1 of the loopback address, so a connection there fails at
    // once and never leaves the machine.
    const std::string refused = "http://127.0.0.1:1/";
    struct Case {
        const char* name;
        int index;
        bool mainAnswers;
        bool probeAnswers;
        int result;
    };
    // The last two cases differ only in the probe: with the main server out of reach, a probe that
    // answers turns result 1 into 2. Their index has no document of its own, which does not matter
    // as no main server is asked.
    const Case kCases[] = {
        {"an answer whose root is not updateinfos", 1, true, true, 3},
        {"an answer that is not XML", 2, true, true, 3},
        {"no main server while the Internet answers", 0, false, true, 2},
        {"no main server and no Internet", 0, false, false, 1},
    };
    for (const Case& c : kCases) {
        std::string index = std::to_string(c.index);
        CliRun run = runCli("check --program-index " + index + " --map-index " + index +
                            servers(c.mainAnswers ? main_.baseUrl() : refused,
                                    c.probeAnswers ? main_.baseUrl() + "probe" : refused));
        EXPECT_EQ(run.exitCode, 1) << c.name << ": " << run.err;
        // A failed query still prints a complete JSON object, so a calling program can read the
        // reason from "result"; the exit code is 1 whatever the reason.
        EXPECT_EQ(jsonOf(run), Json({{"result", c.result}, {"updateinfos", Json::array()}}))
            << c.name;
        EXPECT_EQ(linesOf(run.err).size(), 1u) << c.name << ": " << run.err;
    }
}

// A person at a terminal reads the packages, their sizes and what the server says of them; the
// JSON, with the same texts, comes there only when asked for.
TEST_F(CliCheck, ATerminalShowsThePackagesWithTheirReleaseNotes) {
    Description map = twoPackages()[0];
    // Just under 1.9 times 1024^3, so "1.9 GB" shows that units are powers of 1024; with powers of
    // 1000 it would read 2.0. The program's 50 bytes read "1 KB", so a small size is not shown as
    // 0.
    map.sources[0].size = 2040109465;
    map.description = "Maps of Taiwan";
    map.releasenote = "New roads in Taichung\nSpeed cameras updated";
    Description program = twoPackages()[1];
    program.releasenote = "Faster routing";
    writeFile(catalog_ / "vortel.xml", updateDocument({map, program}));
    const std::string arguments = "check" + servers(main_.baseUrl(), main_.baseUrl() + "probe");

    // With stdout on the terminal too, both streams arrive in err, in the order a person would see
    // them.
    CliRun shown = runCliOnTerminal(arguments, "", Terminal{80, true});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // Each line of a release note is indented by itself, and the program, which has no
    // description, goes straight to its note.
    EXPECT_EQ(screenLines(shown.err), (std::vector<std::string>{"Maps 2014/8/26, 1.9 GB", "    Maps of Taiwan",
                                                                "    New roads in Taichung", "    Speed cameras updated",
                                                                "Navigation program V3.4.1, 1 KB",
                                                                "    Faster routing"}))
        << shown.err;

    CliRun asked = runCliOnTerminal(arguments + " --json", "", Terminal{80, true});
    ASSERT_EQ(asked.exitCode, 0) << asked.err;
    // jsonOf reads out, which a run with both streams on the terminal leaves empty. Parsing the
    // whole capture also proves that nothing but the JSON was written there.
    asked.out = asked.err;
    const Json json = jsonOf(asked);
    EXPECT_EQ(json["updateinfos"][0]["releasenote"], "New roads in Taichung\nSpeed cameras updated");
    EXPECT_EQ(json["updateinfos"][0]["description"], "Maps of Taiwan");
}

// A person reads the packages in the system's language, from the catalogs the wizard has too;
// a language without one, and the JSON's keys, stay English.
TEST_F(CliCheck, ATerminalSpeaksTheSystemsLanguage) {
    Description map = twoPackages()[0];
    map.sources[0].size = 2040109465;
    writeFile(catalog_ / "vortel.xml", updateDocument({map, twoPackages()[1]}));
    const std::string arguments = "check" + servers(main_.baseUrl(), main_.baseUrl() + "probe");
    // LC_ALL outranks the other two variables, which are emptied so that the tester's own language
    // cannot show through. The Chinese texts also change the comma, but not the version or the
    // size.
    const struct {
        const char* locale;
        const char* map;
        const char* program;
    } cases[] = {
        {"C.UTF-8", "Maps 2014/8/26, 1.9 GB", "Navigation program V3.4.1, 1 KB"},
        {"zh_TW.UTF-8", "地圖 2014/8/26，1.9 GB", "導航程式 V3.4.1，1 KB"},
        {"zh_CN.UTF-8", "地图 2014/8/26，1.9 GB", "导航程序 V3.4.1，1 KB"},
        {"th_TH.UTF-8", "Maps 2014/8/26, 1.9 GB", "Navigation program V3.4.1, 1 KB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        const std::string locale = std::string("LC_ALL=") + c.locale + " LANG= LC_MESSAGES= ";
        CliRun shown = runCliOnTerminal(arguments, locale, Terminal{80, true});
        ASSERT_EQ(shown.exitCode, 0) << shown.err;
        // These packages have neither description nor release note, so each is a single line.
        EXPECT_EQ(screenLines(shown.err), (std::vector<std::string>{c.map, c.program})) << shown.err;
        // The same locale without a terminal must still give JSON with its usual keys.
        CliRun piped = runCli(arguments, locale);
        ASSERT_EQ(piped.exitCode, 0) << piped.err;
        EXPECT_EQ(jsonOf(piped)["updateinfos"][0]["type"], 1) << piped.out;
    }
}

// Working servers are passed as well, so their empty request lists prove that the file took the
// place of the query.
TEST_F(CliCheck, ReadsTheControlFileAndAsksNoServer) {
    std::string controlFile = std::string(VORTEL_EXAMPLES_DIR) + "/update.xml";
    CliRun run = runCli("check --xml " + quote(controlFile) +
                        servers(main_.baseUrl(), main_.baseUrl() + "probe"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Json json = jsonOf(run);
    EXPECT_EQ(json["result"], 0);
    const Json& infos = json["updateinfos"];
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0]["version"], "2014/8/26");
    // The file's own post-action first, the fixed one added after it.
    ASSERT_EQ(infos[0]["postactions"].size(), 2u);
    EXPECT_EQ(infos[0]["postactions"][0]["parameter1"], "Navi/Maps");
    EXPECT_EQ(infos[0]["postactions"][1], kFixedPostAction);
    EXPECT_EQ(infos[2]["postactions"].size(), 1u);
    EXPECT_TRUE(main_.requests().empty());
    EXPECT_TRUE(alternate_.requests().empty());
}

// The file opens and is well-formed, so this is a failed check with JSON and exit code 1. A file
// that cannot be opened is a usage refusal instead, as the next test shows.
TEST_F(CliCheck, ReportsAControlFileThatIsNoDescriptionAsResultThree) {
    writeFile(home_ / "update.xml", "<UpdateInfos/>");
    CliRun run = runCli("check --xml " + quote(home_ / "update.xml") +
                        servers(main_.baseUrl(), main_.baseUrl() + "probe"));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(jsonOf(run), Json({{"result", 3}, {"updateinfos", Json::array()}}));
    EXPECT_TRUE(main_.requests().empty());
}

TEST_F(CliCheck, RefusesAControlFileThatDoesNotOpenRatherThanAskTheServers) {
    // A missing file, a folder, and a path given without --xml. The servers would answer, so a
    // silent fallback to them would show up as a request.
    const std::string kArguments[] = {
        "check --xml " + quote(home_ / "missing.xml"),
        "check --xml " + quote(home_.path()),
        "check " + quote(home_ / "update.xml"),
    };
    for (const std::string& arguments : kArguments) {
        CliRun run = runCli(arguments + servers(main_.baseUrl(), main_.baseUrl() + "probe"));
        EXPECT_TRUE(isUsageRefusal(run)) << arguments << ": " << run.exitCode << " " << run.err;
    }
    EXPECT_TRUE(main_.requests().empty());
}

}  // namespace
}  // namespace vortel::test
