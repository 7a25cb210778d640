// vortel-cli download from the reference update server into real folders.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "cli_support.h"
#include "reference_server.h"
#include "test_support.h"

namespace vortel::test {
namespace {

namespace fs = std::filesystem;

// One file on the server, used for both sides of a test: served() finds it there, and reported()
// says what the program must print after fetching it.
struct Package {
    std::string name;  // local file name, and its path below packages/ on the server
    std::uint64_t size;
    // Handed to writeBytes with the size to fill the file; the two packages use different seeds.
    std::uint32_t seed;
};

const Package kMap{"map.part1.rar", 1'500'000, 1};
const Package kProgram{"prog.part1.rar", 300'000, 2};

// Every test gets a fresh fixture, so request counts start at zero and a fault added by one test
// does not reach the next.
class CliDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        // The packages must be written before the catalog, because packages() reads them back to
        // put their real digests into the document.
        for (const Package& p : {kMap, kProgram}) writeBytes(served(p), p.size, p.seed);
        // The catalog is written before the server runs, so it carries @BASE@ where control files
        // read straight from disk carry server_.baseUrl().
        writeFile(catalog_ / "vortel.xml", updateDocument(packages("@BASE@")));
        ASSERT_TRUE(server_.start());
        settingsHome(home_.path(), server_.baseUrl() + "probe");
    }

    std::string served(const Package& p) const { return catalog_ / ("packages/" + p.name); }

    // Two descriptions, type 1 for the map and type 2 for the program, with one source each. base
    // has to end in a slash, since "packages/" is added directly to it.
    std::vector<Description> packages(const std::string& base) const {
        auto source = [&](const Package& p) {
            return Source{base + "packages/" + p.name, p.size, sha1Of(served(p))};
        };
        return {{1, "2014/08/26", "Navi\\Maps", {source(kMap)}},
                {2, "V3.4.1", "Navi", {source(kProgram)}}};
    }

    Json reported(const Package& p) const {
        return {{"name", p.name}, {"size", p.size}, {"digest", sha1Of(served(p))}};
    }

    // The alternate server is an address that refuses connections, so what a test fetches can only
    // come from the reference server. options are appended as they are, so callers quote their
    // paths.
    CliRun download(const std::string& options, const std::string& env = "") {
        return runCli("download --config-home " + quote(home_.path()) + " --main-server " +
                          quote(server_.baseUrl()) + " --alternate-server http://127.0.0.1:1/ " +
                          options,
                      env);
    }

    TempDir catalog_;
    TempDir home_;
    // Must stay below catalog_: members are built in the order they are declared and destroyed in
    // reverse, so the folder exists before the server takes its path and is removed after the
    // server is gone.
    ReferenceServer server_{catalog_.path()};
};

TEST_F(CliDownload, FetchesEveryPackageIntoTheFolderAndReportsItsDigest) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string options;
        std::string env;
        std::string folder;
    };
    // Each row has a folder of its own, so no package is already there from an earlier row. In the
    // third row --dest wins although --work comes first on the command line. Without either option
    // the files go to vortel below XDG_STATE_HOME.
    const Case kCases[] = {
        {"--dest", "--dest " + quote(dir / "dest"), "", dir / "dest"},
        {"--work", "--work " + quote(dir / "work"), "", dir / "work"},
        {"--dest before --work", "--work " + quote(dir / "w2") + " --dest " + quote(dir / "d2"), "",
         dir / "d2"},
        {"the usual work folder", "", "XDG_STATE_HOME=" + quote(dir / "state") + " ", dir / "state/vortel"},
    };
    for (const Case& c : kCases) {
        CliRun run = download(c.options, c.env);
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        Json json = jsonOf(run);
        EXPECT_EQ(keysOf(json), (std::vector<std::string>{"result", "files"})) << c.name;
        EXPECT_EQ(json, Json({{"result", 0}, {"files", {reported(kMap), reported(kProgram)}}}))
            << c.name;
        for (const Package& p : {kMap, kProgram}) {
            EXPECT_EQ(readFile(c.folder + "/" + p.name), readFile(served(p))) << c.name;
        }
        // The whole of stderr when it is not a terminal: one line for each package, in the order
        // of the list, and nothing about retries.
        EXPECT_EQ(linesOf(run.err), (std::vector<std::string>{"downloading 1/2 map.part1.rar",
                                                              "downloading 2/2 prog.part1.rar"}))
            << c.name;
    }
    // The work folder that lost to --dest is not even created.
    EXPECT_FALSE(fs::exists(dir / "w2"));
}

TEST_F(CliDownload, TakesTheListFromTheControlFileAndAsksNoQuery) {
    TempDir dir;
    // This file is read from disk and does not pass through the server, so it needs the real
    // address.
    writeFile(dir / "update.xml", updateDocument(packages(server_.baseUrl())));
    CliRun run = download("--xml " + quote(dir / "update.xml") + " --dest " + quote(dir / "dest"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(jsonOf(run)["files"], Json({reported(kMap), reported(kProgram)}));
    // No query at all, although a main server is given: the control file replaces the list.
    EXPECT_EQ(server_.countRequests("/kestra/vortel.aspx"), 0u);
    EXPECT_EQ(server_.countRequests("/packages/map.part1.rar"), 1u);
    EXPECT_EQ(server_.countRequests("/packages/prog.part1.rar"), 1u);
}

TEST_F(CliDownload, GivesUpOnAPackageThatStaysCorruptAtTheTimeOut) {
    // The fault stays on for every request, so no retry can succeed and only the time-out ends the
    // run.
    server_.addFault("/packages/prog.part1.rar", Fault{Fault::Kind::corrupt, -1, 0, "", 0});
    TempDir dir;
    CliRun run = download("--timeout 2 --dest " + quote(dir.path()));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // Only the package that was proven is reported; the corrupt one stays for the next try.
    EXPECT_EQ(jsonOf(run), Json({{"result", 6}, {"files", {reported(kMap)}}}));
    // The file has its full size but the wrong digest, which shows that the size alone is not
    // taken as proof.
    EXPECT_EQ(fs::file_size(dir / kProgram.name), kProgram.size);
    EXPECT_NE(sha1Of(dir / kProgram.name), sha1Of(served(kProgram)));
    EXPECT_TRUE(linesOf(run.err).back().starts_with("vortel-cli: ")) << run.err;
    // Each retry is announced on stderr with its reason.
    EXPECT_NE(run.err.find("prog.part1.rar: the file does not match its digest (try 1). Next try in "),
              std::string::npos)
        << run.err;
    // It retried, reading the list again from the server before each new try.
    EXPECT_GE(server_.countRequests("/packages/prog.part1.rar"), 2u);
    EXPECT_GE(server_.countRequests("/kestra/vortel.aspx"), 2u);
}

// Ctrl+C during a transfer ends the run at once with 130 and keeps what arrived; the next run
// asks only for the rest.
TEST_F(CliDownload, AnInterruptEndsTheTransferAndTheNextRunResumesIt) {
    // Slows the transfer so that the signal arrives while the map is still on its way.
    server_.addFault("/packages/map.part1.rar", Fault{Fault::Kind::slow, 1, 0, "", 20});
    TempDir dir;
    const std::string partial = dir / kMap.name;
    // Started in the background instead of through runCli, which returns only when the program has
    // ended. The arguments are separate list entries, so paths are not quoted here.
    CliProcess run({"download", "--config-home", home_.path(), "--main-server", server_.baseUrl(),
                    "--alternate-server", "http://127.0.0.1:1/", "--dest", dir.path()},
                   {});
    ASSERT_TRUE(run.waitFor("downloading 1/2", std::chrono::seconds(20)));
    // The progress line may come before the file exists, so this polls for it: 500 times 20 ms, 10
    // seconds at most.
    for (int wait = 0; wait < 500 && !fs::exists(partial); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(fs::exists(partial));
    ASSERT_TRUE(run.sendSignal(SIGINT));
    CliRun ended = run.finish(std::chrono::seconds(20));
    // 128 plus 2, the number of SIGINT: the usual code for a program ended by Ctrl+C.
    EXPECT_EQ(ended.exitCode, 130) << ended.err;
    const std::uint64_t kept = fs::file_size(partial);
    // More than nothing and less than the whole, or the next run would have nothing to resume.
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, kMap.size);
    EXPECT_FALSE(fs::exists(dir / kProgram.name));

    CliRun again = download("--dest " + quote(dir.path()));
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(readFile(partial), readFile(served(kMap)));
    std::vector<RequestRecord> requests = server_.requests();
    std::vector<std::string> mapRanges;
    for (const RequestRecord& r : requests) {
        if (r.path == "/packages/" + kMap.name) mapRanges.push_back(r.range);
    }
    // The first request has no range, the second starts at the first byte that is missing: with
    // 400000 bytes kept it is "bytes=400000-". There is no third request, so the map was not
    // fetched again from the start.
    EXPECT_EQ(mapRanges, (std::vector<std::string>{"", "bytes=" + std::to_string(kept) + "-"}));
}

TEST_F(CliDownload, DrawsABarOnATerminal) {
    if (runCommand("command -v script >/dev/null") != 0) GTEST_SKIP() << "script is missing";
    TempDir dir;
    std::string command = quote(cliPath()) + " download --config-home " + quote(home_.path()) +
                          " --main-server " + quote(server_.baseUrl()) +
                          " --alternate-server http://127.0.0.1:1/ --dest " + quote(dir.path());
    std::string screen;
    // script runs the command on a pseudo-terminal, which makes the program draw its bar; -e
    // passes on the exit code and /dev/null takes the log. The command already holds quoted paths
    // and is quoted once more as a single word for -c.
    ASSERT_EQ(runCommand("script -qec " + quote(command) + " /dev/null", &screen), 0) << screen;
    // The bar's width is the terminal's business (script's has no size: 80 columns).
    EXPECT_NE(screen.find("-]   0%  Downloading the packages  1/2 map.part1.rar"), std::string::npos) << screen;
    EXPECT_NE(screen.find("#] 100%  Downloading the packages  2/2 prog.part1.rar"), std::string::npos) << screen;
    // The plain progress lines must not appear beside the bar. The search minds case, so
    // "Downloading the packages" does not match.
    EXPECT_EQ(screen.find("downloading "), std::string::npos) << screen;
}

TEST_F(CliDownload, RefusesAFolderItCannotMakeAndSourcesItCannotFetch) {
    TempDir dir;
    writeFile(dir / "file", "x");
    std::vector<Description> local = packages(server_.baseUrl());
    // Only the second package is local. The whole list is refused all the same, before the first
    // package is fetched.
    local[1].sources[0].uri = "file://" + dir / "prog.part1.rar";
    writeFile(dir / "local.xml", updateDocument(local));
    // In order: a folder whose parents are missing, a path taken by a file, a list with a local
    // source, a control file that is not there, and an argument too many.
    const std::string kArguments[] = {
        "--dest " + quote(dir / "no/such/folder"),
        "--dest " + quote(dir / "file"),
        "--dest " + quote(dir / "out") + " --xml " + quote(dir / "local.xml"),
        "--dest " + quote(dir / "out") + " --xml " + quote(dir / "missing.xml"),
        "--dest " + quote(dir / "out") + " extra",
    };
    for (const std::string& arguments : kArguments) {
        CliRun run = download(arguments);
        EXPECT_TRUE(isUsageRefusal(run)) << arguments << ": " << run.exitCode << " " << run.err;
    }
    // The server was asked for nothing, neither list nor package: each refusal comes before any
    // transfer.
    EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace vortel::test
