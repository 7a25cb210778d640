// Whole wizard runs of the real program under Xvfb: against the reference update server on
// 127.0.0.1 with a sample device on a tmpfs drive, and as a local update from a control file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "dunst_daemon.h"
#include "fake_udisks.h"
#include "install/install_journal.h"
#include "platform/file_system.h"
#include "program_run.h"
#include "reference_server.h"
#include "sample_catalog.h"
#include "test_support.h"

namespace vortel::test {
namespace {

using namespace std::chrono_literals;

class WizardWalk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!isRoot()) GTEST_SKIP() << "mounting needs root";
        ASSERT_TRUE(device_.ok());
        ASSERT_TRUE(writeSampleDevice(device_.path()));
        ASSERT_TRUE(writeSampleCatalog(catalog_.path()));
        ASSERT_TRUE(server_.start());
        platform::makeDirectories(dir_ / "tmp");
        const std::string base = server_.baseUrl();
        writeFile(dir_ / "config/VORTEL.conf", "mainServerUrl=" + base + "\nalternateServerUrl=" + base +
                                                   "\nreachabilityProbeUrl=" + base + "probe\nplaceholderUrl=" +
                                                   base + "Fake/Kestra.exe\n");
    }

    // The instance's environment: its settings, state folder (the work folder lies there), the
    // device as drive E: and the automation files.
    // faultRules: the preloaded fault hook's rules, "{dev}" standing for the device.
    // device: the drive's folder, when not the tmpfs one.
    std::vector<std::string> environmentFor(const ProgramScript& script, std::string faultRules = "",
                                            const std::string& device = "") const {
        std::vector<std::string> variables = {"VORTEL_CONFIG_HOME=" + dir_ / "config", "XDG_STATE_HOME=" + dir_ / "state",
                                              "XDG_RUNTIME_DIR=" + dir_.path(),
                                              "VORTEL_DRIVES=E=" + (device.empty() ? device_.path() : device)};
        for (const std::string& v : script.environment()) variables.push_back(v);
        if (!faultRules.empty()) {
            for (std::size_t at; (at = faultRules.find("{dev}")) != std::string::npos;) {
                faultRules.replace(at, 5, device_.path());
            }
            variables.push_back("VORTEL_PROGRAM=" + hookedProgram());
            variables.push_back("VORTEL_FAULT_RULES=" + faultRules);
        }
        return variables;
    }
    std::string work() const { return dir_ / "state/vortel/"; }

    // The program with the fault hook preloaded into it alone: xvfb-run, Xvfb and their helpers
    // are left without it (a sanitized hook cannot load into them).
    std::string hookedProgram() const {
        const char* other = std::getenv("VORTEL_PROGRAM");
        const std::string program = other != nullptr && *other != '\0' ? other : VORTEL_PROGRAM;
        const std::string wrapper = dir_ / "hooked-vortel";
        writeFile(wrapper, "#!/bin/sh\nLD_PRELOAD='" + std::string(VORTEL_FAULT_PRELOAD) + "' exec '" + program +
                               "' \"$@\"\n");
        std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
        return wrapper;
    }
    // The display's variables the program logged ("DISPLAY=:99 XAUTHORITY=..."); empty before.
    static std::string displayOf(const ProgramScript& script) {
        const std::string log = script.log();
        const std::size_t at = log.find("display ");
        if (at == std::string::npos) return {};
        return log.substr(at + 8, log.find('\n', at) - at - 8);
    }
    // A key typed through XTest, as on a keyboard, into the program's newest shown window.
    static bool typeIntoNewestWindow(const ProgramScript& script, const std::string& key) {
        std::this_thread::sleep_for(300ms);
        const std::string display = displayOf(script);
        if (display.empty()) return false;
        std::string windows;
        if (runCommand("env " + display + " xdotool search --onlyvisible --name '^VORTEL wizard$'", &windows) != 0) {
            return false;
        }
        unsigned long newest = 0;
        std::istringstream ids(windows);
        for (unsigned long id = 0; ids >> id;) newest = std::max(newest, id);
        return newest != 0 && runCommand("env " + display + " xdotool windowfocus --sync " + std::to_string(newest) +
                                         " key " + key) == 0;
    }
    std::string onDevice(const std::string& path) const { return device_.path() + "/" + path; }

    void expectUpdatedDevice() {
        EXPECT_EQ(readFile(onDevice("Navi/Kestra.exe")), kSampleProgram);
        EXPECT_TRUE(platform::exists(onDevice("Navi/Save/KSTPOI17.DAT")));
        EXPECT_TRUE(platform::exists(onDevice("Navi/HikeMate/FireHydrant.htb")));
    }

    TmpfsMount device_{600ull << 20};
    TempDir dir_, catalog_;
    ReferenceServer server_{catalog_.path()};
};

// The steps of a run that downloads, up to the closing notice, with a screenshot of each.
std::string downloadWalk(const std::string& shots) {
    return "wait-step settings 60\nscreenshot " + shots + "/settings.png\nclick ID_NEXT\n"
           "wait-step download 120\nwait-shown ID_SUMMARY 60 1\nscreenshot " + shots + "/summary.png\n"
           "click ID_NEXT\nsleep 300\n"
           "screenshot " + shots + "/download-ready.png\nclick ID_NEXT\n"
           "wait-step install 300\nsleep 1500\nscreenshot " + shots + "/install.png\n"
           "wait-step installFinished 600\nscreenshot " + shots + "/finished.png\n" +
           "wait-value ID_SUMMARY 30 " + kSampleMapVersion + "\nwait-value ID_SUMMARY 30 " + kSampleProgramVersion +
           "\nclick ID_NEXT\n"
           "sleep 500\ntray-close\n";
}

TEST_F(WizardWalk, UpdatesTheDeviceFromTheServerThenFindsItUpToDate) {
    PrivateSystemBus noUdisks;  // nothing here could eject the device: the closing page does not offer it
    ASSERT_TRUE(noUdisks.ok());
    ProgramScript first(dir_.path(), "first", downloadWalk(dir_.path()));
    ProgramRun run({}, environmentFor(first), dir_.path());
    ASSERT_EQ(run.wait(900s), 0) << first.log();
    const std::string log = first.log();
    EXPECT_NE(log.find("eject not offered"), std::string::npos) << log;
    EXPECT_NE(log.find("step install ended 0"), std::string::npos) << log;
    EXPECT_NE(log.find("step installFinished ended 1"), std::string::npos) << log;
    expectUpdatedDevice();
    const std::string settings = readFile(dir_ / "config/VORTEL.conf");
    EXPECT_NE(settings.find(std::string("mapVersion=") + kSampleMapVersion), std::string::npos) << settings;
    EXPECT_NE(settings.find(std::string("programVersion=") + kSampleProgramVersion), std::string::npos) << settings;

    // The next run ends on the latest-version notice, which says what its close box does here;
    // the Escape key itself stops the run there.
    ProgramScript second(dir_.path(), "second",
                         "wait-step settings 60\nclick ID_NEXT\nwait-step latestVersion 120\nscreenshot " +
                             dir_ / "latest.png" + "\nwait-label ID_LABEL 10 VORTEL waits in the tray\nsleep 300\n"
                             "wait-file " + dir_ / "escaped" + " 60\nsleep 500\ntray-close\n");
    ProgramRun again({}, environmentFor(second), dir_.path());
    ASSERT_TRUE(second.waitForLog("automation sleep 300", 300s)) << second.log();
    ASSERT_TRUE(typeIntoNewestWindow(second, "Escape")) << second.log();
    writeFile(dir_ / "escaped", "");
    ASSERT_EQ(again.wait(300s), 0) << second.log();
    EXPECT_NE(second.log().find("step latestVersion ended 5101"), std::string::npos) << second.log();
    EXPECT_EQ(second.log().find("step download shown"), std::string::npos) << second.log();
}

// The "place NAME STEP LEFT TOP RIGHT BOTTOM" lines of a log: for each NAME, each step and the
// edges it stood at there.
struct Place {
    std::string step;
    int left, top, right, bottom;
};
std::map<std::string, std::vector<Place>> placesIn(const std::string& log) {
    std::map<std::string, std::vector<Place>> places;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word, name;
        Place place;
        if (words >> word >> name >> place.step >> place.left >> place.top >> place.right >> place.bottom &&
            word == "place") {
            places[name].push_back(place);
        }
    }
    return places;
}

// A run from the settings to the closing page, and the next run to the up-to-date page: the
// window keeps its place and size whatever each step shows (the summary with its release notes,
// the ready text, the download, the install and the closing page with its picture and list), and
// About and Next stay where a person last saw them, in each of the three languages.
TEST_F(WizardWalk, TheWindowAndItsButtonsStayInPlaceFromStepToStep) {
    std::string document = readFile(catalog_ / "vortel.xml");
    const std::string mapType = "<type>1</type>";
    ASSERT_NE(document.find(mapType), std::string::npos);
    document.replace(document.find(mapType), mapType.size(),
                     mapType + "<releasenote>New roads in the north; speed cameras brought up to date.</releasenote>");
    writeFile(catalog_ / "vortel.xml", document);
    const std::string settings = readFile(dir_ / "config/VORTEL.conf");
    for (const char* language : {"C.UTF-8", "zh_TW.UTF-8", "zh_CN.UTF-8"}) {
        SCOPED_TRACE(language);
        TmpfsMount device(600ull << 20);
        ASSERT_TRUE(device.ok());
        ASSERT_TRUE(writeSampleDevice(device.path()));
        writeFile(dir_ / "config/VORTEL.conf", settings);  // no versions recorded: the run updates
        std::filesystem::remove_all(dir_ / "state");
        ProgramScript script(dir_.path(), std::string("walk-") + language,
                             "watch-place window ID_ABOUT ID_NEXT\n"
                             "wait-step settings 60\nsleep 500\nclick ID_NEXT\n"
                             "wait-step download 120\nwait-shown ID_SUMMARY 60 1\n"
                             "wait-value ID_RELEASE_NOTES 30 speed cameras\nsleep 500\nclick ID_NEXT\n"
                             "sleep 500\nclick ID_NEXT\n"
                             "wait-step install 300\nsleep 500\nwait-step installFinished 600\nsleep 500\n"
                             "click ID_NEXT\nsleep 500\ntray-open\n"
                             "wait-step settings 60\nsleep 500\nclick ID_NEXT\n"
                             "wait-step latestVersion 120\nsleep 500\ntray-close\n");
        // The install is held a moment at the map, so that its page is seen.
        std::vector<std::string> variables =
            environmentFor(script, "close:1:pause=2000:" + device.path() + "/Navi/Maps/europe.map", device.path());
        variables.push_back(std::string("LC_ALL=") + language);
        ProgramRun run({}, variables, dir_.path());
        ASSERT_EQ(run.wait(900s), 0) << script.log();
        const std::string log = script.log();
        ASSERT_NE(log.find("step installFinished ended 1"), std::string::npos) << log;
        const std::map<std::string, std::vector<Place>> places = placesIn(log);
        for (const char* name : {"window", "ID_ABOUT", "ID_NEXT"}) {
            ASSERT_TRUE(places.count(name)) << name << "\n" << log;
            std::set<std::string> steps;
            for (const Place& place : places.at(name)) steps.insert(place.step);
            for (const char* step : {"settings", "download", "install", "installFinished", "latestVersion"}) {
                EXPECT_TRUE(steps.count(step)) << name << " was not seen on " << step << "\n" << log;
            }
        }
        // The window itself, About by its left edge and Next by its right one (its label may
        // be "Close"): each always where it first stood.
        const Place& window = places.at("window").front();
        for (const Place& place : places.at("window")) {
            EXPECT_EQ(std::tie(place.left, place.top, place.right, place.bottom),
                      std::tie(window.left, window.top, window.right, window.bottom))
                << "the window on " << place.step << "\n" << log;
        }
        const Place& about = places.at("ID_ABOUT").front();
        for (const Place& place : places.at("ID_ABOUT")) {
            EXPECT_EQ(std::tie(place.left, place.bottom), std::tie(about.left, about.bottom))
                << "About on " << place.step << "\n" << log;
        }
        const Place& next = places.at("ID_NEXT").front();
        for (const Place& place : places.at("ID_NEXT")) {
            EXPECT_EQ(std::tie(place.right, place.bottom), std::tie(next.right, next.bottom))
                << "Next on " << place.step << "\n" << log;
        }
    }
}

// Where udisks2 runs, the closing page ejects the device: unmounted, powered off, and the user
// is told the card may be removed; a card with open files is not, and the user is told why.
TEST_F(WizardWalk, TheClosingPageEjectsTheDevice) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.ok());
    struct Case {
        const char* name;
        bool busy;
        const char* told;
        std::vector<std::string> calls;
    } cases[] = {
        {"ejected", false, "It is now safe to remove it.", {"Unmount card", "PowerOff card"}},
        {"busy", true, "files on it are still open", {"Unmount card"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopExt4Mount card{600ull << 20, "KESTRA"};  // large enough to be taken for a device
        ASSERT_TRUE(card.ok()) << card.problem();
        ASSERT_TRUE(writeSampleDevice(card.path()));
        FakeVolume volume{"card", card.device(), card.path()};
        volume.failUnmount = c.busy;
        FakeUdisks udisks({volume});
        ASSERT_TRUE(udisks.ok());
        ProgramScript walk(dir_.path(), c.name,
                           "wait-step settings 60\nclick ID_NEXT\nwait-step download 120\nwait-shown ID_SUMMARY 60 1\n"
                           "click ID_NEXT\nsleep 300\n"
                           "click ID_NEXT\nwait-step installFinished 600\nwait-label ID_EJECT 60 Eject KESTRA\nclick ID_EJECT\n"
                           "wait-label ID_LABEL 60 " + std::string(c.told) + "\nscreenshot " + dir_ / c.name +
                               ".png\nclick ID_NEXT\nsleep 500\ntray-close\n");
        ProgramRun run({}, environmentFor(walk, "", card.path()), dir_.path());
        ASSERT_EQ(run.wait(900s), 0) << walk.log();
        EXPECT_NE(walk.log().find("eject offered"), std::string::npos) << walk.log();
        EXPECT_EQ(udisks.calls(), c.calls);
    }
}

TEST_F(WizardWalk, InstallsLocalPackagesFromAControlFile) {
    TempDir packages;
    ASSERT_TRUE(writeSampleControlFile(packages.path()));
    // The install's status text lies below its animation in the shorter window of this mode.
    ProgramScript local(dir_.path(), "local",
                        "wait-step settings 60\nclick ID_NEXT\nwait-step offlineData 120\n"
                        "wait-step install 300\nwait-apart animationctrl ID_LABEL 30\n"
                        "wait-step installFinished 600\nclick ID_NEXT\n");
    ProgramRun run({}, environmentFor(local, "close:1:pause=3000:{dev}/Navi/Maps/europe.map"), packages.path());
    ASSERT_EQ(run.wait(900s), 0) << local.log();
    EXPECT_NE(local.log().find("step install ended 0"), std::string::npos) << local.log();
    expectUpdatedDevice();
    // A local update records no versions.
    EXPECT_EQ(readFile(dir_ / "config/VORTEL.conf").find("mapVersion="), std::string::npos);
}

// Chinese has no blanks to break a line at: the install's note that nothing can be cancelled
// is still broken into lines that stay inside the window.
TEST_F(WizardWalk, TheNothingToCancelNoteStaysInsideTheWindowInChinese) {
    TempDir packages;
    ASSERT_TRUE(writeSampleControlFile(packages.path()));
    ProgramScript local(dir_.path(), "local-zh",
                        "wait-step settings 60\nclick ID_NEXT\nwait-step offlineData 120\n"
                        "wait-step install 300\nwait-shown ID_NOTE 300 1\nwait-inside ID_NOTE 30\n"
                        "wait-step installFinished 600\nclick ID_NEXT\n");
    std::vector<std::string> variables = environmentFor(local, "close:1:pause=3000:{dev}/Navi/Maps/europe.map");
    variables.push_back("LC_ALL=zh_TW.UTF-8");
    ProgramRun run({}, variables, packages.path());
    ASSERT_EQ(run.wait(900s), 0) << local.log();
    EXPECT_EQ(local.log().find("automation timeout"), std::string::npos) << local.log();
    EXPECT_NE(local.log().find("step install ended 0"), std::string::npos) << local.log();
}

// Every file below root with its bytes.
std::map<std::string, std::string> filesBelow(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files[std::filesystem::relative(entry.path(), root)] = readFile(entry.path());
    }
    return files;
}

TEST_F(WizardWalk, PutsBackADeviceWhoseInstallWasCutOffBeforeANewRun) {
    // As a crash in the middle of the install leaves it: a whole backup, a journal that says the
    // device was being changed, and a device half cleared.
    const auto before = filesBelow(device_.path());
    const std::string work = this->work();
    std::filesystem::create_directories(work + "_backup_");
    std::filesystem::copy(device_.path(), work + "_backup_", std::filesystem::copy_options::recursive);
    install::JournalEntry journal;
    journal.stage = install::JournalStage::changing;
    journal.deviceRoot = "E:";
    journal.backupFiles = before.size();
    for (const auto& [path, content] : before) journal.backupBytes += content.size();
    ASSERT_TRUE(install::writeJournal(work, journal));
    std::filesystem::remove_all(onDevice("Navi"));
    writeFile(onDevice("Navi/Kestra.exe"), "half");

    ProgramScript script(dir_.path(), "recover",
                         "answer yes\nwait-step recoverInstall 60\nwait-step settings 120\ntray-close\n");
    ProgramRun run({}, environmentFor(script), dir_.path());
    ASSERT_EQ(run.wait(300s), 0) << script.log();
    // The question names the device and when its update was cut off; the end says it is back.
    EXPECT_NE(script.log().find("The update of your device 0.0 MB volume was cut off on 20"), std::string::npos)
        << script.log();
    EXPECT_NE(script.log().find("Your device is back as it was on 20"), std::string::npos) << script.log();
    EXPECT_NE(script.log().find("step recoverInstall ended 0"), std::string::npos) << script.log();
    EXPECT_EQ(filesBelow(device_.path()), before);
    EXPECT_FALSE(install::readJournal(work).has_value());

    // Declining leaves everything as it is and starts no update.
    ASSERT_TRUE(install::writeJournal(work, journal));
    ProgramScript declined(dir_.path(), "declined", "answer no\nsleep 1500\ntray-close\n");
    ProgramRun again({}, environmentFor(declined), dir_.path());
    ASSERT_EQ(again.wait(120s), 0) << declined.log();
    EXPECT_EQ(declined.log().find("step settings shown"), std::string::npos) << declined.log();
    EXPECT_TRUE(install::readJournal(work).has_value());
}

// The question comes before any step, with no window to stand beside: it opens in the middle of
// the screen (Xvfb's 1280 x 1024, no window manager to place it), not in a corner.
TEST_F(WizardWalk, TheRecoveryQuestionOpensInTheMiddleOfTheScreen) {
    install::JournalEntry journal;
    journal.stage = install::JournalStage::changing;
    journal.deviceRoot = "E:";
    std::filesystem::create_directories(work() + "_backup_");
    ASSERT_TRUE(install::writeJournal(work(), journal));
    ProgramScript shown(dir_.path(), "question-shown", "");  // no script: the box itself is shown
    ProgramRun run({}, environmentFor(shown), dir_.path());
    ASSERT_TRUE(shown.waitForLog("display ", 60s)) << shown.log();
    const std::string log = shown.log();
    const std::size_t at = log.find("display ") + 8;
    const std::string display = log.substr(at, log.find('\n', at) - at);
    std::string geometry;
    ASSERT_EQ(runCommand("timeout 60 env " + display +
                             " xdotool search --sync --onlyvisible --name '^VORTEL wizard$' getwindowgeometry --shell",
                         &geometry),
              0)
        << geometry;
    std::map<std::string, int> values;
    for (const char* key : {"X", "Y", "WIDTH", "HEIGHT"}) {
        const std::size_t found = geometry.find(std::string(key) + "=");
        ASSERT_NE(found, std::string::npos) << geometry;
        values[key] = std::stoi(geometry.substr(found + std::string(key).size() + 1));
    }
    EXPECT_GT(values["X"], 0) << geometry;
    EXPECT_GT(values["Y"], 0) << geometry;
    EXPECT_NEAR(values["X"] + values["WIDTH"] / 2, 640, 20) << geometry;
    EXPECT_NEAR(values["Y"] + values["HEIGHT"] / 2, 512, 40) << geometry;
}

// The recovery never locks the user out: it can be postponed at the question or while it waits
// for the device (no update meanwhile, and the question comes again), or given up after a
// confirmation that names where the backup is kept.
TEST_F(WizardWalk, TheRecoveryCanBePostponedOrGivenUpWithItsBackupKept) {
    const std::string work = this->work();
    writeFile(work + "_backup_/Navi/Kestra.exe", "the user's program");
    install::JournalEntry journal;
    journal.stage = install::JournalStage::changing;
    journal.deviceRoot = "E:";
    journal.device.capacityBytes = 12345;  // a device that is not attached: the recovery waits
    journal.device.uuid = "0000-0000";
    ASSERT_TRUE(install::writeJournal(work, journal));
    const auto deviceBefore = filesBelow(device_.path());

    const struct {
        const char* name;
        const char* script;
        const char* ending;
        bool given;
    } cases[] = {
        {"later", "answer no\nsleep 1500\ntray-close\n", "run ended", false},
        {"cancelled-while-waiting",
         "answer yes\nwait-step recoverInstall 60\nwait-label ID_LABEL 30 Detecting\nclick ID_CANCEL\nsleep 1000\n"
         "tray-close\n",
         "cancel requested\nstep recoverInstall ended 1\nrun ended", false},
        {"give-up-not-confirmed", "answer cancel\nanswer no\nsleep 1500\ntray-close\n", "run ended", false},
        {"given-up", "answer cancel\nanswer yes\nwait-step settings 60\ntray-close\n", "step settings shown", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramScript script(dir_.path(), std::string("recovery-") + c.name, c.script);
        ProgramRun run({}, environmentFor(script), dir_.path());
        ASSERT_EQ(run.wait(120s), 0) << script.log();
        const std::string log = script.log();
        EXPECT_NE(log.find(c.ending), std::string::npos) << log;
        EXPECT_EQ(filesBelow(device_.path()), deviceBefore);
        EXPECT_EQ(install::readJournal(work).has_value(), !c.given) << log;
        if (!c.given) {
            EXPECT_EQ(log.find("step settings shown"), std::string::npos) << log;  // no update meanwhile
            EXPECT_EQ(readFile(work + "_backup_/Navi/Kestra.exe"), "the user's program");
            continue;
        }
        // The confirmation named the folder the backup now lies in, and nothing else took it.
        EXPECT_FALSE(std::filesystem::exists(work + "_backup_"));
        std::string kept;
        for (const auto& entry : std::filesystem::directory_iterator(work)) {
            const std::string path = entry.path().string();
            if (path.find("_backup_kept-") != std::string::npos) kept = path;
        }
        ASSERT_FALSE(kept.empty()) << log;
        EXPECT_EQ(readFile(kept + "/Navi/Kestra.exe"), "the user's program");
        EXPECT_NE(log.find(std::filesystem::path(kept).filename().string()), std::string::npos) << log;
    }
}

// Faults inside the wizard's install, set off by the preloaded hook as in the CLI's fault matrix.
constexpr const char* kToTheInstall =
    "wait-step settings 60\nclick ID_NEXT\nwait-step download 120\nwait-shown ID_SUMMARY 60 1\n"
    "click ID_NEXT\nsleep 300\nclick ID_NEXT\nwait-step install 300\n";

// The backup says how far it is: its step's name, the files and the MB it has saved of the
// device's all. Writing one file of the backup is slowed so that the step can be watched.
TEST_F(WizardWalk, TheBackupShowsItsFilesAndMegabytesDoneAndInAll) {
    writeBytes(onDevice("Music/long-drive.mp3"), 3u << 20, 5);
    std::uint64_t bytes = 0;
    const auto files = filesBelow(device_.path());
    for (const auto& [name, content] : files) bytes += content.size();
    const std::string allFiles = " of " + std::to_string(files.size()) + " files, ";
    char megabytes[32];
    std::snprintf(megabytes, sizeof megabytes, " of %.1f MB", static_cast<double>(bytes) / (1024 * 1024));
    const std::string allMegabytes = megabytes;
    ProgramScript script(dir_.path(), "backup",
                         std::string(kToTheInstall) + "wait-label ID_LABEL 300 Backing up your files: \n" +
                             "wait-label ID_LABEL 30" + allFiles + "\nwait-label ID_LABEL 30" + allMegabytes +
                             "\nwait-label ID_LABEL 30 Your files are backed up to the folder below\n"
                             "wait-step installFinished 600\nclick ID_NEXT\nsleep 500\ntray-close\n");
    ProgramRun run({}, environmentFor(script, "close:1:pause=4000:_backup_/Music/long-drive.mp3"), dir_.path());
    ASSERT_EQ(run.wait(900s), 0) << script.log();
    const std::string log = script.log();
    EXPECT_EQ(log.find("automation timeout"), std::string::npos) << log;
    EXPECT_NE(log.find("step install ended 0"), std::string::npos) << log;
}

TEST_F(WizardWalk, AnInstallCutOffByACrashIsPutRightAtTheNextStartWhichThenUpdates) {
    const auto before = filesBelow(device_.path());
    ProgramScript crashed(dir_.path(), "crashed", std::string(kToTheInstall) + "sleep 60000\n");
    ProgramRun run({}, environmentFor(crashed, "close:1:kill:{dev}/Navi/Maps/europe.map"), dir_.path());
    ASSERT_EQ(run.wait(900s), 128 + 9) << crashed.log();
    ASSERT_TRUE(install::readJournal(work()).has_value());

    ProgramScript next(dir_.path(), "next", "answer yes\nwait-step recoverInstall 60\n" + downloadWalk(dir_.path()));
    ProgramRun again({}, environmentFor(next), dir_.path());
    ASSERT_EQ(again.wait(900s), 0) << next.log();
    EXPECT_NE(next.log().find("step recoverInstall ended 0"), std::string::npos) << next.log();
    EXPECT_NE(next.log().find("step install ended 0"), std::string::npos) << next.log();
    expectUpdatedDevice();
    EXPECT_EQ(filesBelow(work() + "_backup_"), before);
    EXPECT_FALSE(install::readJournal(work()).has_value());
}

TEST_F(WizardWalk, AnInstallThatFailsSaysSoAndLeavesTheDeviceAsItWas) {
    const auto before = filesBelow(device_.path());
    ProgramScript failed(dir_.path(), "failed",
                         std::string(kToTheInstall) + "wait-file " + dir_ / "seen" + " 600\ntray-close\n");
    ProgramRun run({}, environmentFor(failed, "close:1:fill={dev}:{dev}/Navi/Maps/europe.map"), dir_.path());
    ASSERT_TRUE(failed.waitForLog("step install ended 1", 600s)) << failed.log();
    writeFile(dir_ / "seen", "");
    ASSERT_EQ(run.wait(120s), 0) << failed.log();
    EXPECT_NE(failed.log().find("The update of map.part1.rar failed to install or to pass its check. Your device "
                                "was restored to how it was before the update."),
              std::string::npos)
        << failed.log();
    EXPECT_EQ(failed.log().find("step installFinished shown"), std::string::npos) << failed.log();
    EXPECT_EQ(filesBelow(device_.path()), before);  // what filled it went with the restore
}

// With a tray the close box during the install minimises the window, and says so: a notice from
// the desktop's real notification daemon stays while the device is changed, the tray's tooltip
// says how far the install is, and the notice's action brings the window back.
TEST_F(WizardWalk, TheCloseBoxDuringTheInstallLeavesANoticeThatStaysAndBringsTheWindowBack) {
    PrivateSystemBus session("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(session.ok());
    ProgramScript script(dir_.path(), "closed-install",
                         std::string(kToTheInstall) + "wait-shown ID_NOTE 300 1\nwait-file " + dir_ / "dunst-up" +
                             " 60\nclose\nwait-file " + dir_ / "pressed" +
                             " 120\nwait-step installFinished 300\nclick ID_NEXT\nsleep 500\ntray-close\n");
    ProgramRun run({}, environmentFor(script, "close:1:pause=15000:{dev}/Navi/Maps/europe.map"), dir_.path());
    ASSERT_TRUE(script.waitForLog("display ", 60s)) << script.log();
    DunstDaemon dunst(displayOf(script));
    ASSERT_TRUE(dunst.ok());
    writeFile(dir_ / "dunst-up", "");
    auto displayedBecomes = [&](int count) {
        for (int i = 0; i < 100 && dunst.displayed() != count; ++i) std::this_thread::sleep_for(100ms);
        return dunst.displayed() == count;
    };
    ASSERT_TRUE(script.waitForLog("work notice ", 300s)) << script.log();
    ASSERT_TRUE(displayedBecomes(1)) << dunst.shown();
    EXPECT_NE(dunst.shown().find("VORTEL wizard|VORTEL is still installing: do not unplug the device."),
              std::string::npos)
        << dunst.shown();
    ASSERT_TRUE(script.waitForLog("tray work Installing to the device: ", 30s)) << script.log();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(dunst.displayed(), 1);  // it stays while the device is changed
    EXPECT_EQ(script.log().find("step restored"), std::string::npos) << script.log();

    ASSERT_TRUE(dunst.pressFirstAction());
    ASSERT_TRUE(script.waitForLog("step restored", 30s)) << script.log();
    EXPECT_TRUE(displayedBecomes(0)) << "the notice went with the window's return";
    writeFile(dir_ / "pressed", "");
    ASSERT_EQ(run.wait(600s), 0) << script.log();
    const std::string log = script.log();
    EXPECT_LT(log.find("step restored"), log.find("step install ended 0")) << log;
    expectUpdatedDevice();
}

// Without a tray the close box ends the program, but not while the device is being changed:
// the window stays, its note says why, and the install goes on to its end.
TEST_F(WizardWalk, WithoutATrayTheCloseBoxLeavesAnInstallThatChangesTheDeviceToItsEnd) {
    ProgramScript script(dir_.path(), "notray",
                         std::string(kToTheInstall) +
                             "wait-shown ID_NOTE 300 1\nclose\nwait-step installFinished 300\nclick ID_NEXT\n");
    std::vector<std::string> environment = environmentFor(script, "close:1:pause=3000:{dev}/Navi/Maps/europe.map");
    environment.push_back("VORTEL_AUTOMATION_TRAY=none");
    ProgramRun run({}, environment, dir_.path());
    ASSERT_EQ(run.wait(600s), 0) << script.log();
    const std::string log = script.log();
    EXPECT_LT(log.find("automation close"), log.find("step install ended 0")) << log;
    expectUpdatedDevice();
    EXPECT_FALSE(install::readJournal(work()).has_value());
}

}  // namespace
}  // namespace vortel::test
