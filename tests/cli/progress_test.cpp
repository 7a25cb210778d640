// What a person sees on stderr while vortel-cli updates a device: on a terminal one line per
// step with a bar of its own, elsewhere plain lines, and nothing with --quiet.
#include <gtest/gtest.h>

#include <regex>

#include "cli_support.h"
#include "reference_server.h"
#include "sample_catalog.h"
#include "test_support.h"

namespace vortel::test {
namespace {

// The steps of the report that have a bar: every one from the download on.
std::vector<std::string> barredSteps(const Json& report) {
    std::vector<std::string> names;
    bool barred = false;
    for (const Json& step : report["steps"]) {
        barred = barred || step["name"] == "download";
        if (barred) names.push_back(step["name"].get<std::string>());
    }
    return names;
}

class CliProgress : public ::testing::Test {
protected:
    void SetUp() override {
        if (!isRoot()) GTEST_SKIP() << "mounting needs root";
        ASSERT_TRUE(writeSampleCatalog(catalog_.path()));
        ASSERT_TRUE(server_.start());
        home_ = settingsHome(config_.path(), server_.baseUrl() + "probe");
        writeFile(home_ + "/VORTEL.conf",
                  readFile(home_ + "/VORTEL.conf") + "placeholderUrl=" + server_.baseUrl() + "Fake/Kestra.exe\n");
    }

    // A whole update of a fresh sample device from the loopback server.
    CliRun update(bool onTerminal, const std::string& options, const std::string& env, Terminal terminal = {}) {
        TmpfsMount device(600ull << 20);
        TempDir work;
        EXPECT_TRUE(device.ok() && writeSampleDevice(device.path()));
        const std::string args = "update --drive E: --main-server " + quote(server_.baseUrl()) +
                                 " --alternate-server " + quote(server_.baseUrl()) + " --config-home " + quote(home_) +
                                 " --work " + quote(work.path()) + " " + options;
        const std::string environment = env + "VORTEL_DRIVES=" + quote("E=" + device.path()) + " ";
        return onTerminal ? runCliOnTerminal(args, environment, terminal) : runCli(args, environment);
    }

    TempDir catalog_, config_;
    ReferenceServer server_{catalog_.path()};
    std::string home_;
};

TEST_F(CliProgress, ATerminalShowsOneFinishedBarPerStepAndNoDebugLines) {
    CliRun run = update(true, "", "VORTEL_DEBUG= ");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::regex bar(R"(\[#{30}\] 100%  (\S+(?: \S+)*)(  .*)?)");
    std::vector<std::string> barNames;
    std::vector<std::string> others;
    std::string backupLabel;
    for (const std::string& line : screenLines(run.err)) {
        std::smatch match;
        if (std::regex_match(line, match, bar)) {
            barNames.push_back(match[1]);
            if (match[1] == "Backing up your files") backupLabel = match[2];
        } else {
            others.push_back(line);
        }
    }
    EXPECT_EQ(barNames.size(), barredSteps(jsonOf(run)).size()) << run.err;
    // The backup's finished line counts every file and KB of the device.
    EXPECT_TRUE(std::regex_match(backupLabel, std::regex(R"(  ([1-9]\d*) of \1 files, (\d+) KB of \2 KB)")))
        << backupLabel;
    // What is not a finished bar is a status text, whole: no bar or percentage ran into it.
    for (const std::string& line : others) {
        EXPECT_EQ(line.find('%'), std::string::npos) << line;
        EXPECT_EQ(line.find('['), std::string::npos) << line;
        EXPECT_FALSE(line.starts_with("result=")) << line;
    }
    EXPECT_NE(std::find(others.begin(), others.end(), "Saving your files to the computer..."), others.end()) << run.err;
}

// Each bar frame the terminal received: the percent and the text after it.
struct Frame {
    int percent;
    std::string text;
};
std::vector<Frame> barFrames(const std::string& terminal) {
    std::vector<Frame> frames;
    const std::regex frame(R"(\[[#-]+\] +(\d+)%  (.*))");
    std::size_t start = 0;
    while (start < terminal.size()) {
        std::size_t end = terminal.find_first_of("\r\n", start);
        if (end == std::string::npos) end = terminal.size();
        std::string piece = terminal.substr(start, end - start);
        if (piece.ends_with("\x1b[K")) piece.resize(piece.size() - 3);
        std::smatch match;
        if (std::regex_match(piece, match, frame)) frames.push_back({std::stoi(match[1]), match[2]});
        start = end + 1;
    }
    return frames;
}

TEST_F(CliProgress, OnEightyColumnsEachStepKeepsOneLineNamedInWords) {
    CliRun run = update(true, "", "VORTEL_DEBUG= ", Terminal{80, false});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> steps = barredSteps(jsonOf(run));
    const std::regex finished(R"(\[#+\] 100%  (.+))");
    std::vector<std::string> barNames;
    for (const std::string& line : screenLines(run.err, 80)) {
        // No bar reached the last column, where a terminal would wrap the next redraw (a sentence
        // may wrap: it is never redrawn).
        if (line.starts_with("[")) {
            EXPECT_LT(line.size(), 80u) << line;
        }
        std::smatch match;
        if (std::regex_match(line, match, finished)) barNames.push_back(match[1]);
    }
    // One line per step: a redraw that wrapped would have left pieces of bars on lines of their own.
    EXPECT_EQ(barNames.size(), steps.size()) << run.err;
    const std::vector<std::string> kInWords = {"Downloading the packages", "Checking the room on the device",
                                               "Removing what the update replaces", "Checking the installed files"};
    for (const std::string& name : kInWords) {
        EXPECT_TRUE(std::any_of(barNames.begin(), barNames.end(), [&](const std::string& n) { return n.starts_with(name); }))
            << name << "\n" << run.err;
    }
    for (const char* internal : {"checkFreespace", "deleteNavi", "removeReplaced", "checkUpdateFiles", "copyUserFiles"}) {
        EXPECT_EQ(run.err.find(internal), std::string::npos) << internal;
    }
}

TEST_F(CliProgress, TheBarFollowsWhatItsTextCounts) {
    CliRun run = update(true, "", "VORTEL_DEBUG= ");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::regex files(R"((.*  )?(\d+) of (\d+) files)");
    const std::regex size(R"((.*  |.*, )?(\d+) KB of (\d+) KB)");
    std::size_t counted = 0;
    for (const Frame& frame : barFrames(run.err)) {
        // No size of nothing: a step that moves no data shows no amount of it.
        EXPECT_EQ(frame.text.find("0.0 of 0.0"), std::string::npos) << frame.text;
        EXPECT_EQ(frame.text.find(" 0 KB of 0 KB"), std::string::npos) << frame.text;
        std::smatch match;
        if (frame.percent == 100) continue;  // a step's end shows 100% whatever its last count
        if (std::regex_search(frame.text, match, size)) {
            // By the size when it moves data (whole KB, so within a KB's share).
            const double done = std::stod(match[2]), total = std::stod(match[3]);
            EXPECT_NEAR(frame.percent, 100.0 * done / total, 100.0 / total + 1) << frame.text;
            ++counted;
        } else if (std::regex_match(frame.text, match, files)) {
            // By its files when it has no size.
            EXPECT_EQ(frame.percent, std::stoi(match[2]) * 100 / std::stoi(match[3])) << frame.text;
            ++counted;
        }
    }
    EXPECT_GT(counted, 0u) << run.err;
}

TEST_F(CliProgress, ATerminalGetsASentenceAndTheJsonOnlyWithJson) {
    struct Case {
        const char* name;
        std::string options;
        bool json;
    };
    const Case kCases[] = {{"a person's terminal", "", false}, {"--json", "--json", true}};
    const std::string kSummary =
        "Updated: maps 2014/8/26, program 2.0. Run `vortel-cli eject --drive E:` before unplugging.";
    for (const Case& c : kCases) {
        CliRun run = update(true, c.options, "VORTEL_DEBUG= ", Terminal{80, true});
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        const std::vector<std::string> lines = screenLines(run.err);
        EXPECT_EQ(run.err.find("\"steps\""), c.json ? run.err.find("\"steps\"") : std::string::npos) << c.name;
        EXPECT_EQ(run.err.find("\"result\": 0") != std::string::npos, c.json) << c.name << ": " << run.err;
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_EQ(lines.back(), kSummary) << c.name << ": " << run.err;
    }
    // A pipe still gets the JSON alone on stdout, and no sentence on stderr.
    CliRun piped = update(false, "", "VORTEL_DEBUG= ");
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(jsonOf(piped)["result"], 0);
    EXPECT_EQ(piped.err.find("Updated:"), std::string::npos) << piped.err;
}

TEST_F(CliProgress, ElsewhereStatusLinesArePlainAndQuietShowsNothing) {
    struct Case {
        const char* name;
        bool onTerminal;
        std::string options;
        std::string env;
        bool statusShown;
        bool resultCodesShown;  // a job's bare result code goes to the debug output, never here
    };
    const Case kCases[] = {
        {"a log file", false, "", "VORTEL_DEBUG= ", true, false},
        {"a log file while debugging", false, "", "VORTEL_DEBUG=1 VORTEL_DEBUG_FILE=/dev/null ", true, false},
        {"--quiet in a log file", false, "--quiet", "", false, false},
        {"-q on a terminal", true, "-q", "", false, false},
    };
    for (const Case& c : kCases) {
        CliRun run = update(c.onTerminal, c.options, c.env);
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err.find_first_of("\r\x1b"), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ(run.err.find("Saving your files to the computer...\n") != std::string::npos, c.statusShown) << c.name;
        EXPECT_EQ(run.err.find("result=0\n") != std::string::npos, c.resultCodesShown) << c.name << ": " << run.err;
        if (!c.statusShown) {
            EXPECT_EQ(run.err, "") << c.name;
        }
    }
}

}  // namespace
}  // namespace vortel::test
