/*
 * Runs the update check against local HTTP servers. A check reads a control file if it can;
 * otherwise it asks the alternate server, then reads the list from the main one, and on a
 * connection failure a probe address tells a server that is down from a computer that is offline.
 * The tests compare the result, the list, the requests the servers saw and the debug lines. The
 * check job repeats such checks with waits between them, and a Reporter collects the texts it
 * shows and tells it when to stop.
 */
#include "discovery/update_query.h"
#include "discovery/check_failure_text.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "discovery/url_reader.h"
#include "recorded_waits.h"
#include "reference_server.h"
#include "test_support.h"

namespace vortel::discovery {
namespace {

using test::Fault;
using test::ReferenceServer;
using test::TempDir;

// Unlike a bare fragment, this includes the updateinfo element. The reference server replaces
// @BASE@ with its own base address, so a test can tell from the URI which server gave the list.
std::string description(int type, const std::string& version) {
    return "<updateinfo><type>" + std::to_string(type) + "</type><version>" + version +
           "</version><sources><source><uri>@BASE@packages/" + std::to_string(type) +
           ".rar</uri></source></sources></updateinfo>";
}

const std::string kTwoDescriptions = "<?xml version=\"1.0\" encoding=\"utf-8\"?><updateinfos>" +
                                     description(1, "2014/08/26") + description(2, "1.2.3") +
                                     "</updateinfos>";

long countFixed(const UpdateInfo& info) {
    return std::count(info.postactions.begin(), info.postactions.end(), fixedPostAction());
}

// Records the status texts; asks to stop once `stop` says so.
class Reporter : public Progress {
  public:
    // Without an argument the reporter never asks to stop, so the job ends only when a check
    // succeeds.
    explicit Reporter(std::function<bool()> stop = [] { return false; }) : stop_(std::move(stop)) {}
    void statusChanged(const std::string& text) override { statuses.push_back(text); }
    bool stopDue() override { return stop_(); }
    std::vector<std::string> statuses;

  private:
    std::function<bool()> stop_;
};

class UpdateQueryTest : public ::testing::Test {
  protected:
    // Only the main catalog gets a document; the alternate one stays empty. A list with records
    // can therefore have come only from the main server. Each test may change the settings or the
    // document afterwards.
    void SetUp() override {
        test::writeFile(mainCatalog_ / "vortel.xml", kTwoDescriptions);
        ASSERT_TRUE(main_.start());
        ASSERT_TRUE(alternate_.start());
        servers_.mainServerUrl = main_.baseUrl();
        servers_.alternateServerUrl = alternate_.baseUrl();
        servers_.reachabilityProbeUrl = main_.baseUrl() + "probe";
    }

    // The program index comes before the map index here, as in doCheck. Both default to -1.
    CheckResult check(UpdateInfos& list, bool refresh = false, const std::string& control = "",
                      std::int32_t programIndex = -1, std::int32_t mapIndex = -1) {
        return doCheck(control, programIndex, mapIndex, list, refresh, servers_);
    }

    // The catalogs are declared before the servers because members are initialised in this order,
    // and each server takes the path of its folder.
    TempDir mainCatalog_;
    TempDir alternateCatalog_;
    ReferenceServer main_{mainCatalog_.path()};
    ReferenceServer alternate_{alternateCatalog_.path()};
    ServerSettings servers_;
};

TEST_F(UpdateQueryTest, AsksTheAlternateServerThenReadsTheMainOne) {
    test::DebugCapture debug;
    UpdateInfos list;
    ASSERT_EQ(check(list, false, "", 3, -1), CheckResult::ok);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].type, wireNumber(PackageType::map));
    EXPECT_EQ(list[0].sources[0].uri, main_.baseUrl() + "packages/1.rar");
    EXPECT_EQ(list[1].version, "1.2.3");

    // The address puts mapindex first although check takes the program index first, so the
    // program's 3 has to appear as apindex. Two unequal values make a mix-up visible. Only the
    // main server's address is logged, while both servers receive the request.
    const std::string query = "kestra/vortel.aspx?mapindex=-1&apindex=3";
    EXPECT_EQ(debug.text(), main_.baseUrl() + query + "\n");
    for (const ReferenceServer* server : {&alternate_, &main_}) {
        std::vector<test::RequestRecord> requests = server->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/kestra/vortel.aspx");
        EXPECT_EQ(requests[0].params.find("mapindex")->second, "-1");
        EXPECT_EQ(requests[0].params.find("apindex")->second, "3");
        EXPECT_EQ(requests[0].userAgent, "");
    }
    // queryAddress takes the map index before the program index, the reverse of doCheck, and adds
    // the slash missing after the base.
    EXPECT_EQ(queryAddress("http://h/base", 7, -2),
              "http://h/base/kestra/vortel.aspx?mapindex=7&apindex=-2");
}

TEST_F(UpdateQueryTest, PrefersAReadableControlFileAndFallsBackSilently) {
    TempDir folder;
    test::writeFile(folder / "update.xml",
                    "<updateinfos>" + description(2, "9.9") + "</updateinfos>");
    UpdateInfos list;
    ASSERT_EQ(check(list, false, folder / "update.xml"), CheckResult::ok);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].version, "9.9");
    // The fixed post-action is also added to a list that comes from a control file, not only to
    // one from the server.
    EXPECT_EQ(countFixed(list[0]), 1);
    EXPECT_TRUE(main_.requests().empty());
    EXPECT_TRUE(alternate_.requests().empty());

    // A missing file and a folder both count as no control file, so the check goes on to the
    // servers and succeeds.
    for (const std::string& unreadable : {folder / "missing.xml", folder.path()}) {
        test::DebugCapture debug;
        UpdateInfos fromServer;
        ASSERT_EQ(check(fromServer, false, unreadable), CheckResult::ok) << unreadable;
        EXPECT_EQ(fromServer.size(), 2u) << unreadable;
        EXPECT_EQ(debug.lines().size(), 1u) << debug.text();  // only the address asked
    }
}

TEST_F(UpdateQueryTest, AnUnreadableControlFileIsNotReplacedByTheServer) {
    TempDir folder;
    // This file can be read but has the wrong root. It counts as the answer and fails the check;
    // only a file that cannot be opened leads on to the servers.
    test::writeFile(folder / "update.xml", "<UpdateInfos/>");
    UpdateInfos list;
    EXPECT_EQ(check(list, false, folder / "update.xml"), CheckResult::unreadable);
    EXPECT_TRUE(main_.requests().empty());
}

TEST_F(UpdateQueryTest, TellsWhyTheQueryFailed) {
    struct Case {
        const char* name;
        std::string answer;    // the main server's document
        std::string mainUrl;   // empty: the main server
        std::string probeUrl;  // empty: the reachable probe
        CheckResult result;
        std::string debug;
    };
    const std::string closed = "http://127.0.0.1:1/";
    // The probe decides between two results when the main server refuses the connection:
    // serverFailed if it answers, noConnection if not. An answer that breaks off counts as
    // noConnection without regard to a working probe. In the last row the comment alone fills the
    // cap of 4194304 bytes, so the tags around it push a well-formed document past it.
    const Case cases[] = {
        {"root in other case", "<UpdateInfos>" + description(1, "1") + "</UpdateInfos>", "", "",
         CheckResult::unreadable, "cuno updateinfos\n"},
        {"not xml", "Service Unavailable", "", "", CheckResult::unreadable, "cudocload error\n"},
        {"server down, probe answers", kTwoDescriptions, closed, "", CheckResult::serverFailed,
         main_.baseUrl() + "probe\n"},
        {"server down, probe silent", kTwoDescriptions, closed, closed, CheckResult::noConnection,
         closed + "\n"},
        {"answer broke off", kTwoDescriptions, main_.baseUrl() + "broken/", "",
         CheckResult::noConnection, "cuis=null\n"},
        {"answer past the cap",
         "<updateinfos>" + description(1, "1") + "<!--" + std::string(kMaxAnswerBytes, ' ') +
             "--></updateinfos>",
         "", "", CheckResult::serverFailed, "update answer longer than 4194304 bytes\n"},
    };
    // The "broken" base serves a plain file as the query's answer, so that it can be cut short.
    test::writeBytes(mainCatalog_ / "broken/kestra/vortel.aspx", 50000, 1);
    // Each round restores good settings and fills the list first, so the failing refresh has
    // records it could damage.
    for (const Case& c : cases) {
        servers_.mainServerUrl = main_.baseUrl();
        servers_.reachabilityProbeUrl = main_.baseUrl() + "probe";
        test::writeFile(mainCatalog_ / "vortel.xml", kTwoDescriptions);
        UpdateInfos list;
        ASSERT_EQ(check(list), CheckResult::ok);
        const UpdateInfos before = list;

        test::writeFile(mainCatalog_ / "vortel.xml", c.answer);
        // The fault is set in each round, but only the row with the "broken" base asks for that
        // path. Clearing the faults at the end keeps unused ones from piling up.
        main_.addFault("/broken/kestra/vortel.aspx", Fault{Fault::Kind::dropAfter, 1, 1000, "", 0});
        if (!c.mainUrl.empty()) servers_.mainServerUrl = c.mainUrl;
        if (!c.probeUrl.empty()) servers_.reachabilityProbeUrl = c.probeUrl;
        test::DebugCapture debug;
        EXPECT_EQ(check(list, true), c.result) << c.name;
        EXPECT_EQ(list, before) << c.name;
        ASSERT_FALSE(debug.lines().empty()) << c.name;
        EXPECT_EQ(debug.lines().back(), c.debug) << c.name;
        main_.clearFaults();
    }
}

// The check job's status says what the transfer met, not only which result it gave.
TEST_F(UpdateQueryTest, TheCheckJobSaysWhatTheServerAnswered) {
    httplib::Server unavailable;
    unavailable.Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.status = 503;
        response.set_content("Service Unavailable", "text/plain");
    });
    // The port is bound before the thread starts, so the address is known and connections can be
    // made at once. Listening blocks that thread, so stop has to come before join.
    const int port = unavailable.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { unavailable.listen_after_bind(); });
    const std::string closed = "http://127.0.0.1:1/";
    const std::string probe = main_.baseUrl() + "probe";
    struct Case {
        const char* name;
        std::string mainUrl;
        std::string probeUrl;
        std::string reason;
    };
    const Case cases[] = {
        {"503", "http://127.0.0.1:" + std::to_string(port) + "/", probe,
         "your Internet connection works, but the KESTRA update server 127.0.0.1 does not give the update list (the "
         "server answered with HTTP status 503). Please try again later"},
        // No answer: the server is named, and the probe tells a server that is down from a
        // computer without Internet.
        {"closed port", closed, probe,
         "your Internet connection works, but the KESTRA update server 127.0.0.1 does not give the update list (no "
         "connection to the server could be made). Please try again later"},
        {"closed port, no Internet", closed, closed,
         "this computer is not connected to the Internet: neither the KESTRA update server 127.0.0.1 nor any other "
         "site answers (no connection to the server could be made). Please check the network connection"},
    };
    for (const Case& c : cases) {
        servers_.mainServerUrl = c.mainUrl;
        servers_.reachabilityProbeUrl = c.probeUrl;
        // The stop function needs the reporter that is only being constructed with it. It captures
        // this pointer by reference and sees null until the next statement sets it. Two statuses,
        // "Checking" and the failure, are enough to stop.
        const Reporter* self = nullptr;  // stops once the first failure is told
        Reporter reporter([&] { return self != nullptr && self->statuses.size() >= 2; });
        self = &reporter;
        UpdateInfos list;
        test::RecordedWaits waits;
        runCheckJob(-1, -1, list, servers_, reporter, test::instantCheckRetry(waits));
        ASSERT_EQ(reporter.statuses.size(), 2u) << c.name;
        // Only the beginning is compared, because a time follows "(at ".
        EXPECT_EQ(reporter.statuses[1].rfind(
                      "Checking failed: " + c.reason + ".\nTry 1 failed; the next one starts in 1 s (at ", 0),
                  0u)
            << c.name << ": " << reporter.statuses[1];
    }
    unavailable.stop();
    serving.join();
}

// The scheme, the user, the port and the path are cut off, and a missing scheme is accepted. An
// IPv6 address keeps its brackets, and the colons inside them do not start a port.
TEST(ServerHost, IsWhatAPersonCallsTheServer) {
    EXPECT_EQ(serverHost("https://update.kestra.example/"), "update.kestra.example");
    EXPECT_EQ(serverHost("http://127.0.0.1:8080/kestra/"), "127.0.0.1");
    EXPECT_EQ(serverHost("http://user@host.example:81"), "host.example");
    EXPECT_EQ(serverHost("http://[::1]:81/"), "[::1]");
    EXPECT_EQ(serverHost("update.kestra.example/x"), "update.kestra.example");
}

// The alternate server first refuses the connection and then answers 404. In both cases the main
// server's list must come through.
TEST_F(UpdateQueryTest, AFailingAlternateServerIsNeverSeen) {
    servers_.alternateServerUrl = "http://127.0.0.1:1/";
    UpdateInfos list;
    EXPECT_EQ(check(list), CheckResult::ok);
    alternate_.addFault("/kestra/vortel.aspx", Fault{Fault::Kind::notFound, 1, 0, "", 0});
    servers_.alternateServerUrl = alternate_.baseUrl();
    UpdateInfos again;
    EXPECT_EQ(check(again), CheckResult::ok);
    EXPECT_EQ(again.size(), 2u);
}

TEST_F(UpdateQueryTest, OnlyTheFirstDescriptionGainsTheFixedPostActionOnce) {
    UpdateInfos list;
    ASSERT_EQ(check(list), CheckResult::ok);
    // The action is written out here instead of taken from fixedPostAction, so a change of its
    // values is noticed.
    const UpdateAction expected{ActionKind::deleteAllBut, std::string("Navi\\Save"),
                                std::string("KSTPOI17.DAT")};
    ASSERT_EQ(list[0].postactions, UpdateActions{expected});
    EXPECT_TRUE(list[1].postactions.empty());

    const UpdateInfo* first = &list[0];
    ASSERT_EQ(check(list, true), CheckResult::ok);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(&list[0], first);
    // The document never contains this action, so the refresh has to end with exactly one: not
    // lost, and not added a second time.
    EXPECT_EQ(list[0].postactions, UpdateActions{expected});

    // A first description that fails to read again keeps its record, post-action and all (the
    // refresh is refused: the program's description would have gone into the map's record).
    test::writeFile(mainCatalog_ / "vortel.xml", "<updateinfos>" + description(9, "x") +
                                                     description(2, "2.0") + "</updateinfos>");
    // Type 9 is dropped, which leaves one description for two records. The check reports this
    // refused refresh as unreadable.
    ASSERT_EQ(check(list, true), CheckResult::unreadable);
    EXPECT_EQ(list[0].type, 1);
    EXPECT_EQ(countFixed(list[0]), 1);
}

TEST_F(UpdateQueryTest, AnAnswerWithoutValidDescriptionsLeavesTheListEmpty) {
    test::writeFile(mainCatalog_ / "vortel.xml",
                    "<updateinfos>" + description(9, "x") + "</updateinfos>");
    UpdateInfos list;
    // With no first record there is nothing to receive the fixed post-action, and the check must
    // still succeed.
    EXPECT_EQ(check(list), CheckResult::ok);
    EXPECT_TRUE(list.empty());
}

TEST_F(UpdateQueryTest, TheCheckJobRepeatsUntilTheQuerySucceeds) {
    // The first three queries get a 404 and the fourth succeeds, which fixes the numbers below: 4
    // requests, 3 waits, and 3 pairs of "Checking" and a failure plus a final "Checking", 7
    // statuses in all. Probe requests go to another path and are not in the count.
    main_.addFault("/kestra/vortel.aspx", Fault{Fault::Kind::notFound, 3, 0, "", 0});
    Reporter reporter;
    UpdateInfos list;
    test::RecordedWaits waits;
    EXPECT_EQ(runCheckJob(-1, -1, list, servers_, reporter, test::instantCheckRetry(waits)), CheckResult::ok);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(countFixed(list[0]), 1);
    EXPECT_EQ(main_.countRequests("/kestra/vortel.aspx"), 4u);
    EXPECT_EQ(waits.waits().size(), 3u);
    // Each failed try says why, and when the next comes; the next try says it is checking.
    auto retry = [](int tries) {
        return "Checking failed: your Internet connection works, but the KESTRA update server 127.0.0.1 does not give "
               "the update list (the server answered with HTTP status 404). Please try again later.\nTry " +
               std::to_string(tries) + " failed; the next one starts in 1 s (at ";
    };
    ASSERT_EQ(reporter.statuses.size(), 7u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(reporter.statuses[2 * k], "Checking");
        EXPECT_EQ(reporter.statuses[2 * k + 1].rfind(retry(k + 1), 0), 0u) << reporter.statuses[2 * k + 1];
    }
    EXPECT_EQ(reporter.statuses.back(), "Checking");
}

TEST_F(UpdateQueryTest, TheCheckJobStopsWhenAskedWithTheLastFailure) {
    // A count of -1 keeps the fault in place for good, so only the stop request can end the job.
    // It is due once the server has seen two queries; the job then makes no third one, returns the
    // result of the last try and leaves the list empty.
    main_.addFault("/kestra/vortel.aspx", Fault{Fault::Kind::notFound, -1, 0, "", 0});
    Reporter reporter([&] { return main_.countRequests("/kestra/vortel.aspx") >= 2; });
    UpdateInfos list;
    test::RecordedWaits waits;
    EXPECT_EQ(runCheckJob(-1, -1, list, servers_, reporter, test::instantCheckRetry(waits)),
              CheckResult::serverFailed);
    EXPECT_EQ(main_.countRequests("/kestra/vortel.aspx"), 2u);
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace vortel::discovery
