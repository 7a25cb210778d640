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
    CliRun update(bool onTerminal, const std::string& options, const std::string& env) {
        TmpfsMount device(600ull << 20);
        TempDir work;
        EXPECT_TRUE(device.ok() && writeSampleDevice(device.path()));
        const std::string args = "update --drive E: --main-server " + quote(server_.baseUrl()) +
                                 " --alternate-server " + quote(server_.baseUrl()) + " --config-home " + quote(home_) +
                                 " --work " + quote(work.path()) + " " + options;
        const std::string environment = env + "VORTEL_DRIVES=" + quote("E=" + device.path()) + " ";
        return onTerminal ? runCliOnTerminal(args, environment) : runCli(args, environment);
    }

    TempDir catalog_, config_;
    ReferenceServer server_{catalog_.path()};
    std::string home_;
};

TEST_F(CliProgress, ATerminalShowsOneFinishedBarPerStepAndNoDebugLines) {
    CliRun run = update(true, "", "VORTEL_DEBUG= ");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::regex bar(R"(\[#{30}\] 100%  (\S+)(  .*)?)");
    std::vector<std::string> barNames;
    std::vector<std::string> others;
    std::string backupLabel;
    for (const std::string& line : screenLines(run.err)) {
        std::smatch match;
        if (std::regex_match(line, match, bar)) {
            barNames.push_back(match[1]);
            if (match[1] == "backup") backupLabel = match[2];
        } else {
            others.push_back(line);
        }
    }
    EXPECT_EQ(barNames, barredSteps(jsonOf(run))) << run.err;
    // The backup's finished line names the step and counts every file and MB of the device.
    EXPECT_TRUE(std::regex_match(backupLabel,
                                 std::regex(R"(  Backing up your files  ([1-9]\d*) of \1 files, (\d+\.\d) of \2 MB)")))
        << backupLabel;
    // What is not a finished bar is a status text, whole: no bar or percentage ran into it.
    for (const std::string& line : others) {
        EXPECT_EQ(line.find('%'), std::string::npos) << line;
        EXPECT_EQ(line.find('['), std::string::npos) << line;
        EXPECT_FALSE(line.starts_with("result=")) << line;
    }
    EXPECT_NE(std::find(others.begin(), others.end(), "Saving your files to the computer..."), others.end()) << run.err;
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
