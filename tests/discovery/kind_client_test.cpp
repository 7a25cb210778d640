// The client as a fleet's server meets it: queries bounded in time with words for what went
// wrong, back-off with jitter and a server's Retry-After, a kept answer for a 304, mirrors for
// packages, a named certificate authority, and the desktop's proxy. Loopback servers only; no
// test waits through a real back-off.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "discovery/answer_cache.h"
#include "discovery/download.h"
#include "discovery/retry_schedule.h"
#include "discovery/update_query.h"
#include "discovery/url_reader.h"
#include "recorded_waits.h"
#include "reference_server.h"
#include "test_support.h"

namespace vortel::discovery {
namespace {

using namespace std::chrono_literals;

// One entry with one source is enough here: the tests that serve this list only check that it is
// read, and no test downloads the uri, so its host need not exist.
const std::string kList =
    "<updateinfos><updateinfo><type>1</type><version>A</version><sources><source><uri>http://h/map.part1.rar</uri>"
    "<hash type=\"sha1\">0000000000000000000000000000000000000000</hash></source></sources></updateinfo>"
    "</updateinfos>";

// A cpp-httplib server on 127.0.0.1 with the routes a test gives it, stopped on destruction.
class LoopServer {
  public:
    template <typename Server = httplib::Server>
    static std::unique_ptr<httplib::Server> make() { return std::make_unique<Server>(); }

    // Takes the server through its base class, so that the certificate test can pass an
    // httplib::SSLServer and share the rest of this class.
    explicit LoopServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : server_(std::move(server)) {}
    // The order matters: the flag goes up first, so that a handler still looping on stopping()
    // gives up; then stop() ends the accept loop, and the join waits for the thread. Without the
    // flag a handler holding a connection open would hold up the join. The joinable() check covers
    // a server that was never started.
    ~LoopServer() {
        stopping_ = true;
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    httplib::Server& routes() { return *server_; }
    // Binds on the caller's thread, so base() knows the real port as soon as this returns; only
    // the accept loop runs on the new thread. Routes are added before this call, because the
    // server reads them from its own threads.
    void start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
    }
    // Ends in a slash, so a test can append a path directly: base() + "busy/" leads the query to
    // /busy/kestra/vortel.aspx. The port is 0 until start() has run.
    std::string base(const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/";
    }
    const std::atomic<bool>& stopping() const { return stopping_; }

  private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    // Set by the thread that destroys the server and read by handlers on the server's threads,
    // hence atomic.
    std::atomic<bool> stopping_{false};
};

// A port of 127.0.0.1 that nothing listens on: bound once to learn a free number, then closed,
// so that a connection to it is refused at once.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    // Zero-initialised, so sin_port stays 0, which asks the kernel to choose a free port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // getsockname reads back the port the kernel chose, in network byte order. If either call
    // fails, port keeps its 0, which is also what a failed socket() returns.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// Gives each test its own state folder, so an answer kept by one test cannot turn up in another.
// The alternate server and the reachability probe both point at a closed port, so falling back to
// them is refused at once instead of reaching the default addresses.
class KindClient : public ::testing::Test {
  protected:
    void SetUp() override {
        // The last argument, 1, overwrites a value already in the environment, so the tests do not
        // use the real state folder of whoever runs them.
        setenv("XDG_STATE_HOME", state_.path().c_str(), 1);
        servers_ = defaultServerSettings();
        servers_.alternateServerUrl = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
        servers_.reachabilityProbeUrl = servers_.alternateServerUrl;
    }
    void TearDown() override { unsetenv("XDG_STATE_HOME"); }

    // The pair -1, -1 is the same one the kept-answer test gives to queryAddress, so both speak of
    // the same query. Changing it here alone would make that lookup miss.
    CheckResult check(UpdateInfos& list, std::string& reason, QueryLimits limits = {}) {
        return doCheck("", -1, -1, list, false, servers_, &reason, nullptr, limits);
    }

    test::TempDir state_;
    ServerSettings servers_;
};

// Every query keeps to its time limit, and the words say what happened.
TEST_F(KindClient, AQueryKeepsToItsLimitAndSaysWhatHappened) {
    LoopServer server;
    auto& r = server.routes();
    const auto& stopping = server.stopping();
    // Sends one byte about every 400 ms (8 sleeps of 50 ms) and never finishes. The gaps are far
    // below the 2 s limit, so only a limit on the whole answer can end this query. The sleep is
    // cut into short pieces so that stopping is noticed quickly.
    r.Get("/trickle/kestra/vortel.aspx", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/xml", [&](std::size_t, httplib::DataSink& sink) {
            for (int k = 0; k < 8 && !stopping; ++k) std::this_thread::sleep_for(50ms);
            return !stopping && sink.write("<", 1);
        });
    });
    // Promises 1000 bytes, sends 13 and then holds the connection open in silence. The loop ends
    // when the client hangs up or the server is stopping.
    r.Get("/lying/kestra/vortel.aspx", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "text/xml", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset == 0) return sink.write("<updateinfos>", 13);
            while (!stopping && sink.is_writable()) std::this_thread::sleep_for(50ms);
            return false;
        });
    });
    // 7 * 1024 * 1024 bytes are reported as "7.0 MB", so the message counts a megabyte as 1024 *
    // 1024 bytes.
    r.Get("/large/kestra/vortel.aspx", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(7 * 1024 * 1024, ' '), "text/xml");
    });
    r.Get("/moved/kestra/vortel.aspx", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "http://127.0.0.1/elsewhere");
    });
    // The fixture's probe address is a closed port, so the words "your Internet connection works"
    // expected for this case cannot come from reaching the probe.
    r.Get("/busy/kestra/vortel.aspx", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_header("Retry-After", "120");
        res.set_content("busy", "text/plain");
    });
    server.start();

    struct Case {
        const char* path;
        CheckResult result;
        std::string reason;
    };
    const Case kCases[] = {
        {"trickle/", CheckResult::serverFailed, "the answer did not arrive whole within 2 s"},
        {"lying/", CheckResult::serverFailed, "the answer did not arrive whole within 2 s"},
        {"large/", CheckResult::serverFailed,
         "the update server sent an answer of 7.0 MB, more than the 4 MB an update list may hold"},
        {"moved/", CheckResult::unreadable,
         "the update server redirected the query to http://127.0.0.1/elsewhere (HTTP status 302), and "
         "redirections are not followed"},
        {"busy/", CheckResult::serverFailed,
         "your Internet connection works, but the KESTRA update server 127.0.0.1 does not give the update list (the "
         "server asked to wait 120 s). Please try again later"},
    };
    // The list, the reason and retryAfter are new in each round, so nothing left from an earlier
    // case can satisfy a later one.
    for (const Case& c : kCases) {
        servers_.mainServerUrl = server.base() + c.path;
        UpdateInfos list;
        std::string reason;
        std::optional<std::chrono::seconds> retryAfter;
        QueryLimits limits;
        // The expected texts quote this limit as "within 2 s", so the two have to change together.
        limits.timeLimit = 2s;
        limits.retryAfter = &retryAfter;
        EXPECT_EQ(check(list, reason, limits), c.result) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
        // Only the busy route sends Retry-After; for the other cases the optional must stay empty.
        EXPECT_EQ(retryAfter.has_value(), std::string(c.path) == "busy/") << c.path;
    }
}

// The check job backs off with jitter from 3 s up to its most, and waits as long as the server
// asks when that is longer.
TEST_F(KindClient, TheCheckBacksOffWithJitterAndHonoursRetryAfter) {
    RetrySchedule low(kCheckRetryPolicy, test::RecordedWaits::fixed(0.0));
    RetrySchedule high(kCheckRetryPolicy, test::RecordedWaits::fixed(0.999));
    // The base doubles from 3 s until 192 s; the next doubling would give 384 s and is held at 240
    // s.
    const std::chrono::milliseconds bases[] = {3s, 6s, 12s, 24s, 48s, 96s, 192s, 240s, 240s};
    for (int tries = 1; tries <= 9; ++tries) {
        const auto base = bases[tries - 1];
        EXPECT_EQ(low.next(tries), base) << tries;
        // With the random number near 1 the wait lies between 1.4 and 1.5 times the base: 4.2 to
        // 4.5 s on the first try. On the ninth it is 336 to 360 s, so jitter is added on top of
        // the 240 s cap, not limited by it.
        EXPECT_GT(high.next(tries), base * 14 / 10) << tries;
        EXPECT_LT(high.next(tries), base * 15 / 10) << tries;
    }
    // The longer of back-off and server's wish wins: 120 s beats 3 s on the first try, but 10 s
    // does not shorten the 240 s of the ninth. A wish of 48 hours is cut to kMostRetryAfter.
    EXPECT_EQ(low.next(1, 120s), 120s);
    EXPECT_EQ(low.next(9, 10s), 240s);
    EXPECT_EQ(low.next(1, std::chrono::hours(48)), kMostRetryAfter);

    LoopServer server;
    int asked = 0;
    server.routes().Get("/kestra/vortel.aspx", [&](const httplib::Request&, httplib::Response& res) {
        // Two refusals, asking for 120 s and then 1 s, before the third request gets the list.
        if (++asked < 3) {
            res.status = 429;
            res.set_header("Retry-After", asked == 1 ? "120" : "1");
            return;
        }
        res.set_content(kList, "text/xml");
    });
    server.start();
    servers_.mainServerUrl = server.base();
    test::RecordedWaits waits;
    CheckRetry retry;
    retry.random = test::RecordedWaits::fixed(0.0);
    retry.wait = waits.wait();
    Progress progress;
    UpdateInfos list;
    EXPECT_EQ(runCheckJob(-1, -1, list, servers_, progress, retry), CheckResult::ok);
    // The first wait is the server's 120 s, longer than the 3 s base; the second is the 6 s base,
    // longer than the server's 1 s.
    EXPECT_EQ(waits.waits(), (std::vector<std::chrono::milliseconds>{120s, 6s}));
}

// One wait, woken at once by "Try now" and by the stop, from another thread.
TEST(RetryWait, TryNowAndStopCutTheWaitShort) {
    Progress progress;
    // The request may come before or after the wait below begins, and must end it in both cases.
    // With a limit of one hour, a lost wake-up would show as a hanging test.
    std::thread user([&] { progress.requestTryNow(); });
    // False means go on and try again, true means stop, so callers can tell the two wake-ups
    // apart.
    EXPECT_FALSE(progress.waitUnlessStopped(std::chrono::hours(1)));
    user.join();
    std::thread closing([&] { progress.requestStop(); });
    EXPECT_TRUE(progress.waitUnlessStopped(std::chrono::hours(1)));
    closing.join();
}

// A 304 means the list is unchanged: the kept answer, from the state folder, is read again.
TEST_F(KindClient, ANotModifiedAnswerReadsTheKeptList) {
    LoopServer server;
    std::vector<std::string> asked;
    server.routes().Get("/kestra/vortel.aspx", [&](const httplib::Request& req, httplib::Response& res) {
        asked.push_back(req.get_header_value("If-None-Match"));
        res.set_header("ETag", "\"v1\"");
        // Only a request that carries the tag gets the 304, which has no body; the second round
        // can therefore only get version A from the kept answer.
        if (req.get_header_value("If-None-Match") == "\"v1\"") {
            res.status = 304;
            return;
        }
        res.set_content(kList, "text/xml");
    });
    server.start();
    servers_.mainServerUrl = server.base();
    for (int round = 0; round < 2; ++round) {
        UpdateInfos list;
        std::string reason;
        ASSERT_EQ(check(list, reason), CheckResult::ok) << reason;
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].version, "A");
    }
    // get_header_value gives an empty string for an absent header, so the first query carried no
    // tag. The second sent back the ETag exactly as received, quotes included.
    EXPECT_EQ(asked, (std::vector<std::string>{"", "\"v1\""}));
    EXPECT_EQ(answerCacheFolder(), state_.path() + "/vortel-answers");
    const std::optional<KeptAnswer> kept = findKeptAnswer(queryAddress(servers_.mainServerUrl, -1, -1));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->body, kList);
}

// A mirror that fails, stalls or serves a file with the wrong digest leads to the next.
TEST_F(KindClient, APackageComesFromTheNextMirrorWhenOneFails) {
    test::TempDir mainCatalog, stallingCatalog, badCatalog, goodCatalog, work;
    // The last argument selects the content. The stalling mirror holds the same file as the good
    // one, while the bad one differs at an equal length, so the size cannot give it away and the
    // digest must. The main catalogue is left empty, so the first address fails too.
    test::writeBytes(goodCatalog / "packages/map.part1.rar", 70000, 3);
    test::writeBytes(badCatalog / "packages/map.part1.rar", 70000, 4);
    test::writeBytes(stallingCatalog / "packages/map.part1.rar", 70000, 3);
    test::ReferenceServer main(mainCatalog.path()), stalling(stallingCatalog.path()), bad(badCatalog.path()),
        good(goodCatalog.path());
    ASSERT_TRUE(main.start() && stalling.start() && bad.start() && good.start());
    test::Fault stall;  // the headers, then nothing for longer than the stall limit below
    stall.kind = test::Fault::Kind::stallAfter;
    stall.bytes = 0;
    stall.delayMs = 3000;
    stall.times = -1;
    stalling.addFault("/packages/map.part1.rar", stall);
    const std::string content = test::readFile(goodCatalog / "packages/map.part1.rar");
    UpdateSource source;
    source.uri = main.baseUrl() + "packages/map.part1.rar";
    source.size = content.size();
    ASSERT_TRUE(computeDigest(DigestAlgorithm::sha1, content.data(), content.size(), source.hash));

    DownloadSettings settings;
    settings.servers = servers_;
    settings.servers.mainServerUrl = main.baseUrl();
    // One comma is followed by a space and the others are not, so both ways of writing the list
    // are covered.
    settings.servers.mirrors = "http://127.0.0.1:" + std::to_string(closedPort()) + "/, " + stalling.baseUrl() +
                               "," + bad.baseUrl() + "," + good.baseUrl();
    const std::vector<std::string> addresses = sourceAddresses(source.uri, settings.servers);
    // The main server, four mirrors in the order of the setting, and the alternate server last.
    // Each address keeps the path packages/map.part1.rar behind its own base.
    ASSERT_EQ(addresses.size(), 6u);
    EXPECT_EQ(addresses[0], source.uri);
    EXPECT_EQ(addresses[2], stalling.baseUrl() + "packages/map.part1.rar");
    EXPECT_EQ(addresses[3], bad.baseUrl() + "packages/map.part1.rar");
    EXPECT_EQ(addresses[4], good.baseUrl() + "packages/map.part1.rar");
    EXPECT_EQ(addresses[5], servers_.alternateServerUrl + "packages/map.part1.rar");
    settings.stallLimit = 1s;
    settings.pause = 0ms;
    settings.retryPolicy = {0ms, 0ms};
    test::RecordedWaits waits;
    settings.wait = waits.wait();
    UpdateInfo info;
    info.type = 1;
    info.sources = {source};
    UpdateInfos list{info};
    PackageDownloader downloader(settings);
    Progress progress;
    ASSERT_EQ(downloader.downloadAll(list, work.path(), progress, -1, -1), DownloadResult::ok);
    EXPECT_EQ(test::readFile(work / "map.part1.rar"), content);
    // Each failing address is passed over in turn until the good mirror delivers. The stalling one
    // may be asked more than once, so only its lower limit is checked.
    EXPECT_EQ(main.countRequests("/packages/map.part1.rar"), 1u);
    EXPECT_GE(stalling.countRequests("/packages/map.part1.rar"), 1u);
    EXPECT_EQ(bad.countRequests("/packages/map.part1.rar"), 1u);
    EXPECT_EQ(good.countRequests("/packages/map.part1.rar"), 1u);
    EXPECT_TRUE(waits.waits().empty());  // one try did it
}

// Makes a self-signed certificate for 127.0.0.1 with openssl into folder.
bool makeCertificate(const test::TempDir& folder) {
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                (folder / "key.pem") + "' -out '" + (folder / "cert.pem") +
                                "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A private certificate authority is trusted by the caBundle setting or CURL_CA_BUNDLE, never
// by switching checks off; without it the words say why the server is not trusted.
TEST_F(KindClient, APrivateCertificateAuthorityIsNamedNotSwitchedOff) {
    test::TempDir keys;
    ASSERT_TRUE(makeCertificate(keys));
    const std::string cert = (keys / "cert.pem");
    LoopServer server(std::make_unique<httplib::SSLServer>(cert.c_str(), (keys / "key.pem").c_str()));
    server.routes().Get("/kestra/vortel.aspx", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(kList, "text/xml");
    });
    server.start();
    servers_.mainServerUrl = server.base("https");
    UpdateInfos list;
    std::string reason;
    EXPECT_EQ(check(list, reason), CheckResult::serverFailed);
    EXPECT_EQ(reason, "the server's certificate is not trusted (self-signed certificate)");

    servers_.caBundle = cert;
    EXPECT_EQ(check(list, reason), CheckResult::ok) << reason;

    // Cleared first, so that only the environment variable can explain the next success.
    servers_.caBundle.clear();
    setenv("CURL_CA_BUNDLE", cert.c_str(), 1);
    UpdateInfos again;
    EXPECT_EQ(check(again, reason), CheckResult::ok) << reason;
    // The environment belongs to the whole process, so the variable must not stay for later tests.
    // The checks above use EXPECT, which carries on after a failure, so this line is still
    // reached.
    unsetenv("CURL_CA_BUNDLE");
}

// The desktop's proxy (here the environment's, as libproxy reads it) carries the queries; one
// that does not answer is named.
TEST_F(KindClient, TheDesktopsProxyIsUsedAndADeadOneNamed) {
    LoopServer server;
    std::vector<std::string> via;
    server.routes().Get("/kestra/vortel.aspx", [&](const httplib::Request& req, httplib::Response& res) {
        // A proxy adds a Via header when it passes a request on; a direct request leaves an empty
        // string here.
        via.push_back(req.get_header_value("Via"));
        res.set_content(kList, "text/xml");
    });
    server.start();
    servers_.mainServerUrl = server.base();

    const int dead = closedPort();
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(dead)).c_str(), 1);
    UpdateInfos list;
    std::string reason;
    EXPECT_EQ(check(list, reason), CheckResult::noConnection);
    // Finding the text at position 0 makes this a prefix check; what follows it in the reason is
    // left open.
    EXPECT_EQ(reason.rfind("the proxy 127.0.0.1:" + std::to_string(dead) + " does not answer", 0), 0u) << reason;

    test::TempDir proxyDir;
    const int port = closedPort();
    {
        // The enclosing block closes the stream, and so writes the file out, before tinyproxy
        // reads it.
        std::ofstream conf(proxyDir / "tinyproxy.conf");
        conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 10\n"
             << "LogFile \"" << (proxyDir / "log") << "\"\nPidFile \"" << (proxyDir / "pid")
             << "\"\n";
    }
    const std::string start = "tinyproxy -c '" + (proxyDir / "tinyproxy.conf") + "'";
    // tinyproxy puts itself in the background, so this returns while the proxy goes on running;
    // the PidFile is how it is found again to be ended.
    ASSERT_EQ(std::system(start.c_str()), 0);
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    bool ok = false;
    // Up to 50 tries with 100 ms between them, so about 5 s of pauses at most; the first
    // successful check ends the loop.
    for (int k = 0; k < 50 && !ok; ++k) {  // until tinyproxy listens
        UpdateInfos viaProxy;
        ok = check(viaProxy, reason) == CheckResult::ok;
        if (!ok) std::this_thread::sleep_for(100ms);
    }
    // The variable is removed and the proxy ended before the ASSERT lines, because a failed ASSERT
    // leaves the test at once and would skip them.
    unsetenv("http_proxy");
    std::system(("kill $(cat '" + (proxyDir / "pid") + "')").c_str());
    ASSERT_TRUE(ok) << reason;
    // Guards the back() below, which must not be called on an empty vector.
    ASSERT_FALSE(via.empty());
    EXPECT_NE(via.back().find("tinyproxy"), std::string::npos) << via.back();
}

}  // namespace
}  // namespace vortel::discovery
