// A catalog made by vortel-publish, served by Debian's nginx with the project's site on
// 127.0.0.1, and used by vortel-cli as a device's update server.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <filesystem>
#include <thread>

#include "cli_support.h"
#include "discovery/update_document.h"
#include "nginx_server.h"
#include "rar_archiver.h"
#include "release_builder.h"
#include "sample_catalog.h"
#include "test_support.h"

namespace vortel::test {
namespace {

namespace fs = std::filesystem;

// Gives each test a running nginx, a published catalog and a settings folder that points at both.
// nginx is started by the member initialiser, before anything is published: it looks up its root
// folder per request, so the folder may appear later. Publishing has to come second because the
// catalog's answers contain absolute addresses with the port the server got.
class NginxCatalog : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveRarArchiver()) GTEST_SKIP() << "the rar archiver is missing";
        if (!haveNginx()) GTEST_SKIP() << "nginx is missing (Debian nginx-light)";
        // The workers run as nobody when the tests run as root; a server's catalog is readable.
        ::chmod(catalog_.path().c_str(), 0755);
        ASSERT_TRUE(server_.ok()) << server_.problem();
        writeSampleReleases(releases_.path());
        report_ = publish(releases_.path(), catalog_ / "out", server_.baseUrl());
        home_ = settingsHome(config_.path(), server_.baseUrl());
        // Adds to the settings already written instead of replacing them. baseUrl() ends in a
        // slash, so the path is joined without one.
        writeFile(home_ + "/VORTEL.conf",
                  readFile(home_ + "/VORTEL.conf") + "placeholderUrl=" + server_.baseUrl() + "Fake/Kestra.exe\n");
    }

    // Both ends carry a space, so the text can be placed between other arguments. The main and the
    // alternate server are the same nginx.
    std::string servers() const {
        return " --config-home " + quote(home_) + " --main-server " + quote(server_.baseUrl()) +
               " --alternate-server " + quote(server_.baseUrl()) + " ";
    }
    // Goes through the current catalog on each call, so after another publish the same path gives
    // the new file.
    std::string served(const std::string& path) const { return catalog_ / ("out/current/" + path); }
    // Comes from the publish in SetUp; tests that publish again do not update report_, so this
    // keeps naming the first package of the first catalog. The path has no leading slash.
    std::string firstMapPackage() const { return report_["packages"][0].get<std::string>(); }

    // Each access log line starts with the status, then the method and the request address, so a
    // fragment such as "GET /Fake/Kestra.exe" picks out the requests for one file.
    std::vector<std::string> logLinesWith(const std::string& fragment) const {
        std::vector<std::string> lines;
        for (const std::string& line : server_.accessLog()) {
            if (line.find(fragment) != std::string::npos) lines.push_back(line);
        }
        return lines;
    }

    // The folders stand before the server because its initialiser uses catalog_. Destruction runs
    // the other way round, so nginx is stopped before its catalog folder goes.
    TempDir catalog_, releases_, config_;
    NginxServer server_{catalog_ / "out/current"};
    Json report_;
    std::string home_;
};

TEST_F(NginxCatalog, AnswersEachRouteFromTheCatalogWithItsCaching) {
    httplib::Client client("127.0.0.1", server_.port());
    const std::string program = sha1OfBytes(kSampleProgram);
    struct Case {
        std::string path;
        int status;
        std::string contentType;
        std::string cacheControl;  // empty: none
        std::string body;          // the whole body, or a fragment of it
    };
    const std::string notFound = readFile(served("404.html"));
    const std::string answer = readFile(served("kestra/vortel/-1_-1.xml"));
    // The answer must not depend on the order of the two query arguments, and a missing argument
    // or an index without a file gives 404. A program hash that is unknown or not a hash at all
    // still gets 200, with a device element that has no version. The last three rows ask for the
    // catalog's inner files by their own paths and for the root, which must look like any other
    // missing page. Missing pages carry no Cache-Control.
    const Case kCases[] = {
        {"/kestra/vortel.aspx?mapindex=-1&apindex=-1", 200, "text/xml; charset=utf-8", "public, max-age=60", answer},
        {"/kestra/vortel.aspx?apindex=-1&mapindex=-1", 200, "text/xml; charset=utf-8", "public, max-age=60", answer},
        {"/kestra/vortel.aspx?mapindex=3&apindex=-1", 404, "text/html; charset=utf-8", "", notFound},
        {"/kestra/vortel.aspx?mapindex=-1", 404, "text/html; charset=utf-8", "", notFound},
        {"/kestra/vortel.aspx?mapindex=..%2F..%2F404&apindex=-1", 404, "text/html; charset=utf-8", "", notFound},
        {"/kestra/CharckVersion.aspx?sha1hash=" + program, 200, "text/xml; charset=utf-8", "public, max-age=3600",
         "<device version=\"2.0\" />"},
        {"/kestra/CharckVersion.aspx?sha1hash=" + sha1OfBytes(kOldProgram), 200, "text/xml; charset=utf-8",
         "public, max-age=3600", "<device version=\"1.0\" />"},
        {"/kestra/CharckVersion.aspx?sha1hash=" + std::string(40, '0'), 200, "text/xml; charset=utf-8",
         "public, max-age=3600", "<device />"},
        {"/kestra/CharckVersion.aspx?sha1hash=../../404", 200, "text/xml; charset=utf-8", "public, max-age=3600",
         "<device />"},
        {"/" + firstMapPackage(), 200, "application/octet-stream", "public, max-age=31536000, immutable",
         readFile(served(firstMapPackage()))},
        {"/packages/" + std::string(40, 'a') + ".rar", 404, "text/html; charset=utf-8", "", notFound},
        {"/Fake/Kestra.exe", 200, "application/octet-stream", "public, max-age=3600", "placeholder\n"},
        {"/kestra/vortel/-1_-1.xml", 404, "text/html; charset=utf-8", "", notFound},
        {"/404.html", 404, "text/html; charset=utf-8", "", notFound},
        {"/", 404, "text/html; charset=utf-8", "", notFound},
    };
    for (const Case& c : kCases) {
        httplib::Result result = client.Get(c.path);
        // Fails here only when no response arrived; a 404 is still a result.
        ASSERT_TRUE(result) << c.path;
        EXPECT_EQ(result->status, c.status) << c.path;
        EXPECT_EQ(result->get_header_value("Content-Type"), c.contentType) << c.path;
        EXPECT_EQ(result->get_header_value("Cache-Control"), c.cacheControl) << c.path;
        EXPECT_NE(result->body.find(c.body), std::string::npos) << c.path << "\n" << result->body;
        if (c.status == 200) {
            EXPECT_FALSE(result->get_header_value("ETag").empty()) << c.path;
        }
    }
}

TEST_F(NginxCatalog, RevalidatesAnswersAndServesRanges) {
    httplib::Client client("127.0.0.1", server_.port());
    const std::string route = "/kestra/vortel.aspx?mapindex=-1&apindex=-1";
    httplib::Result first = client.Get(route);
    ASSERT_TRUE(first);
    // Both validators are taken from the first response: the ETag is used again after each publish
    // below, the date just once.
    const std::string etag = first->get_header_value("ETag");
    const std::string modified = first->get_header_value("Last-Modified");
    httplib::Result same = client.Get(route, {{"If-None-Match", etag}});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, 304);
    // A 304 has to repeat the caching rule, or a cache could not renew the lifetime of its stored
    // copy.
    EXPECT_EQ(same->get_header_value("Cache-Control"), "public, max-age=60");
    httplib::Result since = client.Get(route, {{"If-Modified-Since", modified}});
    ASSERT_TRUE(since);
    EXPECT_EQ(since->status, 304);

    // A publish that changes nothing keeps the answer's validator; a changed map changes it.
    publish(releases_.path(), catalog_ / "out", server_.baseUrl());
    httplib::Result unchanged = client.Get(route, {{"If-None-Match", etag}});
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->status, 304);
    const std::string package = "/" + firstMapPackage();
    // Kept in memory before the next publish, since served() will then look in the new catalog.
    const std::string bytes = readFile(served(package));
    fs::remove_all(releases_.path());
    // The different second argument gives another map, so the answer and its ETag must change.
    writeSampleReleases(releases_.path(), 2);
    publish(releases_.path(), catalog_ / "out", server_.baseUrl());
    httplib::Result changed = client.Get(route, {{"If-None-Match", etag}});
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200);
    EXPECT_NE(changed->get_header_value("ETag"), etag);

    // The package served a moment ago is still there for a device that read the old answer.
    httplib::Result part = client.Get(package, {{"Range", "bytes=1000-"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not the binary content.
    EXPECT_TRUE(part->body == bytes.substr(1000)) << part->body.size() << " bytes";
    // The last position in Content-Range is inclusive: a package of 5000 bytes would give "bytes
    // 1000-4999/5000".
    EXPECT_EQ(part->get_header_value("Content-Range"),
              "bytes 1000-" + std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()));
}

TEST_F(NginxCatalog, CheckAndVersionsReadWhatWasPublished) {
    CliRun check = runCli("check" + servers());
    ASSERT_EQ(check.exitCode, 0) << check.err;
    Json checked = jsonOf(check);
    EXPECT_EQ(checked["result"], 0);
    // The map comes first and the program second; the checks below rely on that order.
    ASSERT_EQ(checked["updateinfos"].size(), 2u);
    EXPECT_EQ(checked["updateinfos"][0]["version"], kSampleMapVersion);
    EXPECT_EQ(checked["updateinfos"][1]["version"], kSampleProgramVersion);
    discovery::UpdateInfos published;
    // Parses the published document straight from disk, so that what the client got over HTTP can
    // be compared with it source by source.
    ASSERT_EQ(discovery::readUpdateDocumentFile(served("kestra/vortel/-1_-1.xml"), published,
                                                discovery::ReadMode::append),
              discovery::DocumentResult::ok);
    for (std::size_t i = 0; i < published.size(); ++i) {
        ASSERT_EQ(checked["updateinfos"][i]["sources"].size(), published[i].sources.size());
        for (std::size_t n = 0; n < published[i].sources.size(); ++n) {
            EXPECT_EQ(checked["updateinfos"][i]["sources"][n]["uri"], published[i].sources[n].uri);
            EXPECT_EQ(checked["updateinfos"][i]["sources"][n]["hash"]["value"], published[i].sources[n].hash.hex());
        }
    }

    TempDir device;
    ASSERT_TRUE(writeSampleDevice(device.path()));
    // The second argument is put in front of the command, where the shell takes it as an
    // environment variable; it ends in a space for that reason. It maps E: to the sample folder,
    // so no mount and no root are needed.
    CliRun versions = runCli("versions --drive E:" + servers(), "VORTEL_DRIVES=" + quote("E=" + device.path()) + " ");
    ASSERT_EQ(versions.exitCode, 0) << versions.err;
    const Json found = jsonOf(versions);
    EXPECT_EQ(found["program"], kOldProgramVersion);  // the server's answer for the old build
    EXPECT_EQ(found["latestProgram"], kSampleProgramVersion);
    EXPECT_EQ(found["map"], "2013/5/1");
    EXPECT_EQ(found["latestMap"], kSampleMapVersion);
    EXPECT_EQ(found["upToDate"], false);
    // The old program was recognised by asking the server for its SHA-1, and one request was
    // enough.
    EXPECT_EQ(logLinesWith("/kestra/CharckVersion.aspx?sha1hash=" + sha1OfBytes(kOldProgram)).size(), 1u);
}

// A publisher's key pair made as the guide says, and the public key as the trustedKeys setting
// takes it: the base64 text between the PEM lines.
std::string makeKeyPair(const std::string& folder) {
    std::string output;
    EXPECT_EQ(runCommand("openssl genpkey -algorithm ed25519 -out " + quote(folder + "/key.pem") +
                             " && openssl pkey -in " + quote(folder + "/key.pem") + " -pubout -out " +
                             quote(folder + "/pub.pem") + " 2>&1",
                         &output),
              0)
        << output;
    std::string base64;
    // Lines that start with five dashes are the PEM header and footer; the rest is joined without
    // line breaks because the setting has to fit on one line.
    for (const std::string& line : linesOf(readFile(folder + "/pub.pem")))
        if (!line.starts_with("-----")) base64 += line;
    return base64;
}

// Signed with --key: every answer verifies with the publisher's public key, a device that
// trusts it checks and updates, and one that trusts another key asks for nothing more.
TEST_F(NginxCatalog, ASignedCatalogIsTrustedByItsKeyAndRefusedByAnother) {
    if (!isRoot()) GTEST_SKIP() << "mounting needs root";
    TempDir keys, other;
    const std::string trusted = makeKeyPair(keys.path());
    const std::string stranger = makeKeyPair(other.path());
    // Publishes the same releases again over the unsigned catalog from SetUp, this time with a
    // signature.
    publish(releases_.path(), catalog_ / "out", server_.baseUrl(), "--key " + quote(keys / "key.pem"));
    // One update answer and one version answer, since both kinds have to be signed. The check
    // reads the files from disk and does not involve nginx.
    for (const char* answer : {"kestra/vortel/-1_-1.xml", "kestra/version/unknown.xml"}) {
        CliRun verified = runCli("verify --key " + quote(keys / "pub.pem") + " " + quote(served(answer)));
        EXPECT_EQ(verified.exitCode, 0) << answer << ": " << verified.err;
    }
    // Kept so that each case below starts from the same settings and holds exactly one trusted
    // key; appending to the file twice would leave both.
    const std::string settings = readFile(home_ + "/VORTEL.conf");

    writeFile(home_ + "/VORTEL.conf", settings + "trustedKeys=" + stranger + "\n");
    CliRun refused = runCli("check" + servers());
    EXPECT_NE(refused.exitCode, 0) << refused.err;
    // The text is checked as well as the exit code, so that another failure cannot pass for a
    // refused signature.
    EXPECT_NE(refused.err.find("not signed by the publisher you trust"), std::string::npos) << refused.err;

    writeFile(home_ + "/VORTEL.conf", settings + "trustedKeys=" + trusted + "\n");
    // Shifting by 20 bits multiplies by 1 MiB, so this is a drive of 600 MiB.
    TmpfsMount device(600ull << 20);
    ASSERT_TRUE(device.ok() && writeSampleDevice(device.path()));
    TempDir work;
    CliRun run = runCli("update --drive E: --work " + quote(work.path()) + servers(),
                        "VORTEL_DRIVES=" + quote("E=" + device.path()) + " ");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(jsonOf(run)["programVersion"], kSampleProgramVersion);
}

// A transfer cut off after 100 KiB (200 blocks of 512 bytes to the shell; the process is stopped by its file size limit, as a crash
// would stop it) is resumed by the next run with a Range request from where it stopped.
TEST_F(NginxCatalog, ACutDownloadIsResumedWithARangeRequest) {
    TempDir dest;
    CliRun cut = runCli("download --quiet --dest " + quote(dest.path()) + servers(), "ulimit -f 200; ");
    EXPECT_NE(cut.exitCode, 0) << cut.err;
    const std::string partial = dest / "map.part1.rar";
    ASSERT_TRUE(fs::exists(partial));
    // 200 blocks of 512 bytes are 102400 bytes. The size has to match exactly, because the resumed
    // request below starts at that offset.
    EXPECT_EQ(fs::file_size(partial), 100u * 1024);

    // The same destination without the limit, so the run finds the partial file and carries on
    // from it.
    CliRun resumed = runCli("download --quiet --dest " + quote(dest.path()) + servers());
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    const Json files = jsonOf(resumed)["files"];
    ASSERT_EQ(files.size(), report_["packages"].size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string package = report_["packages"][i].get<std::string>();
        // A package path is "packages/", which is 9 characters, followed by 40 hexadecimal digits
        // and ".rar". The digits are the digest expected of the downloaded file.
        EXPECT_EQ(files[i]["digest"], package.substr(9, 40));
        EXPECT_EQ(readFile(dest / files[i]["name"].get<std::string>()), readFile(served(package)));
    }
    const std::vector<std::string> map = logLinesWith("GET /" + firstMapPackage());
    // One request per run: the cut one was answered with 200 and the resumed one with 206. A third
    // line would mean that a run had asked again.
    ASSERT_EQ(map.size(), 2u);
    EXPECT_TRUE(map[0].starts_with("200 ")) << map[0];
    EXPECT_TRUE(map[1].starts_with("206 ")) << map[1];
    // The log format puts the Range header between the address and the bytes sent, hence the
    // spaces on both sides.
    EXPECT_NE(map[1].find(" bytes=102400- "), std::string::npos) << map[1];
}

TEST_F(NginxCatalog, TakesADeviceFromOldToNew) {
    if (!isRoot()) GTEST_SKIP() << "mounting needs root";
    TmpfsMount device(64ull << 20);
    ASSERT_TRUE(device.ok());
    ASSERT_TRUE(writeSampleDevice(device.path()));
    TempDir work;
    const std::string drives = "VORTEL_DRIVES=" + quote("E=" + device.path()) + " ";
    // Kept as one string because the second run must be the same command on the same drive and
    // work folder.
    const std::string update = "update --drive E: --work " + quote(work.path()) + servers();
    CliRun run = runCli(update, drives);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json report = jsonOf(run);
    EXPECT_EQ(report["result"], 0);
    EXPECT_EQ(report["mapVersion"], kSampleMapVersion);
    EXPECT_EQ(report["programVersion"], kSampleProgramVersion);
    EXPECT_EQ(readFile(device.path() + "/Navi/Kestra.exe"), kSampleProgram);
    // The saved places, the hiking tracks and the music belong to the user and have to survive the
    // update, while the program and the map are replaced.
    EXPECT_EQ(readFile(device.path() + "/Navi/Save/KSTPOI17.DAT"), "my favourite places\n");
    EXPECT_EQ(readFile(device.path() + "/Navi/HikeMate/FireHydrant.htb"), "my hiking tracks\n");
    EXPECT_EQ(readFile(device.path() + "/Navi/Maps/europe.map"), noiseBytes(600'000, 1));
    EXPECT_EQ(fs::file_size(device.path() + "/Music/road-trip.mp3"), 40000u);
    // The placeholder program is fetched from the address that SetUp put in the settings. Counted
    // before the second run, so it covers the first one alone.
    EXPECT_EQ(logLinesWith("GET /Fake/Kestra.exe").size(), 1u);

    // The next run finds the device up to date: the server knows the new build's version.
    CliRun again = runCli(update, drives);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const Json report2 = jsonOf(again);
    std::vector<std::string> steps;
    for (const Json& step : report2["steps"]) steps.push_back(step["name"].get<std::string>());
    // The list is compared whole: any further step would mean that the second run had started to
    // download or write.
    EXPECT_EQ(steps, (std::vector<std::string>{"check", "detect", "upToDate"}));
}

// While a new catalog is published, every answer a device reads is the old one or the new one,
// whole, and every package it names is there.
TEST_F(NginxCatalog, APublishIsSwappedInWholeWhileDevicesAsk) {
    // Read before the publish, because afterwards the same path leads to the new answer.
    const std::string oldAnswer = readFile(served("kestra/vortel/-1_-1.xml"));
    TempDir next;
    writeSampleReleases(next.path(), 3);
    std::atomic<bool> done{false};
    // Both containers are filled by the device thread and read by the test after join(), so they
    // need no lock. The flag is shared while both threads run and is therefore atomic.
    std::vector<std::string> problems;
    std::set<std::string> seen;
    std::thread devices([&] {
        httplib::Client client("127.0.0.1", server_.port());
        // Keeps asking until the publish has ended. A publish that is over quickly still leaves up
        // to 50 rounds, and 20000 is the ceiling should it take very long.
        for (int i = 0; i < 20000 && (!done || i < 50); ++i) {
            httplib::Result answer = client.Get("/kestra/vortel.aspx?mapindex=-1&apindex=-1");
            if (!answer || answer->status != 200) {
                problems.push_back("no answer");
                continue;
            }
            seen.insert(answer->body);
            discovery::UpdateInfos list;
            // A complete answer parses and has two entries, the map and the program; a document
            // cut short would fail one of the two tests.
            if (discovery::readUpdateDocument(answer->body, list, discovery::ReadMode::append) !=
                    discovery::DocumentResult::ok ||
                list.size() != 2) {
                problems.push_back("a partial answer: " + answer->body);
                continue;
            }
            const std::string uri = list[0].sources.back().uri;
            httplib::Result package = client.Head(uri.substr(server_.baseUrl().size() - 1));
            if (!package || package->status != 200) problems.push_back("missing " + uri);
            // Once the publish has ended and both answers have been seen, further requests would
            // show nothing new.
            if (done && seen.size() > 1) break;
        }
    });
    publish(next.path(), catalog_ / "out", server_.baseUrl());
    done = true;
    devices.join();
    EXPECT_EQ(problems, std::vector<std::string>{});
    const std::string newAnswer = readFile(served("kestra/vortel/-1_-1.xml"));
    // If both answers were equal, the checks below could not tell a swap from no swap.
    EXPECT_NE(newAnswer, oldAnswer);
    EXPECT_TRUE(seen.contains(newAnswer));
    for (const std::string& body : seen) EXPECT_TRUE(body == oldAnswer || body == newAnswer);
}

}  // namespace
}  // namespace vortel::test
