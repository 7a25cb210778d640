// The check-for-updates, device detection, download and offline data steps of the real program,
// run under Xvfb against the reference update server on 127.0.0.1 and tmpfs drives, and driven
// by its automation script. Screenshots of the steps go to $VORTEL_SCREENSHOTS when it is set.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "gui/dialog_check_offline_data.h"
#include "gui/dialog_download.h"
#include "program_run.h"
#include "reference_server.h"
#include "sample_catalog.h"
#include "test_support.h"

namespace vortel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kDriveBytes = 600ull << 20;  // detection takes drives of 500 MiB and more

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A program run of one test: its settings, work folder, drives, script and log.
class DiscoverySteps : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::isRoot()) GTEST_SKIP() << "tmpfs drives need root";
        ASSERT_TRUE(device_.ok());
        ASSERT_TRUE(test::writeSampleDevice(device_.path()));
        ASSERT_TRUE(test::writeSampleCatalog(catalog_.path()));
        ASSERT_TRUE(server_.start());
        fs::create_directories(dir_ / "tmp");
        test::writeFile(dir_ / "config/VORTEL.conf",
                        "mainServerUrl=" + server_.baseUrl() +
                            "\nalternateServerUrl=" + server_.baseUrl() +
                            "\nreachabilityProbeUrl=" + server_.baseUrl() + "probe\n");
    }

    // The program's environment: its own settings, work folder (XDG_STATE_HOME), drives and automation.
    std::vector<std::string> environment(const std::string& drives, const std::string& script) {
        script_.emplace(dir_.path(), "run", script);
        std::vector<std::string> variables = {"VORTEL_CONFIG_HOME=" + dir_ / "config",
                                              "XDG_RUNTIME_DIR=" + dir_.path(),
                                              "XDG_STATE_HOME=" + dir_ / "state", "VORTEL_DRIVES=" + drives};
        for (const std::string& variable : script_->environment()) variables.push_back(variable);
        return variables;
    }
    std::string deviceDrive() const { return "E=" + device_.path(); }
    std::string log() const { return script_ ? script_->log() : std::string(); }
    bool waitForLog(const std::string& line, std::chrono::seconds limit) const {
        return script_ && script_->waitForLog(line, limit);
    }
    // The script line that saves a screenshot, and the log line that says it was saved.
    std::string screenshotCommand(const std::string& name) const {
        return "screenshot " + screenshotPath(name) + "\n";
    }
    std::string screenshotSaved(const std::string& name) const {
        return "\nscreenshot " + screenshotPath(name) + "\n";
    }
    std::string screenshotPath(const std::string& name) const {
        const char* folder = std::getenv("VORTEL_SCREENSHOTS");
        return (folder != nullptr ? std::string(folder) : dir_.path()) + "/" + name + ".png";
    }
    std::string workFolder() const { return dir_ / "state/vortel"; }
    // The end of a script that closes the program once the test has seen what it looks for.
    std::string quitWhenTold() const { return "wait-file " + dir_ / "quit" + " 300\ntray-close\n"; }
    void tellToQuit() const { test::writeFile(dir_ / "quit", ""); }

    // The settings step only needs its "Next".
    static constexpr const char* kPastSettings = "wait-step settings 60\nclick ID_NEXT\n";
    // The download step's first page, what the update takes, has "Next" once it has measured
    // the device; the page after it says that the next "Next" starts the download.
    static constexpr const char* kPastSummary =
        "wait-step download 120\nwait-shown ID_SUMMARY 60 1\nclick ID_NEXT\n";

    test::TempDir dir_;
    std::optional<test::ProgramScript> script_;
    test::TempDir catalog_;
    test::TmpfsMount device_{kDriveBytes};
    test::ReferenceServer server_{catalog_.path()};
};

TEST_F(DiscoverySteps, CheckKeepsAskingWhileTheServerFailsAndGoesOnOnceItAnswers) {
    test::Fault failing;
    failing.kind = test::Fault::Kind::notFound;
    failing.times = -1;
    server_.addFault("/kestra/vortel.aspx", failing);
    test::ProgramRun run(
        {},
        environment(deviceDrive(), std::string(kPastSettings) +
                                       "wait-step checkForUpdates 60\n"
                                       "wait-label ID_LABEL 60 Checking\n"
                                       "wait-label ID_LABEL 60 Try 2 failed; the next one starts in\n" +
                                       screenshotCommand("check-for-updates") + quitWhenTold()),
        dir_.path());

    // Each try asks the alternate server, then the main one: three tries at least.
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (server_.countRequests("/kestra/vortel.aspx") < 6 &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GE(server_.countRequests("/kestra/vortel.aspx"), 6u) << log();
    ASSERT_TRUE(waitForLog(screenshotSaved("check-for-updates"), 30s)) << log();
    EXPECT_FALSE(contains(log(), "automation timeout")) << log();
    EXPECT_FALSE(contains(log(), "step checkForUpdates ended")) << log();

    server_.clearFaults();
    EXPECT_TRUE(waitForLog("step checkForUpdates ended 0\nstep detectDevice shown", 60s)) << log();
    tellToQuit();
    EXPECT_EQ(run.wait(120s), 0) << log();
}

// A server that does not answer is named, and the reachability probe tells "the server is at
// fault, try later" from "this computer has no Internet". The text stays inside the frame in
// every language, the try's count on a line of its own.
TEST_F(DiscoverySteps, ServerDownTextNamesTheServerAndTellsItFromNoInternet) {
    struct Case {
        const char* name;
        std::string probe;
        const char* word;  // one word only this case says: the text is broken into lines at blanks
    };
    const Case cases[] = {
        {"server-down", server_.baseUrl() + "probe", "later"},
        {"no-internet", "http://127.0.0.1:1/probe", "network"},
    };
    for (const Case& c : cases) {
        for (const char* language : {"C.UTF-8", "zh_TW.UTF-8"}) {
            SCOPED_TRACE(std::string(c.name) + " " + language);
            test::writeFile(dir_ / "config/VORTEL.conf", "mainServerUrl=http://127.0.0.1:1/\nalternateServerUrl=" +
                                                            server_.baseUrl() + "\nreachabilityProbeUrl=" + c.probe +
                                                            "\n");
            const bool english = std::string(language) == "C.UTF-8";
            const std::string shot = std::string("check-") + c.name + "-" + language;
            std::vector<std::string> variables = environment(
                deviceDrive(), std::string(kPastSettings) + "wait-step checkForUpdates 60\n" +
                                   (english ? std::string("wait-label ID_LABEL 60 ") + c.word + "\n" +
                                                  "wait-label ID_LABEL 60 Try 1 failed; the next one starts in\n"
                                            : std::string("wait-label ID_LABEL 60 KESTRA\n")) +
                                   "wait-label ID_LABEL 60 127.0.0.1\nwait-inside ID_LABEL 30\n" +
                                   screenshotCommand(shot) + "close\n");
            variables.push_back("VORTEL_AUTOMATION_TRAY=none");
            variables.push_back(std::string("LC_ALL=") + language);
            test::ProgramRun run({}, variables, dir_.path());
            ASSERT_EQ(run.wait(120s), 0) << log();
            EXPECT_FALSE(contains(log(), "automation timeout")) << log();
            EXPECT_TRUE(contains(log(), screenshotSaved(shot))) << log();
        }
    }
}

// The detection page names the model it looks for and, after a while without a device (30 s;
// here 3 s), the hints of the user's guide: the USB mass-storage mode, the card reader, the
// Navi folder.
TEST_F(DiscoverySteps, DetectionNamesTheModelAndGivesHintsAfterAWhileWithoutADevice) {
    for (const char* language : {"C.UTF-8", "zh_CN.UTF-8"}) {
        SCOPED_TRACE(language);
        const bool english = std::string(language) == "C.UTF-8";
        const std::string shot = std::string("detect-hints-") + language;
        std::vector<std::string> variables = environment(
            "", std::string(kPastSettings) + "wait-step detectDevice 60\nwait-label ID_LABEL 10 KESTRA-M9\n" +
                    "sleep 200\nwait-label ID_LABEL 10 " + (english ? "mass-storage" : "USB") + "\n" +
                    "wait-label ID_LABEL 10 Navi\nwait-inside ID_LABEL 10\n" + screenshotCommand(shot) + "close\n");
        variables.push_back("VORTEL_AUTOMATION_TRAY=none");
        variables.push_back("VORTEL_AUTOMATION_DETECT_HINT_MS=3000");
        variables.push_back(std::string("LC_ALL=") + language);
        test::ProgramRun run({}, variables, dir_.path());
        ASSERT_EQ(run.wait(120s), 0) << log();
        const std::string text = log();
        EXPECT_FALSE(contains(text, "automation timeout")) << text;
        EXPECT_TRUE(contains(text, screenshotSaved(shot))) << text;
        // The model is named at once; the hints come only once the delay is over.
        const std::size_t model = text.find("automation sleep 200");
        const std::size_t hints = text.find("detection hints shown");
        ASSERT_NE(hints, std::string::npos) << text;
        EXPECT_LT(model, hints) << text;
    }
}

// A server that asks for an hour's wait gets it, and the step says when the next try comes;
// "Try now", offered only while the step waits, asks again at once.
TEST_F(DiscoverySteps, CheckSaysWhenItTriesNextAndTryNowAsksAtOnce) {
    test::Fault busy;
    busy.kind = test::Fault::Kind::busy;
    busy.times = -1;
    busy.retryAfterSeconds = 3600;
    server_.addFault("/kestra/vortel.aspx", busy);
    const std::string goAhead = dir_ / "try-now";
    test::ProgramRun run(
        {},
        environment(deviceDrive(), std::string(kPastSettings) +
                                       "wait-step checkForUpdates 60\n"
                                       "wait-label ID_LABEL 60 the server asked to wait 3600 s\n"
                                       "wait-label ID_LABEL 60 Try 1 failed; the next one starts in 3600 s (at\n"
                                       "wait-shown ID_TRY_NOW 30 1\n" +
                                       screenshotCommand("check-try-now") + "wait-file " + goAhead +
                                       " 120\nclick ID_TRY_NOW\nwait-step detectDevice 60\n" + quitWhenTold()),
        dir_.path());

    ASSERT_TRUE(waitForLog(screenshotSaved("check-try-now"), 120s)) << log();
    EXPECT_FALSE(contains(log(), "automation timeout")) << log();
    const std::size_t asked = server_.countRequests("/kestra/vortel.aspx");
    server_.clearFaults();
    test::writeFile(goAhead, "");
    // Well inside the hour the server asked for: only "Try now" can have ended the wait.
    EXPECT_TRUE(waitForLog("try now requested", 60s)) << log();
    EXPECT_TRUE(waitForLog("step checkForUpdates ended 0\nstep detectDevice shown", 60s)) << log();
    EXPECT_GT(server_.countRequests("/kestra/vortel.aspx"), asked);
    tellToQuit();
    EXPECT_EQ(run.wait(120s), 0) << log();
    EXPECT_FALSE(contains(log(), "automation timeout")) << log();
}

TEST_F(DiscoverySteps, DetectionWaitsWhileTwoDrivesQualifyAndTakesTheOneLeft) {
    std::optional<test::TmpfsMount> cardReader(std::in_place, kDriveBytes);
    ASSERT_TRUE(cardReader->ok());
    fs::create_directories(cardReader->path() + "/Navi");
    // The version table names the device's own maps (2013/5/1): the drive left is the one taken.
    test::ProgramRun run(
        {},
        environment(deviceDrive() + ";F=" + cardReader->path(),
                    std::string(kPastSettings) + "wait-step detectDevice 120\n" +
                        "wait-label ID_LABEL 60 More than one memory card was found: 600.0 MB volume, 600.0 MB "
                        "volume.\n" +
                        screenshotCommand("detect-two-drives") + "wait-step download 120\n"
                        "wait-value ID_SUMMARY 60 2013/5/1 on the device, 2014/8/26 new\n" +
                        screenshotCommand("download-versions") + "tray-close\n"),
        dir_.path());

    ASSERT_TRUE(waitForLog(screenshotSaved("detect-two-drives"), 120s)) << log();
    EXPECT_FALSE(contains(log(), "step detectDevice ended")) << log();

    cardReader.reset();  // the card reader's drive goes away
    ASSERT_EQ(run.wait(120s), 0) << log();
    EXPECT_TRUE(contains(log(), "step detectDevice ended 0\nstep download shown")) << log();
    EXPECT_TRUE(contains(log(), screenshotSaved("download-versions"))) << log();
}

TEST_F(DiscoverySteps,
       DownloadWaitsForBothConfirmationsThenFetchesEveryPackageAgainUntilItsDigestHolds) {
    std::vector<std::string> packages;
    for (const auto& entry : fs::directory_iterator(catalog_ / "packages")) {
        packages.push_back(entry.path().filename().string());
    }
    ASSERT_FALSE(packages.empty());
    const std::string damaged = "/packages/" + packages.front();
    test::Fault corrupt;
    corrupt.kind = test::Fault::Kind::corrupt;
    corrupt.times = 1;
    server_.addFault(damaged, corrupt);
    const std::string goAhead = dir_ / "second-next";
    test::ProgramRun run(
        {},
        environment(deviceDrive(), std::string(kPastSettings) + kPastSummary +
                                       "wait-label ID_LABEL 30 ready to download\n" +
                                       screenshotCommand("download-ready") + "wait-file " +
                                       goAhead +
                                       " 120\n"
                                       "click ID_NEXT\n"
                                       "wait-label ID_LABEL 60 Downloading...\n"
                                       "wait-label ID_LABEL 60 %)\n" +
                                       screenshotCommand("download-running") +
                                       "wait-label ID_LABEL 120 does not match its digest (try 1). Next try in\n" +
                                       screenshotCommand("download-retrying") + quitWhenTold()),
        dir_.path());

    ASSERT_TRUE(waitForLog("automation wait-file", 120s)) << log();
    for (const test::RequestRecord& request : server_.requests()) {
        EXPECT_FALSE(contains(request.path, "/packages/"))
            << "fetched before the second Next: " << request.path;
    }
    test::writeFile(goAhead, "");

    EXPECT_TRUE(waitForLog("step download ended 0\nstep install shown", 180s)) << log();
    tellToQuit();
    EXPECT_EQ(run.wait(120s), 0) << log();
    // The retry's reason and count were on show while the step waited for the next try.
    EXPECT_TRUE(contains(log(), screenshotSaved("download-retrying"))) << log();
    EXPECT_FALSE(contains(log(), "automation timeout")) << log();
    EXPECT_EQ(server_.countRequests(damaged), 2u);
    for (const std::string& name : packages) {
        EXPECT_EQ(test::readFile(workFolder() + "/" + name),
                  test::readFile(catalog_ / ("packages/" + name)))
            << name;
    }
}

// The page of what the update takes is shown whole in every language, Chinese running taller
// than English: the table and its last line (the time) lie inside the window, each of its
// texts as large as it needs, and so do the release notes and the buttons below them.
TEST_F(DiscoverySteps, TheSummaryTableIsShownWholeInEveryLanguage) {
    std::string document = test::readFile(catalog_ / "vortel.xml");
    const std::string mapType = "<type>1</type>";
    ASSERT_NE(document.find(mapType), std::string::npos);
    document.replace(document.find(mapType), mapType.size(),
                     mapType + "<releasenote>New roads in the north; speed cameras brought up to date.</releasenote>");
    test::writeFile(catalog_ / "vortel.xml", document);
    for (const char* language : {"C.UTF-8", "zh_TW.UTF-8", "zh_CN.UTF-8"}) {
        SCOPED_TRACE(language);
        const std::string shot = std::string("download-summary-") + language;
        std::vector<std::string> variables = environment(
            deviceDrive(), std::string(kPastSettings) + "wait-step download 120\nwait-shown ID_SUMMARY 60 1\n" +
                               "wait-value ID_SUMMARY 60 2014/8/26\nwait-value ID_SUMMARY 60 5 MB\n"
                               "wait-value ID_RELEASE_NOTES 30 speed cameras brought up to date\n"
                               "wait-inside ID_SUMMARY 30\nwait-inside ID_RELEASE_NOTES 30\nwait-inside ID_NEXT 30\nsleep 500\n" +
                               screenshotCommand(shot) + "click ID_CANCEL\n" + "wait-file " + dir_ / "never" + " 300\n");
        variables.push_back("VORTEL_AUTOMATION_TRAY=none");
        variables.push_back(std::string("LC_ALL=") + language);
        test::ProgramRun run({}, variables, dir_.path());

        ASSERT_EQ(run.wait(120s), 0) << log();
        EXPECT_FALSE(contains(log(), "automation timeout")) << log();
        EXPECT_TRUE(contains(log(), screenshotSaved(shot))) << log();
    }
}

// A list whose packages give no digest can never be proven: the step stops asking and says so,
// and Cancel ends the run.
TEST_F(DiscoverySteps, DownloadEndsWithTheReasonOnAListThatNoRetryCanMend) {
    std::string answer = test::readFile(catalog_ / "vortel.xml");
    answer = std::regex_replace(answer, std::regex("<hash>.*?</hash>"), "");
    test::writeFile(catalog_ / "vortel.xml", answer);
    std::vector<std::string> variables = environment(
        deviceDrive(), std::string(kPastSettings) + kPastSummary +
                           "wait-label ID_LABEL 30 ready to download\n"
                           "click ID_NEXT\n"
                           "wait-label ID_LABEL 60 gives no digest for the package\n"
                           "wait-label ID_LABEL 30 The update list on the server is faulty\n" +
                           screenshotCommand("download-faulty-list") + "click ID_CANCEL\n" +
                           "wait-file " + dir_ / "never" + " 300\n");
    variables.push_back("VORTEL_AUTOMATION_TRAY=none");
    test::ProgramRun run({}, variables, dir_.path());

    ASSERT_EQ(run.wait(120s), 0) << log();
    const std::string text = log();
    EXPECT_FALSE(contains(text, "automation timeout")) << text;
    EXPECT_TRUE(contains(text, screenshotSaved("download-faulty-list"))) << text;
    EXPECT_TRUE(contains(text, "step download ended 1\nrun ended")) << text;
    // Nothing was fetched, nor the list asked for again (the check asks both servers once).
    EXPECT_EQ(server_.countRequests("/kestra/vortel.aspx"), 2u);
    for (const test::RequestRecord& request : server_.requests()) {
        EXPECT_FALSE(contains(request.path, "/packages/")) << request.path;
    }
}

// While the backup waits for room in the work folder, its news goes above the caption, which
// stays right above the path it speaks of.
TEST_F(DiscoverySteps, TheBackupCaptionStaysAboveItsPathWhileTheBackupWaitsForRoom) {
    test::TmpfsMount state(12ull << 20);  // the packages fit, a copy of the device does not
    ASSERT_TRUE(state.ok());
    test::writeBytes(device_.path() + "/Music/long-drive.mp3", 20u << 20, 3);
    std::vector<std::string> variables = environment(
        deviceDrive(), std::string(kPastSettings) + kPastSummary +
                           "wait-label ID_LABEL 30 ready to download\n"
                           "click ID_NEXT\n"
                           "wait-step install 120\n"
                           "wait-label ID_LABEL 120 The folder " + state.path() + "\n"
                           "wait-label ID_LABEL 30 does not have enough room\n"
                           "wait-label ID_LABEL 30 Your files are backed up to the folder below\n" +
                           screenshotCommand("backup-waiting-for-room") + "click ID_CANCEL\n" +
                           "wait-file " + dir_ / "never" + " 300\n");
    for (std::string& variable : variables) {
        if (variable.starts_with("XDG_STATE_HOME=")) variable = "XDG_STATE_HOME=" + state.path();
    }
    variables.push_back("VORTEL_AUTOMATION_TRAY=none");
    test::ProgramRun run({}, variables, dir_.path());

    ASSERT_EQ(run.wait(300s), 0) << log();
    const std::string text = log();
    EXPECT_FALSE(contains(text, "automation timeout")) << text;
    EXPECT_TRUE(contains(text, screenshotSaved("backup-waiting-for-room"))) << text;
    EXPECT_TRUE(contains(text, "step install ended 1\nrun ended")) << text;
}

// Before anything is fetched, one page says what the update will take. Here the server's map
// unpacks to more than the device holds: the page says so now, and Cancel ends the run with
// nothing fetched and nothing changed.
TEST_F(DiscoverySteps, SummaryShowsWhatTheUpdateTakesAndSaysTheDeviceIsShortBeforeTheDownload) {
    std::string document = test::readFile(catalog_ / "vortel.xml");
    const std::string mapType = "<type>1</type>";
    ASSERT_NE(document.find(mapType), std::string::npos);
    document.replace(document.find(mapType), mapType.size(), mapType + "<size>734003200</size>");
    test::writeFile(catalog_ / "vortel.xml", document);
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::recursive_directory_iterator(device_.path())) {
        if (entry.is_regular_file()) before[entry.path().string()] = test::readFile(entry.path().string());
    }
    std::string script = std::string(kPastSettings) + "wait-step download 120\n";
    // The device without a label goes by its size and model, as a file manager names it.
    for (const std::string& item :
         {std::string("Device 600.0 MB KESTRA-M9 "), std::string(" free of 600.0 MB"),
          std::string("Maps 2013/5/1 on the device, ") + test::kSampleMapVersion + " new: ",
          std::string("Navigation program ") + "unknown" + " on the device, " + test::kSampleProgramVersion,
          std::string("Download "), std::string(" in all"), std::string("This computer "),
          std::string("in the work folder "), std::string("Room on the device 700."),
          std::string("The device is short of "), std::string("Backup "), std::string(", kept in "),
          std::string("Time "), std::string("(an estimate at 2 MB/s for the download and 5 MB/s on the device)")}) {
        script += "wait-value ID_SUMMARY 60 " + item + "\n";
    }
    script += "wait-label ID_LABEL 10 What the update will take\nsleep 300\n" + screenshotCommand("summary") +
              "click ID_CANCEL\nwait-file " + dir_ / "never" + " 300\n";
    std::vector<std::string> variables = environment(deviceDrive(), script);
    variables.push_back("VORTEL_AUTOMATION_TRAY=none");
    test::ProgramRun run({}, variables, dir_.path());

    ASSERT_EQ(run.wait(180s), 0) << log();
    EXPECT_FALSE(contains(log(), "automation timeout")) << log();
    EXPECT_TRUE(contains(log(), "step detectDevice ended 0\nstep download shown")) << log();
    EXPECT_TRUE(contains(log(), "cancel requested\nstep download ended 1\nrun ended")) << log();
    EXPECT_FALSE(contains(log(), "messagebox")) << "nothing to ask before a download is under way: " << log();
    for (const test::RequestRecord& request : server_.requests()) {
        EXPECT_FALSE(contains(request.path, "/packages/")) << "fetched: " << request.path;
    }
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::recursive_directory_iterator(device_.path())) {
        if (entry.is_regular_file()) after[entry.path().string()] = test::readFile(entry.path().string());
    }
    EXPECT_TRUE(after == before);
}

// A local update: the packages lie beside the control file, sources "file://NAME".
struct OfflineCase {
    const char* name;
    bool damaged;
    const char* stepEnd;  // the log lines that end the step
};

class OfflineDataStep : public DiscoverySteps, public ::testing::WithParamInterface<OfflineCase> {};

// A local update asks no server and downloads nothing: its step list says what it does, on the
// settings page and on the steps after it (here detection, which waits without a device).
TEST_F(DiscoverySteps, ALocalUpdatesStepListSaysWhatItDoes) {
    test::TempDir packages;
    ASSERT_TRUE(test::writeSampleControlFile(packages.path()));
    struct Case {
        const char* name;
        bool local;
        const char* check;
        const char* fetch;
    };
    const Case cases[] = {
        {"local", true, "Read the package list", "Check the packages"},
        {"server", false, "Check for updates", "Download the latest version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto labels = [&c] {
            return std::string("wait-label ID_LABEL_CHECK_FOR_UPDATES 10 ") + c.check +
                   "\nwait-label ID_LABEL_DOWNLOAD_LATEST_VERSION 10 " + c.fetch + "\n";
        };
        const std::string shot = std::string("step-list-") + c.name;
        std::vector<std::string> variables =
            environment("", "wait-step settings 60\n" + labels() + "click ID_NEXT\nwait-step detectDevice 60\n" +
                                labels() + screenshotCommand(shot) + "close\n");
        variables.push_back("VORTEL_AUTOMATION_TRAY=none");
        test::ProgramRun run({}, variables, c.local ? packages.path() : dir_.path());
        ASSERT_EQ(run.wait(120s), 0) << log();
        EXPECT_FALSE(contains(log(), "automation timeout")) << log();
        EXPECT_TRUE(contains(log(), screenshotSaved(shot))) << log();
    }
}

TEST_P(OfflineDataStep, ChecksTheLocalPackagesAndStopsBeforeTheInstallOnADamagedOne) {
    test::TempDir packages;
    ASSERT_TRUE(test::writeSampleControlFile(packages.path()));
    if (GetParam().damaged) test::writeFile(packages / "map.part2.rar", "damaged");
    const std::string programBefore = test::readFile(device_.path() + "/Navi/Kestra.exe");
    // The step may come and go between two looks of the script: the log tells what it did.
    test::ProgramRun run({},
                         environment(deviceDrive(), std::string(kPastSettings) + quitWhenTold()),
                         packages.path());

    // A damaged package ends the program by itself; a sound set goes on to the install.
    EXPECT_TRUE(waitForLog(GetParam().stepEnd, 180s)) << log();
    if (!GetParam().damaged) tellToQuit();
    ASSERT_EQ(run.wait(120s), 0) << log();
    const std::string text = log();
    EXPECT_EQ(contains(text, "messagebox VORTEL updater: These packages are missing or damaged"),
              GetParam().damaged)
        << text;
    if (GetParam().damaged) {
        EXPECT_TRUE(contains(text, "file://map.part2.rar")) << text;
        EXPECT_FALSE(contains(text, "file://map.part1.rar")) << text;
        EXPECT_EQ(test::readFile(device_.path() + "/Navi/Kestra.exe"), programBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LocalPackages, OfflineDataStep,
    ::testing::Values(OfflineCase{"Sound", false, "step offlineData ended 0\nstep install shown"},
                      OfflineCase{"Damaged", true, "step offlineData ended 1\n"}),
    [](const ::testing::TestParamInfo<OfflineCase>& info) { return info.param.name; });

// The close box of a step whose job waits for ever: in tray mode it only minimises the dialog
// and the job goes on; in a local update it ends the program. Either way the waiting job gives
// up when its dialog goes, or the program could not end.
struct CloseCase {
    const char* name;
    bool localUpdate;
    const char* step;
    const char* shownText;   // the job's message while it waits
    const char* afterClose;  // the rest of the script
    const char* ending;      // the log lines that end the step
};

class ClosingAWaitingStep : public DiscoverySteps,
                            public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingAWaitingStep, MinimisesInTrayModeAndEndsALocalUpdateWithoutWaitingForTheJob) {
    const CloseCase& c = GetParam();
    test::TempDir packages;
    std::string drives;
    if (c.localUpdate) {
        ASSERT_TRUE(test::writeSampleControlFile(packages.path()));  // and no drive at all
    } else {
        test::Fault failing;
        failing.times = -1;
        server_.addFault("/kestra/vortel.aspx", failing);
        drives = deviceDrive();
    }
    test::ProgramRun run({},
                         environment(drives, std::string(kPastSettings) + "wait-step " + c.step +
                                                 " 120\n" + "wait-label ID_LABEL 60 " +
                                                 c.shownText + "\nclose\n" + c.afterClose),
                         packages.path());

    ASSERT_EQ(run.wait(120s), 0) << log();
    EXPECT_TRUE(contains(log(), c.ending)) << log();
}

INSTANTIATE_TEST_SUITE_P(
    WaitingJobs, ClosingAWaitingStep,
    ::testing::Values(CloseCase{"CheckInTrayMode", false, "checkForUpdates", "Checking",
                                "sleep 1000\ntray-close\n",
                                "automation tray-close\nstep checkForUpdates ended 1\n"},
                      CloseCase{"DetectionInALocalUpdate", true, "detectDevice",
                                "Detecting, please connect your device", "",
                                "automation close\nstep detectDevice ended 1\n"}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

// Cancel, or the real Escape key, during a step that waits ends the run with the device as it
// was; a download keeps what it fetched. The scripted program stands for a desktop without a
// tray, so the end of the run ends the program.
struct CancelCase {
    const char* name;
    const char* step;
    const char* waitingText;  // the job's message once it waits
    bool withDevice;          // else detection waits for one
    bool failingServer;       // the check then retries for ever
    bool slowDownload;
    bool realEscapeKey;  // else the Cancel button
};

class CancellingAWaitingStep : public DiscoverySteps, public ::testing::WithParamInterface<CancelCase> {
  protected:
    // Every file of the device with its content: what a cancelled run must leave alone.
    static std::map<std::string, std::string> deviceFiles(const std::string& root) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) files[entry.path().string()] = test::readFile(entry.path().string());
        }
        return files;
    }
    // Focuses the program's window and presses Escape through XTest, as a keyboard would.
    bool pressEscape() {
        const std::string log = this->log();
        const std::size_t at = log.find("display ");
        if (at == std::string::npos) return false;
        const std::string display = log.substr(at + 8, log.find('\n', at) - at - 8);  // DISPLAY=... XAUTHORITY=...
        return test::runCommand(display +
                                " xdotool search --sync --onlyvisible --classname vortel windowfocus --sync") == 0 &&
               test::runCommand(display + " xdotool key Escape") == 0;
    }
};

TEST_P(CancellingAWaitingStep, EndsTheRunAndLeavesTheDeviceAsItWas) {
    const CancelCase& c = GetParam();
    test::Fault fault;
    fault.times = -1;
    if (c.failingServer) server_.addFault("/kestra/vortel.aspx", fault);
    if (c.slowDownload) {
        fault.kind = test::Fault::Kind::slow;
        fault.delayMs = 200;
        for (const auto& entry : fs::directory_iterator(catalog_ / "packages")) {
            server_.addFault("/packages/" + entry.path().filename().string(), fault);
        }
    }
    const auto before = deviceFiles(device_.path());
    std::string script = std::string(kPastSettings);
    if (c.slowDownload) {
        script += std::string(kPastSummary) + "wait-label ID_LABEL 30 ready to download\nclick ID_NEXT\n";
    } else {
        script += std::string("wait-step ") + c.step + " 120\n";
    }
    script += std::string("wait-label ID_LABEL 60 ") + c.waitingText + "\nsleep 1500\n";
    if (!c.realEscapeKey) script += "click ID_CANCEL\n";
    script += "wait-file " + dir_ / "never" + " 300\n";
    std::vector<std::string> variables = environment(c.withDevice ? deviceDrive() : "", script);
    variables.push_back("VORTEL_AUTOMATION_TRAY=none");
    test::ProgramRun run({}, variables, dir_.path());

    ASSERT_TRUE(waitForLog("automation sleep 1500", 120s)) << log();
    if (c.realEscapeKey) {
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(pressEscape()) << log();
    }
    ASSERT_EQ(run.wait(120s), 0) << log();
    EXPECT_TRUE(contains(log(), std::string("cancel requested\n"))) << log();
    EXPECT_TRUE(contains(log(), std::string("step ") + c.step + " ended 1\nrun ended")) << log();
    EXPECT_TRUE(deviceFiles(device_.path()) == before);
    if (c.slowDownload) {
        // Asked once before the stop, and told after it what was kept.
        EXPECT_TRUE(contains(log(), " fetched so far are kept, and the next start goes on from there.")) << log();
        EXPECT_TRUE(contains(log(), "The download was stopped. ")) << log();
        bool partialKept = false;
        for (const auto& entry : fs::recursive_directory_iterator(workFolder())) {
            partialKept = partialKept || (entry.is_regular_file() && entry.file_size() > 0 &&
                                          contains(entry.path().string(), "rar"));
        }
        EXPECT_TRUE(partialKept) << "nothing of the download was kept in " << workFolder();
    }
}

INSTANTIATE_TEST_SUITE_P(
    WaitingJobs, CancellingAWaitingStep,
    ::testing::Values(
        CancelCase{"CheckByEscapeKey", "checkForUpdates", "Checking", true, true, false, true},
        CancelCase{"DetectionByCancel", "detectDevice", "Detecting, please connect your device", false, false, false,
                   false},
        CancelCase{"SummaryByEscapeKey", "download", "What the update will take", true, false, false, true},
        CancelCase{"DownloadByCancel", "download", "Downloading.", true, false, true, false}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

// Cancel during a download asks first: "No" keeps it going, and nothing is said afterwards.
TEST_F(DiscoverySteps, ADownloadGoesOnWhenItsStopIsNotConfirmed) {
    test::Fault slow;
    slow.times = -1;
    slow.kind = test::Fault::Kind::slow;
    slow.delayMs = 200;
    for (const auto& entry : fs::directory_iterator(catalog_ / "packages")) {
        server_.addFault("/packages/" + entry.path().filename().string(), slow);
    }
    std::vector<std::string> variables = environment(
        deviceDrive(), std::string(kPastSettings) + kPastSummary +
                           "wait-label ID_LABEL 30 ready to download\nclick ID_NEXT\n"
                           "wait-label ID_LABEL 60 Downloading.\nsleep 1500\nanswer no\nclick ID_CANCEL\n"
                           "sleep 2500\nwait-label ID_LABEL 10 Downloading.\ntray-close\n");
    test::ProgramRun run({}, variables, dir_.path());
    ASSERT_EQ(run.wait(120s), 0) << log();
    const std::string text = log();
    EXPECT_FALSE(contains(text, "automation timeout")) << text;
    EXPECT_TRUE(contains(text, "Stop the download? ")) << text;
    EXPECT_FALSE(contains(text, "cancel requested")) << text;
    EXPECT_FALSE(contains(text, "The download was stopped.")) << text;
}

// One moment's figures agree: the time left is what the bytes still to come take at the rate,
// and the percent is of the same bytes.
TEST(DownloadFigures, SpeedTimeLeftAndPercentComeFromTheSameBytes) {
    struct Case {
        std::uint64_t done, total;
        double rate;
        int percent;
        std::optional<std::chrono::seconds> left;
    };
    const Case cases[] = {
        {190000, 1000000, 24 * 1024.0, 19, std::chrono::seconds(33)},  // 810000 B at 24 KB/s
        {0, 1000000, 0, 0, std::nullopt},                               // no rate yet: no time left
        {1000000, 1000000, 1024.0, 100, std::chrono::seconds(0)},
        {5, 0, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total));
        const gui::DownloadFigures figures = gui::downloadFigures(c.done, c.total, c.rate);
        EXPECT_EQ(figures.percent, c.percent);
        EXPECT_EQ(figures.left, c.left);
    }
}

TEST(DownloadAmounts, GivesMegabytesAndOnceThereIsARateTheSpeedAndTimeLeft) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    struct Case {
        std::uint64_t done, total;
        double rate;
        std::optional<std::chrono::seconds> left;
        const char* text;
    } cases[] = {
        {0, 0, 0, std::nullopt, "0.0 of 0.0 MB"},
        {3 * kMiB / 2, 10 * kMiB, 0, std::nullopt, "1.5 of 10.0 MB"},
        {5 * kMiB, 10 * kMiB, kMiB, 5s, "5.0 of 10.0 MB, 1.0 MB/s, 0:05 left"},
        {kMiB, 3000 * kMiB, 2.5 * kMiB, 1199s, "1.0 of 3000.0 MB, 2.5 MB/s, 19:59 left"},
        {kMiB / 10, kMiB / 5, 20 * 1024 + 500, 5s, "0.1 of 0.2 MB, 20 KB/s, 0:05 left"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gui::downloadAmounts(c.done, c.total, c.rate, c.left), c.text) << c.text;
    }
}

}  // namespace
}  // namespace vortel
