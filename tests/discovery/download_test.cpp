/*
 * Runs package downloads against a local server that serves a temporary catalog folder and can be
 * told to misbehave on a given path. A test puts files into the catalog, adds faults, starts a
 * download into a second temporary folder, then compares the result code, the file on disk, the
 * server's record of requests and, in places, the debug text. One base fixture holds folders,
 * server and settings; one derived fixture adds a published update list for whole-list downloads,
 * the other fetches single files by address. Faults have to be added before the call that should
 * meet them, and request counts include the list queries a test makes itself.
 */
#include "discovery/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <utility>
#include <vector>

#include "discovery/hash_file.h"
#include "discovery/update_query.h"
#include "discovery/url_reader.h"
#include "reference_server.h"
#include "progress_log.h"
#include "recorded_waits.h"
#include "test_support.h"

namespace vortel::discovery {
namespace {

namespace fs = std::filesystem;
using test::Fault;
using test::ReferenceServer;
using test::TempDir;

using Calls = std::vector<test::ProgressCall>;

// Asks to stop once it has been asked `after` times.
class StopAfter : public Progress {
  public:
    // With 0 the very first question is answered with stop; with 2 the answers are no, no, then
    // stop.
    explicit StopAfter(int after) : left_(after) {}
    // The count is tested before it is lowered, and once it has run out the answer stays true,
    // however often the downloader asks again.
    bool stopDue() override { return left_-- <= 0; }

  private:
    int left_;
};

// Asks to stop once `stop` says so; records the status texts.
class StopWhen : public Progress {
  public:
    // The tests pass lambdas that capture locals by reference, so whatever they look at must live
    // until the download call returns.
    explicit StopWhen(std::function<bool()> stop) : stop_(std::move(stop)) {}
    void statusChanged(const std::string& text) override { statuses.push_back(text); }
    // Evaluated afresh at each question, so a test can tie the stop to something observable, such
    // as a request count or a file appearing, instead of to a number of calls.
    bool stopDue() override { return stop_(); }
    std::vector<std::string> statuses;

  private:
    std::function<bool()> stop_;
};

// Records each file begun and, apart for each file, the byte reports made while it was in
// transfer.
class FileLog : public Progress {
  public:
    Calls files;
    std::vector<Calls> bytes;  // bytes[n]: the reports after file n + 1 began

  protected:
    void filesChanged(std::uint64_t done, std::uint64_t total) override {
        files.emplace_back(done, total);
        // Opens an empty list for the file just begun, so that files and bytes stay the same
        // length and a byte report lands with the latest file.
        bytes.emplace_back();
    }
    void bytesChanged(std::uint64_t done, std::uint64_t total) override {
        // Reports that come before the first file are dropped, because back() on an empty vector
        // is undefined.
        if (!bytes.empty()) bytes.back().emplace_back(done, total);
    }
};

// Used for the pause and both retry delays, so retries follow at once and the status texts read
// "Next try in 0 s".
constexpr std::chrono::milliseconds kNoPause{0};

class DownloadTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that did not start. A derived fixture has to call this before it uses package() or
    // url().
    void SetUp() override { ASSERT_TRUE(server_.start()); }

    // A package file in the catalog, and the source that names it on the server.
    UpdateSource package(const std::string& path, std::uint64_t size, std::uint32_t seed,
                         DigestAlgorithm algorithm = DigestAlgorithm::sha1) {
        // The same path, size and seed can be written again by a later call. Tests that need files
        // they can tell apart pass different seeds.
        test::writeBytes(catalog_ / path, size, seed);
        UpdateSource source;
        source.uri = url(path);
        // The cast keeps the low 32 bits, so a test file has to stay below 4 GiB for the source to
        // state its true size.
        source.size = static_cast<std::uint32_t>(size);
        // The digest comes from the file just written, so source and catalog agree until a test
        // changes one of them. It has to be EXPECT, since ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(hashFile(catalog_ / path, algorithm, source.hash));
        return source;
    }
    // The path is appended without a separator and so is given without a leading slash, whereas
    // faults and recorded requests name the same path with one: "packages/x" here is "/packages/x"
    // there.
    std::string url(const std::string& path) const { return server_.baseUrl() + path; }
    // Reads the catalog from disk and not through the server, so comparing contents adds nothing
    // to the request counts.
    std::string served(const std::string& path) const { return test::readFile(catalog_ / path); }

    DownloadResult download(const UpdateSource& source, const std::string& name = "map.part1.rar",
                            Calls* bytes = nullptr) {
        // Each call builds a new downloader. What a second call knows of the first is therefore
        // only what lies in the work folder, which is what the resume and refetch tests rely on.
        PackageDownloader downloader(settings());
        test::ProgressInto into(bytes, nullptr);
        // Without a list to fill, the downloader gets a null progress, so the plain calls also
        // cover downloading with nobody watching.
        return downloader.downloadSource(source, work_.path(), bytes ? &into : nullptr, name);
    }
    // The bytes of one file as a transfer reports them: from zero up to the size, never back.
    static void expectRisingToTheSize(const Calls& bytes, std::uint64_t size) {
        // Guards front() and back() below. It also rules out a size of 0, which cannot give two
        // rising reports; that case has a test of its own.
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(bytes.front(), (test::ProgressCall{0, size}));
        EXPECT_EQ(bytes.back(), (test::ProgressCall{size, size}));
        for (std::size_t n = 1; n < bytes.size(); ++n) {
            // Strictly less: a repeated count fails just as a falling one does. A transfer that
            // starts over therefore cannot be checked with this helper.
            EXPECT_LT(bytes[n - 1].first, bytes[n].first) << n;
            EXPECT_EQ(bytes[n].second, size) << n;
        }
    }
    DownloadSettings settings() const {
        DownloadSettings s;
        s.servers.mainServerUrl = server_.baseUrl();
        // Loopback port 1, where the tests expect no listener: a connection is refused at once,
        // and nothing leaves the machine if the alternate server is tried.
        s.servers.alternateServerUrl = "http://127.0.0.1:1/";
        s.servers.reachabilityProbeUrl = url("probe");
        s.pause = kNoPause;
        s.retryPolicy = {kNoPause, kNoPause};
        // A fixed random source keeps any randomised choice the same from run to run.
        s.random = test::RecordedWaits::fixed();
        // Waits go to the recorder held by the fixture, so the fixture has to outlive each
        // downloader that is built from these settings.
        s.wait = waits_.wait();
        return s;
    }

    // Members are built in this order and destroyed in reverse: server_ takes its path from
    // catalog_, so the folder must be declared first, and it is still there when the server goes
    // down.
    TempDir catalog_;
    TempDir work_;
    ReferenceServer server_{catalog_.path()};
    test::RecordedWaits waits_;
};

TEST_F(DownloadTest, FetchesWithTheUserAgentAndReportsTheBytesTakenUpToTheSize) {
    // Two and a half buffers plus 17 bytes, so the body takes more than one buffer and ends in a
    // partly filled one.
    const std::uint64_t size = 5 * kTransferBufferSize / 2 + 17;
    UpdateSource source = package("packages/map.part1.rar", size, 1);
    Calls bytes;
    ASSERT_EQ(download(source, "map.part1.rar", &bytes), DownloadResult::ok);
    EXPECT_EQ(test::readFile(work_ / "map.part1.rar"), served("packages/map.part1.rar"));
    expectRisingToTheSize(bytes, size);
    std::vector<test::RequestRecord> requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].userAgent, kDownloadUserAgent);
    // An empty range means the whole file was asked for, as nothing lay in the work folder to
    // resume.
    EXPECT_EQ(requests[0].range, "");
}

// Writes go to the file 512 KiB at a time; a display of speed on a slow line needs every piece.
TEST_F(DownloadTest, ReportsEveryPieceThatArrives) {
    const std::uint64_t size = 300000;  // less than one write
    UpdateSource source = package("packages/map.part1.rar", size, 1);
    // The second value of a fault is the number of requests it applies to, with -1 for all of
    // them. Here only the first request is slowed.
    server_.addFault("/packages/map.part1.rar", Fault{Fault::Kind::slow, 1, 0, "", 1});
    Calls bytes;
    ASSERT_EQ(download(source, "map.part1.rar", &bytes), DownloadResult::ok);
    // Zero and the full size already make two reports, so a third proves that at least one came in
    // between, although the body is too short to fill a single write.
    EXPECT_GE(bytes.size(), 3u);
    expectRisingToTheSize(bytes, size);
}

TEST_F(DownloadTest, AVerifiedFileNeedsNoServer) {
    UpdateSource source = package("packages/map.part1.rar", 5000, 2, DigestAlgorithm::md5);
    fs::copy_file(catalog_ / "packages/map.part1.rar", work_ / "map.part1.rar");
    // With the server down, ok can only come from hashing the copy already in the work folder. The
    // source carries an MD5 digest here, so the check has to follow the algorithm the source
    // names.
    server_.stop();
    EXPECT_EQ(download(source), DownloadResult::ok);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DownloadTest, AStaleFileIsDeletedAndFetchedAgain) {
    UpdateSource source = package("packages/map.part1.rar", 5000, 3);
    test::writeFile(work_ / "map.part1.rar", "an older package");
    // The old file is made read-only. On POSIX, removing a file takes write permission on its
    // folder and not on the file, so the replacement must still succeed.
    fs::permissions(work_ / "map.part1.rar", fs::perms::owner_read);
    test::DebugCapture debug;
    ASSERT_EQ(download(source), DownloadResult::ok);
    EXPECT_EQ(test::readFile(work_ / "map.part1.rar"), served("packages/map.part1.rar"));
    // The / binds tighter than the +, so the path is joined first and then set into the expected
    // text. The logged 0 goes with a file that really was replaced.
    EXPECT_TRUE(debug.contains("FileExists deleteFile(" + work_ / "map.part1.rar" + ")=0\n"));
}

TEST_F(DownloadTest, ACorruptBodyIsReportedAndTheNextCallFetchesItAgain) {
    UpdateSource source = package("packages/map.part1.rar", 70000, 4);
    // Spoils one answer only; the request made by the second call gets the true bytes.
    server_.addFault("/packages/map.part1.rar", Fault{Fault::Kind::corrupt, 1, 0, "", 0});
    test::DebugCapture debug;
    ASSERT_EQ(download(source), DownloadResult::digestMismatch);
    EXPECT_EQ(fs::file_size(work_ / "map.part1.rar"), 70000u);  // stays for the next attempt
    EXPECT_TRUE(debug.contains("hash err=1\ni=70000\n"));

    ASSERT_EQ(download(source), DownloadResult::ok);
    EXPECT_EQ(test::readFile(work_ / "map.part1.rar"), served("packages/map.part1.rar"));
    // One request per call. The spoiled file already has its full 70000 bytes, so the second call
    // has nothing to resume and fetches the whole file straight away.
    EXPECT_EQ(server_.countRequests("/packages/map.part1.rar"), 2u);
}

TEST_F(DownloadTest, FollowsTheLinkOfARedirectionPageIntoTheSameFile) {
    UpdateSource source = package("mirror/map.part1.rar", 9000, 5);
    // The digest belongs to the mirror file while the address names a path that has no file in the
    // catalog. Only following the link can give a file that passes the check.
    source.uri = url("packages/map.part1.rar");
    server_.addFault("/packages/map.part1.rar",
                     Fault{Fault::Kind::redirectPage, 1, 0, url("mirror/map.part1.rar"), 0});
    test::DebugCapture debug;
    ASSERT_EQ(download(source), DownloadResult::ok);
    EXPECT_EQ(test::readFile(work_ / "map.part1.rar"), served("mirror/map.part1.rar"));
    // The page is first saved and hashed like any package. Its failed digest is what leads to the
    // search for a link, so this line is logged even though the download succeeds.
    EXPECT_TRUE(debug.contains("hash err=1\n"));
    EXPECT_TRUE(debug.contains("moveto\n" + url("mirror/map.part1.rar") + "\n"));
    std::vector<test::RequestRecord> requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The 302 is recorded as an answer of its own, and the linked address is a second request that
    // has to carry the same user agent.
    EXPECT_EQ(requests[0].status, 302);
    EXPECT_EQ(requests[1].path, "/mirror/map.part1.rar");
    EXPECT_EQ(requests[1].userAgent, kDownloadUserAgent);
}

TEST_F(DownloadTest, FollowsOnlyWebLinks) {
    test::writeFile(catalog_ / "secret.txt", "local file that must not be read");
    // Local files in either letter case, another scheme, an address without a host, and a bare
    // scheme. None of them may lead to a second request or to the local file being read.
    const std::string refused[] = {
        "file://" + catalog_ / "secret.txt",
        "FILE://" + catalog_ / "secret.txt",
        "ftp://127.0.0.1/x.rar",
        "/mirror/map.part1.rar",
        "http://",
    };
    UpdateSource source = package("packages/map.part1.rar", 9000, 6);
    for (const std::string& link : refused) {
        // Each fault serves one request, so each pass adds its own with the next link.
        server_.addFault("/packages/map.part1.rar",
                         Fault{Fault::Kind::redirectPage, 1, 0, link, 0});
        const std::size_t before = server_.requests().size();
        EXPECT_EQ(download(source), DownloadResult::digestMismatch) << link;
        // Exactly one more request: the page itself was asked for, the link in it was not. This
        // holds although the page of the previous pass still lies in the work folder.
        EXPECT_EQ(server_.requests().size(), before + 1) << link;
        // The page stays in place of the package, which shows that the content of the linked file
        // never replaced it.
        EXPECT_NE(test::readFile(work_ / "map.part1.rar").find("Object moved"), std::string::npos)
            << link;
    }
    EXPECT_TRUE(isWebAddress("HTTPS://update.kestra.example/x"));
}

// A page that points at itself, or back at an earlier one, would bring the same page again and
// again, a pause at a time: the try ends at the first link seen twice.
TEST_F(DownloadTest, GivesUpAtOnceOnALinkThatLeadsBackToItself) {
    UpdateSource source = package("packages/map.part1.rar", 9000, 7);
    server_.addFault("/packages/map.part1.rar",
                     Fault{Fault::Kind::redirectPage, -1, 0, source.uri, 0});
    test::DebugCapture debug;
    EXPECT_EQ(download(source), DownloadResult::digestMismatch);
    // The source's own address counts as seen from the start, so a page linking to itself is asked
    // for once and not twice.
    EXPECT_EQ(server_.countRequests("/packages/map.part1.rar"), 1u);
    EXPECT_TRUE(debug.contains("moveto " + source.uri + " again\n"));

    // A loop of two: part2 leads to /hop and /hop leads back to part2. Each is fetched once,
    // because the link back is compared with all addresses of this try and not just with the
    // latest.
    UpdateSource other = package("packages/map.part2.rar", 9000, 9);
    server_.addFault("/packages/map.part2.rar", Fault{Fault::Kind::redirectPage, -1, 0, url("hop"), 0});
    server_.addFault("/hop", Fault{Fault::Kind::redirectPage, -1, 0, other.uri, 0});
    EXPECT_EQ(download(other, "map.part2.rar"), DownloadResult::digestMismatch);
    EXPECT_EQ(server_.countRequests("/packages/map.part2.rar"), 1u);
    EXPECT_EQ(server_.countRequests("/hop"), 1u);
}

// A chain of distinct pages still ends when the user (or --timeout) asks to stop.
TEST_F(DownloadTest, LooksAtTheStopRequestBeforeEachFollow) {
    UpdateSource source = package("packages/map.part1.rar", 9000, 8);
    server_.addFault("/packages/map.part1.rar", Fault{Fault::Kind::redirectPage, -1, 0, url("hop1"), 0});
    // Pages hop1 to hop9 each link to the next, so no address repeats and the check for repeated
    // links cannot be what ends the chain.
    for (int n = 1; n < 10; ++n) {
        server_.addFault("/hop" + std::to_string(n),
                         Fault{Fault::Kind::redirectPage, -1, 0, url("hop" + std::to_string(n + 1)), 0});
    }
    // Becomes true once the source and hop1 have been asked for, so the question put before hop2
    // is the one that ends the download.
    StopWhen stop([&] { return server_.requests().size() >= 2; });
    PackageDownloader downloader(settings());
    EXPECT_EQ(downloader.downloadSource(source, work_.path(), &stop, "map.part1.rar"),
              DownloadResult::stopped);
    EXPECT_EQ(server_.requests().size(), 2u);  // the source and the first link
}

TEST_F(DownloadTest, ResumesABrokenBodyWithARangeRequest) {
    UpdateSource source = package("packages/map.part1.rar", 1500000, 8);
    // The first answer breaks off after 600000 of 1500000 bytes. The same call goes on to ask for
    // the remaining 900000, with no retry by the caller.
    server_.addFault("/packages/map.part1.rar", Fault{Fault::Kind::dropAfter, 1, 600000, "", 0});
    ASSERT_EQ(download(source), DownloadResult::ok);
    EXPECT_EQ(test::readFile(work_ / "map.part1.rar"), served("packages/map.part1.rar"));
    std::vector<test::RequestRecord> requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "");
    EXPECT_EQ(requests[1].range, "bytes=600000-");
    // Status 206 says that the body holds only the requested part, so it may be appended to what
    // is on disk.
    EXPECT_EQ(requests[1].status, 206);
}

TEST_F(DownloadTest, StartsOverWhenTheServerIgnoresTheRange) {
    UpdateSource source = package("packages/map.part1.rar", 1500000, 9);
    server_.addFault("/packages/map.part1.rar", Fault{Fault::Kind::dropAfter, 1, 600000, "", 0});
    // Two faults on one path are used up in the order they were added: the first request is cut
    // off, the second has its range ignored.
    server_.addFault("/packages/map.part1.rar", Fault{Fault::Kind::noRanges, 1, 0, "", 0});
    Calls bytes;
    ASSERT_EQ(download(source, "map.part1.rar", &bytes), DownloadResult::ok);
    EXPECT_EQ(test::readFile(work_ / "map.part1.rar"), served("packages/map.part1.rar"));
    std::vector<test::RequestRecord> requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=600000-");
    // Status 200 means the whole body from byte 0. Appended to the 600000 bytes on disk it would
    // give 2100000, so the file has to be started again.
    EXPECT_EQ(requests[1].status, 200);
    EXPECT_EQ(bytes.back().first, source.size);  // counted from 0 again
}

// Quitting during a transfer must not wait for the rest of the body: the transfer ends with
// "stopped", what arrived stays, and the next call asks only for the rest.
TEST_F(DownloadTest, AStopRequestEndsATransferAndTheNextCallResumesIt) {
    UpdateSource source = package("packages/map.part1.rar", 1500000, 13);
    server_.addFault("/packages/map.part1.rar", Fault{Fault::Kind::slow, 1, 0, "", 20});
    const fs::path partial = work_ / "map.part1.rar";
    // The stop falls due as soon as the file has been created, which puts it inside the transfer
    // and not before it.
    StopWhen started([&] { return fs::exists(partial); });
    PackageDownloader downloader(settings());
    ASSERT_EQ(downloader.downloadSource(source, work_.path(), &started, "map.part1.rar"),
              DownloadResult::stopped);
    const std::uint64_t kept = fs::file_size(partial);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, source.size);
    // What is kept has to be an exact prefix of the package, or the resumed remainder would be
    // joined to wrong bytes.
    EXPECT_EQ(served("packages/map.part1.rar").substr(0, kept), test::readFile(partial));

    ASSERT_EQ(download(source), DownloadResult::ok);
    EXPECT_EQ(test::readFile(partial), served("packages/map.part1.rar"));
    std::vector<test::RequestRecord> requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kept) + "-");
}

// A body that stalls halfway holds no stop request up: the transfer ends, what came is kept.
TEST_F(DownloadTest, AStopRequestEndsAStalledTransfer) {
    UpdateSource source = package("packages/map.part1.rar", 300000, 15);
    Fault stall{Fault::Kind::stallAfter, 1, 100000, "", 1500};
    server_.addFault("/packages/map.part1.rar", stall);
    const auto begun = std::chrono::steady_clock::now();
    // The stop falls due 300 ms into the call, when the server is meant to be holding back
    // everything after byte 100000. It must be noticed while no data arrives.
    StopWhen later([&] { return std::chrono::steady_clock::now() - begun > std::chrono::milliseconds(300); });
    PackageDownloader downloader(settings());
    ASSERT_EQ(downloader.downloadSource(source, work_.path(), &later, "map.part1.rar"),
              DownloadResult::stopped);
    // The 100000 bytes are fewer than one write to the file, so they reach the disk only if the
    // buffer is written out when the transfer is stopped.
    EXPECT_EQ(test::readFile(work_ / "map.part1.rar"), served("packages/map.part1.rar").substr(0, 100000));
}

// A body longer than the source says must not fill the work drive: it is cut at the size and
// refused, even where the whole of it would have proved the digest.
TEST_F(DownloadTest, ABodyLongerThanTheSourceIsRefused) {
    UpdateSource source = package("packages/map.part1.rar", 3 * kTransferBufferSize, 14);
    // The digest still belongs to all three buffers of data while the size admits one. A check by
    // digest alone would accept the body; the size has to win.
    source.size = static_cast<std::uint32_t>(kTransferBufferSize);
    EXPECT_EQ(download(source), DownloadResult::tooLong);
    // Unlike a broken or stopped body, an oversized one is removed, since no later request could
    // complete it.
    EXPECT_FALSE(fs::exists(work_ / "map.part1.rar"));
}

// A source that gives no size says nothing of where its body ends: an endless one is cut off
// while the work drive still has room for the user, not when it is full.
TEST_F(DownloadTest, AnEndlessBodyOfASourceWithoutSizeLeavesRoomOnTheWorkDrive) {
    // Leaves 32 MiB above the reserve, so the endless body can begin normally and has to be cut
    // off when it would eat into the reserve.
    test::TmpfsMount drive(kUnknownSizeReserveBytes + (32ull << 20));
    if (!drive.ok()) GTEST_SKIP() << "needs root to mount a tmpfs";
    UpdateSource source = package("packages/map.part1.rar", 5000, 15);
    source.size = 0;
    server_.addFault("/packages/map.part1.rar", Fault{Fault::Kind::endless, -1, 0, "", 0});
    PackageDownloader downloader(settings());
    EXPECT_EQ(downloader.downloadSource(source, drive.path(), nullptr, "map.part1.rar"),
              DownloadResult::tooLong);
    EXPECT_FALSE(fs::exists(drive.path() + "/map.part1.rar"));
}

TEST_F(DownloadTest, ReportsEachFailureWithItsResultAndLeavesNoFile) {
    struct Case {
        const char* name;
        std::string uri;
        std::string folder;  // empty: the work folder
        DownloadResult result;
        std::string debug;
    };
    UpdateSource good = package("packages/map.part1.rar", 5000, 10);
    // Every case starts from a good source and changes the address or the folder. Port 1 refuses
    // the connection, the unusable addresses are turned down as such, and the last case has a good
    // address but no folder to write into.
    const Case cases[] = {
        {"not found", url("packages/none.rar"), "", DownloadResult::noAnswer,
         "GetInputStream err=1\n"},
        {"closed port", "http://127.0.0.1:1/x.rar", "", DownloadResult::noAnswer,
         "GetInputStream err=1\n"},
        {"unhandled scheme", "gopher://127.0.0.1/x.rar", "", DownloadResult::badAddress,
         "Cannot create wxURL(gopher://127.0.0.1/x.rar)\n"},
        {"local file named by the server", "file:///etc/hostname", "", DownloadResult::badAddress,
         "Cannot create wxURL(file:///etc/hostname)\n"},
        {"malformed", "http://[::1/x.rar", "", DownloadResult::badAddress,
         "Cannot create wxURL(http://[::1/x.rar)\n"},
        {"folder missing", good.uri, work_ / "missing/", DownloadResult::cannotWrite,
         "cannot write\n"},
    };
    for (const Case& c : cases) {
        UpdateSource source = good;
        source.uri = c.uri;
        test::DebugCapture debug;
        PackageDownloader downloader(settings());
        std::string folder = c.folder.empty() ? work_.path() : c.folder;
        EXPECT_EQ(downloader.downloadSource(source, folder, nullptr, "map.part1.rar"),
                  c.result)
            << c.name;
        // Two cases share noAnswer and three share badAddress, so the log text is checked as well
        // as the result.
        EXPECT_TRUE(debug.contains(c.debug)) << c.name << ": " << debug.text();
        EXPECT_FALSE(fs::exists(folder + "/map.part1.rar")) << c.name;
    }
}

TEST_F(DownloadTest, ASourceOfSizeZeroStillDownloads) {
    // Size 0 stands for an unknown size, so both an empty body and one of 3000 bytes have to be
    // accepted on their digest alone.
    for (std::uint64_t bytesOnServer : {std::uint64_t{0}, std::uint64_t{3000}}) {
        UpdateSource source = package("packages/map.part1.rar", bytesOnServer, 11);
        source.size = 0;
        // Clears the file of the previous pass, so that each pass starts from an empty work
        // folder. Removing a file that is not there is no error.
        fs::remove(work_ / "map.part1.rar");
        Calls bytes;
        ASSERT_EQ(download(source, "map.part1.rar", &bytes), DownloadResult::ok) << bytesOnServer;
        EXPECT_EQ(fs::file_size(work_ / "map.part1.rar"), bytesOnServer);
        EXPECT_EQ(bytes.front(), (test::ProgressCall{0, 0}));
        // The total stays 0 even as bytes arrive: it repeats what the source says and is not
        // guessed from the body.
        for (std::size_t i = 1; i < bytes.size(); ++i) EXPECT_EQ(bytes[i].second, 0u);
    }
}

TEST_F(DownloadTest, AFullDiskIsNeverTakenForTheFile) {
    // The drive holds 256 KiB and the package is 1 MiB, so writing has to fail partway. The cut
    // file must end as a digest mismatch and not as ok.
    test::TmpfsMount small(256 * 1024);
    if (!small.ok()) GTEST_SKIP() << "needs root to mount a tmpfs";
    UpdateSource source = package("packages/map.part1.rar", 1024 * 1024, 12);
    PackageDownloader downloader(settings());
    EXPECT_EQ(downloader.downloadSource(source, small.path(), nullptr, "map.part1.rar"),
              DownloadResult::digestMismatch);
}

// The link is compared only where found is true; otherwise the caller's string has to stay as it
// was.
struct LinkCase {
    const char* name;
    std::string bytes;
    bool found;
    std::string link;
};

TEST(FindMovedLink, ReadsTheFirstLinkOfThePagesFirstKilobyte) {
    const std::string page = "<h2>Object moved to <a href=\"http://h/new.rar\">here</a>.</h2>";
    // The edges are exact. After the closing quote, ">abcd" is five characters and gives a link,
    // while ">abc" is four and does not. With 1020 spaces in front, only "<h2>" fits into the
    // first 1024 bytes and the anchor lies beyond them.
    const LinkCase cases[] = {
        {"page", page, true, "http://h/new.rar"},
        {"any case", "<A HREF=\"http://h/x\">here</A>", true, "http://h/x"},
        {"first of two", "a href=\"http://h/1\">one a href=\"http://h/2\">two", true, "http://h/1"},
        {"five bytes after", "a href=\"u\">abcd", true, "u"},
        {"four bytes after", "a href=\"u\">abc", false, ""},
        {"no closing quote", "<a href=\"http://h/x>here</a> and more", false, ""},
        {"no quote", "<a href=http://h/x>here</a> and more text", false, ""},
        {"anchor at the end", "just text and then a href", false, ""},
        {"no anchor", "PK\x03\x04 binary package data without links", false, ""},
        {"beyond 1024 bytes", std::string(1020, ' ') + page, false, ""},
        {"empty", "", false, ""},
    };
    TempDir dir;
    for (const LinkCase& c : cases) {
        test::writeFile(dir / "page", c.bytes);
        // A marker value that shows whether a failed search wrote to the output string.
        std::string link = "untouched";
        EXPECT_EQ(findMovedLink(dir / "page", link), c.found) << c.name;
        EXPECT_EQ(link, c.found ? c.link : "untouched") << c.name;
    }
    std::string link;
    // A file that cannot be opened counts as a page without a link.
    EXPECT_FALSE(findMovedLink(dir / "missing", link));
}

TEST_F(DownloadTest, TheProbeCountsAnyAnswerAsReachable) {
    EXPECT_TRUE(isInternetReachable(url("probe")));
    EXPECT_FALSE(isInternetReachable("http://127.0.0.1:1/"));
    // An open port is not enough: the same running server gives true for one path and false for
    // another.
    EXPECT_FALSE(isInternetReachable(url("none")));
}

// The catalog's answer to the update query: a map with two sources and a program with one.
class DownloadAllTest : public DownloadTest {
  protected:
    void SetUp() override {
        // Comes first because package() needs the address of the running server.
        DownloadTest::SetUp();
        map1_ = package("packages/map.part1.rar", 700000, 21);
        map2_ = package("packages/map.part2.rar", 1000, 22, DigestAlgorithm::md5);
        prog_ = package("packages/prog.part1.rar", 2000, 23);
        // Written last, since the list quotes the sizes and digests of the three files above. One
        // of the sources uses MD5 and two use the default SHA-1.
        test::writeFile(catalog_ / "vortel.xml", answer({{map1_, map2_}, {prog_}}));
    }

    // Each inner vector becomes one entry and its sources keep their order, so {{map1_, map2_},
    // {prog_}} gives two entries with two sources and one.
    static std::string answer(const std::vector<std::vector<UpdateSource>>& descriptions) {
        std::string xml = "<updateinfos>";
        int type = 1;
        for (const std::vector<UpdateSource>& sources : descriptions) {
            // The type is the position counted from 1, so the first entry is always type 1 and the
            // second type 2. A test that wants two entries of one type has to edit the text
            // afterwards.
            xml += "<updateinfo><type>" + std::to_string(type++) + "</type><sources>";
            for (const UpdateSource& s : sources) {
                // Values go in without XML escaping, so a test address must not contain characters
                // such as & or <.
                xml += "<source><uri>" + s.uri + "</uri><size>" + std::to_string(s.size) +
                       "</size><hash><type>" + std::string(digestAlgorithmName(s.hash.algorithm)) +
                       "</type><value>" + s.hash.hex() + "</value></hash></source>";
            }
            xml += "</sources></updateinfo>";
        }
        return xml + "</updateinfos>";
    }

    UpdateInfos query() {
        UpdateInfos list;
        // Reads the list through the real query, which costs one request to /kestra/vortel.aspx.
        // That is the 1u in the counts below.
        EXPECT_EQ(doCheck("", -1, -1, list, false, settings().servers), CheckResult::ok);
        return list;
    }

    DownloadResult downloadAll(UpdateInfos& list, Progress& progress) {
        PackageDownloader downloader(settings());
        return downloader.downloadAll(list, work_.path(), progress, -1, -1);
    }
    DownloadResult downloadAll(UpdateInfos& list) {
        // A plain Progress, for tests that expect the download to finish by itself. A test whose
        // download might go on retrying passes a stopping one instead.
        Progress unwatched;
        return downloadAll(list, unwatched);
    }

    void expectAllFetched() {
        for (const char* name : {"map.part1.rar", "map.part2.rar", "prog.part1.rar"}) {
            EXPECT_EQ(test::readFile(work_ / name), served(std::string("packages/") + name))
                << name;
        }
    }

    UpdateSource map1_, map2_, prog_;
};

TEST_F(DownloadAllTest, FetchesEverySourceInOrder) {
    UpdateInfos list = query();
    FileLog log;
    ASSERT_EQ(downloadAll(list, log), DownloadResult::ok);
    // Files are numbered from 1, and the total covers the sources of all entries: two of the first
    // and one of the second.
    EXPECT_EQ(log.files, (Calls{{1, 3}, {2, 3}, {3, 3}}));
    // The file number and the bytes share one counter: each file's bytes rise from zero to its
    // size after it begins.
    ASSERT_EQ(log.bytes.size(), 3u);
    expectRisingToTheSize(log.bytes[0], map1_.size);
    expectRisingToTheSize(log.bytes[1], map2_.size);
    expectRisingToTheSize(log.bytes[2], prog_.size);
    expectAllFetched();
    // The one query is the test's own: while nothing fails, the list is not read again.
    EXPECT_EQ(server_.countRequests("/kestra/vortel.aspx"), 1u);
}

// Files left by an earlier run are checked (on a second thread, ahead of the list) and only the
// stale one is fetched again.
TEST_F(DownloadAllTest, FetchesOnlyWhatIsMissingOrStaleAmongFilesPresent) {
    UpdateInfos list = query();
    test::writeFile(work_ / "map.part1.rar", served("packages/map.part1.rar"));
    // These 31 bytes are fewer than the 1000 that map2_ states, which is why the file looks like a
    // broken-off body at first.
    test::writeFile(work_ / "map.part2.rar", "left over from an older package");
    ASSERT_EQ(downloadAll(list), DownloadResult::ok);
    expectAllFetched();
    EXPECT_EQ(server_.countRequests("/packages/map.part1.rar"), 0u);
    // The stale file, shorter than its source, was first taken for a body to resume.
    EXPECT_EQ(server_.countRequests("/packages/map.part2.rar"), 2u);
    EXPECT_EQ(server_.countRequests("/packages/prog.part1.rar"), 1u);
}

// Two sources with one local name: the file checked for the second is the one the first left,
// not the one found at the start.
TEST_F(DownloadAllTest, ASecondSourceOfTheSameNameIsCheckedAgainstTheFileAsItIsThen) {
    UpdateSource first = package("a/map.part1.rar", 3000, 31);
    UpdateSource second = package("b/map.part1.rar", 3000, 32);
    std::string twoMaps = answer({{first}, {second}});
    // Gives both entries the same type, on which the local name depends. The 8 is the length of
    // "<type>2<".
    twoMaps.replace(twoMaps.find("<type>2<"), 8, "<type>1<");
    test::writeFile(catalog_ / "vortel.xml", twoMaps);
    UpdateInfos list = query();
    ASSERT_EQ(list.size(), 2u);
    // Checks that the names really do collide; without that the rest of the test would prove
    // nothing.
    ASSERT_EQ(packageFileName(list[1], list[1].sources[0], 1), "map.part1.rar");
    // At the start the file is right for the second source and wrong for the first, though both
    // are 3000 bytes. Fetching the first overwrites it, so a verdict reached earlier for the
    // second no longer holds, and each source needs one request.
    test::writeFile(work_ / "map.part1.rar", served("b/map.part1.rar"));
    ASSERT_EQ(downloadAll(list), DownloadResult::ok);
    EXPECT_EQ(server_.countRequests("/a/map.part1.rar"), 1u);
    EXPECT_EQ(server_.countRequests("/b/map.part1.rar"), 1u);
    EXPECT_EQ(test::readFile(work_ / "map.part1.rar"), served("b/map.part1.rar"));
}

TEST_F(DownloadAllTest, ReQueriesInPlaceAndRetriesUntilVerified) {
    UpdateInfos list = query();
    // Kept to show below that the re-query changes the list in place: callers may hold pointers to
    // its entries during a download.
    const UpdateInfo* first = &list[0];
    server_.addFault("/packages/map.part1.rar", Fault{Fault::Kind::corrupt, 2, 0, "", 0});
    server_.addFault("/packages/prog.part1.rar", Fault{Fault::Kind::notFound, 1, 0, "", 0});
    test::DebugCapture debug;
    test::ProgressLog log;
    ASSERT_EQ(downloadAll(list, log), DownloadResult::ok);
    expectAllFetched();
    // A retry does not report its file again, so three failed tries still leave three file
    // reports.
    EXPECT_EQ(log.files, (Calls{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(server_.countRequests("/packages/map.part1.rar"), 3u);
    // One query by the test and one re-query after each failure: two spoiled answers for
    // map.part1.rar and one 404 for prog.part1.rar.
    EXPECT_EQ(server_.countRequests("/kestra/vortel.aspx"), 1u + 3u);
    EXPECT_FALSE(debug.contains("Error doCheck"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(&list[0], first);
    // The entry is refreshed several times, but the fixed post action must not pile up with each
    // refresh.
    EXPECT_EQ(std::count(list[0].postactions.begin(), list[0].postactions.end(), fixedPostAction()),
              1);
}

// While it retries, the download says why each try failed, which try it was, and when the next
// comes. A wrong file and a file that is gone have the list read again before the next try; a
// server that does not answer only every few tries.
TEST_F(DownloadAllTest, EachRetrySaysWhyTheTryFailed) {
    UpdateInfos list = query();
    list[0].sources[0].uri = "http://127.0.0.1:1/map.part1.rar";  // the re-read mends it
    server_.addFault("/packages/map.part2.rar", Fault{Fault::Kind::corrupt, 1, 0, "", 0});
    server_.addFault("/packages/prog.part1.rar", Fault{Fault::Kind::notFound, 1, 0, "", 0});
    StopWhen never([] { return false; });
    ASSERT_EQ(downloadAll(list, never), DownloadResult::ok);
    expectAllFetched();
    std::vector<std::string> told;
    // Cuts the text before its clock time, which differs from run to run. A text without one is
    // kept whole, since find() then returns npos.
    for (const std::string& status : never.statuses) told.push_back(status.substr(0, status.find(" (at ")));
    std::vector<std::string> expected;
    // Nothing answers at the wrong address, so this many tries fail before the list is read again.
    // The try after that uses the mended address and leaves no status text.
    for (int tries = 1; tries <= kReQueryEveryTries; ++tries) {
        expected.push_back("map.part1.rar: no connection to the server could be made (try " + std::to_string(tries) +
                           "). Next try in 0 s");
    }
    // The try number starts from 1 again for each file.
    expected.push_back("map.part2.rar: the file does not match its digest (try 1). Next try in 0 s");
    expected.push_back("prog.part1.rar: the server answered with HTTP status 404 (try 1). Next try in 0 s");
    EXPECT_EQ(told, expected);
    // Three re-reads: one after the run of unanswered tries, one for the wrong file and one for
    // the 404.
    EXPECT_EQ(server_.countRequests("/kestra/vortel.aspx"), 1u + 3u);
}

TEST_F(DownloadAllTest, TakesFreshAddressesFromTheReQuery) {
    UpdateInfos list = query();
    list[0].sources[0].uri = url("packages/moved-away.rar");
    // The file on the server is sound but the list's digest belongs to another one. Fetching again
    // cannot help; only the re-read list can.
    list[1].sources[0].hash = map2_.hash;  // a stale digest
    ASSERT_EQ(downloadAll(list), DownloadResult::ok);
    expectAllFetched();
    // The caller's own list holds the fresh address and digest afterwards, not just the
    // downloader.
    EXPECT_EQ(list[0].sources[0], map1_);
    EXPECT_EQ(list[1].sources[0], prog_);
}

TEST_F(DownloadAllTest, GoesOnWhenTheReQueryFailsAndSkipsASourceNoLongerListed) {
    UpdateInfos list = query();
    list[0].sources[1].uri = url("packages/moved-away.rar");
    test::writeFile(catalog_ / "vortel.xml", answer({{map1_}, {prog_}}));
    // Added after query(), so it hits the first re-query and not the test's own. That failure is
    // logged, the old entry is tried again, and the next re-query brings the shorter list.
    server_.addFault("/kestra/vortel.aspx", Fault{Fault::Kind::notFound, 1, 0, "", 0});
    test::DebugCapture debug;
    ASSERT_EQ(downloadAll(list), DownloadResult::ok);
    EXPECT_TRUE(debug.contains("Error doCheck=2\n"));
    // The source has gone from the caller's list, and the result is still ok: a package that is no
    // longer listed is passed over, not counted as a failure.
    EXPECT_EQ(list[0].sources.size(), 1u);
    EXPECT_FALSE(fs::exists(work_ / "map.part2.rar"));
    EXPECT_EQ(test::readFile(work_ / "prog.part1.rar"), served("packages/prog.part1.rar"));
}

TEST_F(DownloadAllTest, GivesUpWithTheLastFailureWhenAskedToStop) {
    UpdateInfos list = query();
    server_.addFault("/packages/map.part1.rar", Fault{Fault::Kind::notFound, -1, 0, "", 0});
    test::DebugCapture debug;
    // Counts failed tries in the debug log, so the stop falls due right after the third and the
    // number of requests below is exact.
    StopWhen stop([&] {
        const std::vector<std::string> lines = debug.lines();
        return std::count(lines.begin(), lines.end(), "GetInputStream err=1\n") >= 3;
    });
    // The answer is the reason for the last failed try and not "stopped", so the caller learns why
    // the file did not come.
    EXPECT_EQ(downloadAll(list, stop), DownloadResult::noAnswer);
    EXPECT_EQ(server_.countRequests("/packages/map.part1.rar"), 3u);
}

// A work drive too small for what is to come is reported, how much is missing included,
// before any package is asked for.
TEST_F(DownloadAllTest, WaitsForRoomOnTheWorkDriveBeforeTheFirstTransfer) {
    test::TmpfsMount small(256 * 1024);
    if (!small.ok()) GTEST_SKIP() << "needs root to mount a tmpfs";
    UpdateInfos list = query();
    // Only the stated size grows, not the file. The list now asks for 3145728 + 1000 + 2000 bytes
    // on a drive of 262144, a gap of about 2.75 MiB that is told as 3 MB.
    list[0].sources[0].size = 3 * 1024 * 1024;
    // The lambda has to look at the statuses of the very object it is built into, so it goes
    // through a pointer that stays null until that object exists.
    const std::vector<std::string>* told = nullptr;
    StopWhen stop([&] { return told != nullptr && !told->empty(); });
    told = &stop.statuses;
    PackageDownloader downloader(settings());
    const std::size_t before = server_.requests().size();
    EXPECT_EQ(downloader.downloadAll(list, small.path(), stop, -1, -1), DownloadResult::stopped);
    ASSERT_EQ(stop.statuses.size(), 1u);
    EXPECT_NE(stop.statuses[0].find("3 MB more is needed"), std::string::npos) << stop.statuses[0];
    // Neither a package nor a new list is asked for while the drive is too small.
    EXPECT_EQ(server_.requests().size(), before);
}

// A source that no retry can fetch or prove ends the download at once with a text that names
// it, before any package is asked for; the wizard used to retry it for ever.
TEST_F(DownloadAllTest, ASourceThatCanNeverSucceedEndsTheDownloadAtOnce) {
    struct Case {
        const char* name;
        std::string answer;
        DownloadResult result;
        std::string status;
    };
    UpdateSource local = prog_;
    local.uri = "file://prog.part1.rar";
    std::string noDigest = answer({{map1_, map2_}, {prog_}});
    // Has to match what answer() writes, character for character. If it did not, find() would
    // return npos and erase() would throw.
    const std::string hash = "<hash><type>md5</type><value>" + map2_.hash.hex() + "</value></hash>";
    noDigest.erase(noDigest.find(hash), hash.size());
    const Case cases[] = {
        {"not a web address", answer({{map1_, map2_}, {local}}), DownloadResult::badAddress,
         "The update list names the package file://prog.part1.rar, which is not an http or https "
         "address."},
        {"no digest", noDigest, DownloadResult::noDigest,
         "The update list gives no digest for the package " + map2_.uri +
             ", so it cannot be verified."},
    };
    for (const Case& c : cases) {
        test::writeFile(catalog_ / "vortel.xml", c.answer);
        UpdateInfos list = query();
        // The query itself accepts both lists in full, so it is the download that has to refuse
        // them.
        ASSERT_EQ(list.size(), 2u) << c.name;
        const std::size_t before = server_.requests().size();
        // A way out for the test: if the source were retried after all, the download would stop
        // after a few requests and fail the checks instead of running on.
        StopWhen retried([&] { return server_.requests().size() > before + 4; });
        EXPECT_EQ(downloadAll(list, retried), c.result) << c.name;
        EXPECT_EQ(retried.statuses, std::vector<std::string>{c.status}) << c.name;
        // In both cases sound sources come first in the list, so the whole list has to be checked
        // before the first transfer begins.
        EXPECT_EQ(server_.requests().size(), before) << c.name;
    }
}

// A server answer names its packages; it never names a file of the work folder to delete. A
// "file://" source in server mode passed the ".." check, and the stale-file step deleted the
// backup's copy of a song it named.
TEST_F(DownloadAllTest, ASourceThatIsNotAWebAddressTouchesNothing) {
    const std::string song = work_ / "_backup_/Music/song.mp3";
    const std::string canary = catalog_ / "canary.txt";
    test::writeFile(song, "the user's only copy");
    test::writeFile(canary, "outside the work folder");
    const std::string refused[] = {"file://_backup_/Music/song.mp3", "file://" + canary,
                                   "FILE://_backup_/Music/song.mp3", "ftp://127.0.0.1/_backup_/Music/song.mp3"};
    for (const std::string& uri : refused) {
        UpdateSource source = map1_;
        source.uri = uri;
        test::writeFile(catalog_ / "vortel.xml", answer({{source}}));
        UpdateInfos list = query();
        ASSERT_EQ(list.size(), 1u) << uri;
        // Asks to stop at the first question, so the test cannot hang. The result must still be
        // badAddress, which shows that the refusal does not depend on retries.
        StopAfter stop(0);
        const std::size_t before = server_.requests().size();
        EXPECT_EQ(downloadAll(list, stop), DownloadResult::badAddress) << uri;
        EXPECT_EQ(server_.requests().size(), before) << uri;
    }
    // Whatever the mode, a local name other than one plain file name is refused too.
    const std::size_t afterQueries = server_.requests().size();
    // map1_ has a good web address and digest here, so only the local name can be the cause. Both
    // kinds of slash are tried, since either could lead out of the folder.
    for (const char* name : {"_backup_/Music/song.mp3", "_backup_\\Music\\song.mp3", "..", "."}) {
        EXPECT_EQ(download(map1_, name), DownloadResult::badAddress) << name;
    }
    EXPECT_EQ(server_.requests().size(), afterQueries);
    EXPECT_EQ(test::readFile(song), "the user's only copy");
    EXPECT_EQ(test::readFile(canary), "outside the work folder");
}

class DownloadToFileTest : public DownloadTest {
  protected:
    void SetUp() override {
        DownloadTest::SetUp();
        // 14 bytes long, the number that turns up in the log line "Kestra.exe=14" further down.
        test::writeFile(catalog_ / "Fake/Kestra.exe", "MZ placeholder");
        test::writeFile(catalog_ / "extra/data.bin", "extra data");
    }
};

TEST_F(DownloadToFileTest, NamesTheFileAfterTheAddressInsideTheFolder) {
    struct Case {
        const char* name;
        std::string address;
        std::string file;  // empty: refused without a request
    };
    // The name is whatever follows the last slash, query included, so "data.bin?from=a/b" is saved
    // as "b". Without a slash the whole address is the name, but only with a dot in it and with
    // fewer than 20 characters.
    const Case cases[] = {
        {"last part", url("extra/data.bin"), "data.bin"},
        {"last part of a query", url("extra/data.bin?from=a/b"), "b"},
        {"no slash, 19 characters", "127.000.000.001:001", "127.000.000.001:001"},
        {"no slash, 20 characters", "127.000.000.001:0001", ""},
        {"no slash, no dot", "localhost:1", ""},
        {"ends in a slash", url("extra/"), ""},
        {"dot dot", url("extra/.."), ""},
        {"backslashes", url("extra/..\\..\\x.bin"), ""},
    };
    for (const Case& c : cases) {
        test::DebugCapture debug;
        // With true the first argument is a folder and the name comes from the address; with false
        // it is the target file itself.
        bool fetched = downloadToFile(work_.path(), c.address, true, kNoPause);
        if (c.file.empty()) {
            EXPECT_FALSE(fetched) << c.name;
            // An empty log shows that the address was turned down before any try.
            EXPECT_EQ(debug.text(), "") << c.name;
        } else if (c.address.find("://") != std::string::npos) {
            EXPECT_TRUE(fetched) << c.name;
            EXPECT_TRUE(fs::exists(work_ / c.file)) << c.name;
        } else {  // taken as the name, then asked for in vain
            EXPECT_FALSE(fetched) << c.name;
            EXPECT_TRUE(debug.contains("GetInputStream err=10\n")) << c.name;
        }
    }
    EXPECT_EQ(test::readFile(work_ / "data.bin"), "extra data");
    // Exactly two entries, data.bin and b: none of the refused or failed addresses left anything
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(work_.path()), fs::directory_iterator()), 2);
}

// The placeholder addresses are settings: "file:///etc/shadow" there copied that file onto the
// device. Only http(s) is fetched, and a file already at the target stays as it is.
TEST_F(DownloadToFileTest, FetchesNothingButWebAddresses) {
    test::writeFile(catalog_ / "secret.txt", "a file of the computer");
    test::writeFile(work_ / "Kestra.exe", "the program before");
    // The same local file in three spellings, one with a host name in front. Each is tried with a
    // fixed target and with a name taken from the address.
    const std::string refused[] = {"file://" + catalog_ / "secret.txt", "FILE://" + catalog_ / "secret.txt",
                                   "file://localhost" + catalog_ / "secret.txt"};
    for (const std::string& address : refused) {
        EXPECT_FALSE(downloadToFile(work_ / "Kestra.exe", address, false, kNoPause)) << address;
        EXPECT_FALSE(downloadToFile(work_.path(), address, true, kNoPause)) << address;
    }
    EXPECT_EQ(test::readFile(work_ / "Kestra.exe"), "the program before");
    EXPECT_FALSE(fs::exists(work_ / "secret.txt"));
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DownloadToFileTest, TriesElevenTimes) {
    struct Case {
        const char* name;
        std::string path;
        int failures;  // -1: every request
        bool fetched;
        std::size_t requests;
        std::string lastDebug;
    };
    // A missing file is asked for eleven times, the last failure logged as 10. With two failures
    // the third request succeeds. With no folder for the target the server answers well each time,
    // and still eleven requests are spent.
    const Case cases[] = {
        {"always missing", work_ / "Kestra.exe", -1, false, 11, "GetInputStream err=10\n"},
        {"missing twice", work_ / "Kestra.exe", 2, true, 3, "Kestra.exe=14\n"},
        {"unwritable", work_ / "missing/Kestra.exe", 0, false, 11, "cannot write err=11\n"},
    };
    for (const Case& c : cases) {
        // Drops the unlimited fault of the first case, which would otherwise fail the later ones
        // too.
        server_.clearFaults();
        if (c.failures != 0) {
            server_.addFault("/Fake/Kestra.exe",
                             Fault{Fault::Kind::notFound, c.failures, 0, "", 0});
        }
        // The server's record grows over the cases, so each one is measured from its own start.
        const std::size_t before = server_.countRequests("/Fake/Kestra.exe");
        test::DebugCapture debug;
        EXPECT_EQ(downloadToFile(c.path, url("Fake/Kestra.exe"), false, kNoPause), c.fetched)
            << c.name;
        EXPECT_EQ(server_.countRequests("/Fake/Kestra.exe") - before, c.requests) << c.name;
        ASSERT_FALSE(debug.lines().empty()) << c.name;
        EXPECT_EQ(debug.lines().back(), c.lastDebug) << c.name;
    }
    EXPECT_EQ(server_.requests().back().userAgent, kDownloadUserAgent);
    EXPECT_EQ(downloadToFile(work_ / "x", "gopher://127.0.0.1/x", false, kNoPause), false);
}

TEST_F(DownloadToFileTest, FetchesABodyThatBrokeOffAgain) {
    test::writeBytes(catalog_ / "Fake/Kestra.exe", 300000, 30);
    // An older file at the target must be replaced in full, even though the first body breaks off
    // after 100000 of 300000 bytes.
    test::writeFile(work_ / "Kestra.exe", "the old one");
    server_.addFault("/Fake/Kestra.exe", Fault{Fault::Kind::dropAfter, 1, 100000, "", 0});
    ASSERT_TRUE(downloadToFile(work_ / "Kestra.exe", url("Fake/Kestra.exe"), false, kNoPause));
    EXPECT_EQ(test::readFile(work_ / "Kestra.exe"), served("Fake/Kestra.exe"));
    // The broken body costs one extra request, and the caller sees only success.
    EXPECT_EQ(server_.countRequests("/Fake/Kestra.exe"), 2u);
}

// The placeholder lands on the device: a body without end must not fill it, and quitting must
// not wait for a slow server. Either way no half program is left behind.
TEST_F(DownloadToFileTest, EndsAnEndlessOrStoppedBodyAndLeavesNoFile) {
    test::TmpfsMount device(96ull << 20);  // room for more than a body may bring
    if (!device.ok()) GTEST_SKIP() << "needs root to mount a tmpfs";
    test::writeBytes(catalog_ / "Fake/Kestra.exe", 1 << 20, 7);
    const std::string target = device.path() + "/Kestra.exe";
    struct Case {
        const char* name;
        Fault fault;
        bool stopOnceTheFileIsThere;
    };
    const Case cases[] = {
        {"endless body", Fault{Fault::Kind::endless, -1, 0, "", 0}, false},
        {"stopped in a slow body", Fault{Fault::Kind::slow, -1, 0, "", 50}, true},
    };
    for (const Case& c : cases) {
        server_.clearFaults();
        server_.addFault("/Fake/Kestra.exe", c.fault);
        const std::size_t before = server_.countRequests("/Fake/Kestra.exe");
        // For the endless body this stays false, so only the limit on the body can end it. For the
        // slow one it turns true once the file exists, in the middle of the transfer.
        StopWhen reporter([&] { return c.stopOnceTheFileIsThere && fs::exists(target); });
        EXPECT_FALSE(downloadToFile(target, url("Fake/Kestra.exe"), false, kNoPause, &reporter))
            << c.name;
        EXPECT_FALSE(fs::exists(target)) << c.name;
        // One request each: unlike a 404 or a broken body, neither an oversized nor a stopped one
        // is tried again.
        EXPECT_EQ(server_.countRequests("/Fake/Kestra.exe") - before, 1u) << c.name;
    }
}

}  // namespace
}  // namespace vortel::discovery
