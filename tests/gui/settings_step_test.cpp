// The settings step, its about box and the navigation type choice in the real program, started
// under Xvfb and driven by its automation script.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "program_run.h"
#include "test_support.h"

namespace vortel {
namespace {

using namespace std::chrono_literals;


// Servers that refuse at once, so that the steps after the settings step wait without a network.
constexpr const char* kRefusingServers =
    "mainServerUrl=http://127.0.0.1:1/\nalternateServerUrl=http://127.0.0.1:1/\n"
    "reachabilityProbeUrl=http://127.0.0.1:1/\n";

// A control file whose package lies on disk: the program starts in local-update mode.
constexpr const char* kLocalControlFile =
    "<updateinfos><updateinfo><type>1</type><supporteddevices><device>KS-370</device></supporteddevices>"
    "<sources><source><uri>file://maps.part1.rar</uri></source></sources></updateinfo></updateinfos>";

// Each test gets an empty folder of its own, but the runs within one test share it. The settings,
// the script and the log are renewed by run(), while other files, such as the autorun entry, stay
// from one run to the next.
class SettingsStep : public ::testing::Test {
protected:
    // The tests fill this by position, as in {script, settings, true}, so the order of the members
    // matters to them.
    struct Start {
        std::string script;
        std::string settings;             // lines of the settings store
        bool localUpdateMode = false;
        std::string language = "C.UTF-8";  // the system's
    };
    // Real keys (xdotool names) typed into the newest window once the log holds the line after.
    struct RealKeys {
        // Empty keys mean that nothing is typed and the script alone drives the program.
        std::string after, keys;
    };

    // Runs the program to its end; its exit code (0 when every wait of the script was met).
    int run(const Start& start, const RealKeys& typed = {}) {
        // Replaces whatever the run before has stored. A test that wants to carry a value over has
        // to read it first and pass it in again.
        test::writeFile(dir_ / "config/VORTEL.conf", start.settings);
        // Each script starts once the settings step is shown, so the tests list just what follows.
        test::writeFile(dir_ / "run.script", "wait-step settings 60\n" + start.script);
        // Lines left by an earlier run would answer typeKeys at once, before the new program has a
        // window, and would also satisfy the checks on the log.
        std::filesystem::remove(dir_ / "run.log");
        // Two folders, because update.xml stays on disk between runs: a tray run in the same
        // folder would find it and start in local-update mode.
        const std::string folder = dir_ / (start.localUpdateMode ? "local" : "tray");
        if (start.localUpdateMode) test::writeFile(folder + "/update.xml", kLocalControlFile);
        // Needed for the tray case, where nothing is written into the folder. In the local case it
        // exists by now and the call changes nothing.
        std::filesystem::create_directories(folder);
        test::ProgramRun program({}, {"VORTEL_CONFIG_HOME=" + dir_ / "config", "XDG_RUNTIME_DIR=" + dir_.path(),
                            "VORTEL_AUTOMATION_LOG=" + dir_ / "run.log", "VORTEL_AUTOMATION_SCRIPT=" + dir_ / "run.script",
                            "LC_ALL=" + start.language},
                           folder);
        // -2 marks keys that could not be typed. The callers compare with 0, so it fails the test
        // as a bad exit code does, but can be told from one.
        if (!typed.keys.empty() && !typeKeys(typed.after, typed.keys)) return -2;
        return program.wait(120s);
    }

    // Through XTest, as a keyboard types: into the newest shown window of the program (a dialog
    // opened over a step comes after it), given the input focus first.
    bool typeKeys(const std::string& afterLine, const std::string& keys) {
        // A steady clock, so that a change of the system time neither shortens nor stretches the
        // minute.
        const auto end = std::chrono::steady_clock::now() + 60s;
        // Both lines are needed: the awaited one says that the program is ready for the keys, and
        // the "display " one says which X display it runs on.
        while (log().find(afterLine) == std::string::npos || log().find("display ") == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(100ms);
        }
        std::this_thread::sleep_for(500ms);
        const std::string text = log();
        // 8 is the length of "display ". The rest of that line is handed to env in front of the
        // xdotool command, so it has to be an assignment of a variable.
        const std::size_t at = text.find("display ") + 8;
        const std::string display = text.substr(at, text.find('\n', at) - at);
        std::string windows;
        // The pattern is anchored at both ends, so a window whose title merely contains these
        // words is not found. A search without a match ends with an error code and gives false
        // here.
        if (test::runCommand("env " + display + " xdotool search --onlyvisible --name '^VORTEL wizard$'", &windows) != 0) {
            return false;
        }
        // The search prints one window id per line, and the highest is taken as the newest. 0 is
        // no valid window id, so it can stand for nothing read.
        unsigned long newest = 0;
        std::istringstream ids(windows);
        for (unsigned long id = 0; ids >> id;) newest = std::max(newest, id);
        // --sync holds xdotool until the focus has moved; without it the key could still go to the
        // window that had the focus before.
        return newest != 0 &&
               test::runCommand("env " + display + " xdotool windowfocus --sync " + std::to_string(newest) + " key " +
                                keys) == 0;
    }
    std::string log() { return test::readFile(dir_ / "run.log"); }

    // The equals sign is part of the comparison, so a key does not match a longer one that begins
    // with it. The first match counts, and an absent key gives the same empty text as an empty
    // value.
    std::string storedSetting(const std::string& key) {
        std::istringstream lines(test::readFile(dir_ / "config/VORTEL.conf"));
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
        }
        return {};
    }
    std::string autorunEntry() const { return dir_ / "config/autostart/VORTEL.desktop"; }

    // The search goes on one character after each match, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    static std::size_t occurrences(const std::string& text, const std::string& part) {
        std::size_t count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
        return count;
    }

    test::TempDir dir_;
};

// Each row starts with 3 stored and selects 0. The close box leads back to the settings step and
// keeps 3, Next in tray mode stores 0, and Next in local-update mode ends the step in the same way
// but keeps 3.
TEST_F(SettingsStep, ShowsTheStoredFrequencyAndStoresAChoiceOnlyThroughNextInTrayMode) {
    const std::string monthly = std::string("updateFrequency=3\n") + kRefusingServers;
    const struct {
        const char* name;
        bool localUpdateMode;
        const char* script;  // after the frequency was changed to "disabled"
        const char* stored;
        const char* ended;
    } cases[] = {
        {"close box", false, "close\nwait-step settings 10\ntray-close\n", "3", "step settings ended 1"},
        {"next", false, "click ID_NEXT\nwait-step checkForUpdates 60\ntray-close\n", "0", "step settings ended 0"},
        {"next in local-update mode", true, "click ID_NEXT\nsleep 1000\ntray-close\n", "3", "step settings ended 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The wait for the monthly text comes first: it proves that the stored 3 is shown, and
        // that the selection after it is a real change.
        Start start{"wait-value ID_CHOICE 10 Update check every month\nselect ID_CHOICE 0\n" + std::string(c.script),
                    monthly, c.localUpdateMode};
        ASSERT_EQ(run(start), 0) << log();
        EXPECT_EQ(storedSetting("updateFrequency"), c.stored) << log();
        EXPECT_NE(log().find(c.ended), std::string::npos) << log();
    }
}

TEST_F(SettingsStep, RemembersTheChosenLanguageForTheNextStart) {
    // Next is never pressed here, so the language must be stored by the selection itself.
    ASSERT_EQ(run({"select ID_LANGUAGE 1\nwait-value ID_LANGUAGE 10 中文(繁體)\nsleep 300\ntray-close\n",
                   kRefusingServers}),
              0)
        << log();
    // Has to be read before the second run, which writes the settings file afresh.
    const std::string stored = storedSetting("language");
    EXPECT_EQ(stored, "1");
    // The second script selects nothing, so the Chinese entry it waits for can come only from the
    // stored number.
    ASSERT_EQ(run({"wait-value ID_LANGUAGE 10 中文(繁體)\ntray-close\n",
                   "language=" + stored + "\n" + kRefusingServers}),
              0)
        << log();
    EXPECT_NE(log().find("settings relabelled in language 1"), std::string::npos) << log();
}

// 0 is a stored choice like the others and must not be mistaken for a missing one. A missing value
// and one out of range, such as 7, both show the manual check.
TEST_F(SettingsStep, ShowsManualChecksWhenNoUsableFrequencyIsStored) {
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"updateFrequency=0\n", "Disable update check"},
        {"", "Check only when I ask"},
        {"updateFrequency=7\n", "Check only when I ask"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string script = "wait-value ID_CHOICE 10 " + std::string(c.shown) + "\ntray-close\n";
        EXPECT_EQ(run({script, c.stored + std::string(kRefusingServers)}), 0) << log();
    }
}

TEST_F(SettingsStep, AutorunBoxWritesAndDeletesTheEntryAtOnce) {
    const struct {
        bool entryBefore;
        const char* tick;
        bool entryAfter;
    } cases[] = {{false, "1", true}, {true, "0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tick);
        // What the file says is of no matter here: the box must show 1 because the entry exists.
        if (c.entryBefore) test::writeFile(autorunEntry(), "[Desktop Entry]\n");
        const std::string before = c.entryBefore ? "1" : "0";
        // The program is closed from the tray: "Next" never runs.
        Start start{"wait-value ID_CHECKBOX_AUTO_RUN 10 " + before + "\ncheck ID_CHECKBOX_AUTO_RUN " + c.tick +
                        "\nwait-value ID_CHECKBOX_AUTO_RUN 10 " + c.tick + "\ntray-close\n",
                    kRefusingServers};
        ASSERT_EQ(run(start), 0) << log();
        EXPECT_EQ(std::filesystem::exists(autorunEntry()), c.entryAfter);
        // The settings step ends with 0 when Next is pressed. The missing line shows that the
        // entry was changed by the box alone.
        EXPECT_EQ(log().find("step settings ended 0"), std::string::npos) << log();
    }
}

// The box shows the stored choice and stores a change at once, as the autorun box does.
TEST_F(SettingsStep, FormatBoxShowsAndStoresTheFormatBeforeEachUpdate) {
    // The first row has nothing stored and must start unticked; the second goes the other way.
    // Unticking stores a 0 and does not take the line away, as an empty text would differ from
    // "0".
    const struct {
        const char* stored;
        const char* before;
        const char* tick;
        const char* after;
    } cases[] = {{"", "0", "1", "1"}, {"formatBeforeInstall=1\n", "1", "0", "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Start start{std::string("wait-value ID_CHECKBOX_FORMAT 10 ") + c.before + "\ncheck ID_CHECKBOX_FORMAT " +
                        c.tick + "\nwait-value ID_CHECKBOX_FORMAT 10 " + c.tick + "\nsleep 300\ntray-close\n",
                    c.stored + std::string(kRefusingServers)};
        ASSERT_EQ(run(start), 0) << log();
        EXPECT_EQ(storedSetting("formatBeforeInstall"), c.after) << log();
    }
}

TEST_F(SettingsStep, AutorunEntryStartsThisProgramMinimised) {
    ASSERT_EQ(run({"check ID_CHECKBOX_AUTO_RUN 1\nwait-value ID_CHECKBOX_AUTO_RUN 10 1\ntray-close\n",
                   kRefusingServers}),
              0)
        << log();
    // The entry is expected to hold the path with symbolic links resolved, so the path from the
    // build is brought to the same form before the comparison.
    const std::string program = std::filesystem::canonical(VORTEL_PROGRAM).string();
    // The quotes keep a path with blanks together as one argument. The line feed in the searched
    // text makes --minimize the last one.
    EXPECT_NE(test::readFile(autorunEntry()).find("Exec=\"" + program + "\" --minimize\n"), std::string::npos)
        << test::readFile(autorunEntry());
}

// The waits on the frequency show that the monthly choice survives a change of language: its entry
// is translated and stays selected.
TEST_F(SettingsStep, AnotherLanguageRelabelsAtOnceAndTheSameLanguageChangesNothing) {
    const std::string script =
        "select ID_LANGUAGE 2\n"
        "wait-label ID_LABEL_LANGUAGE 10 语言\n"
        "wait-label ID_NEXT 10 下一步\n"
        "wait-label ID_LABEL_SETTINGS 10 选择语言\n"
        "wait-value ID_CHOICE 10 每月检查更新\n"
        "select ID_LANGUAGE 2\n"
        "select ID_LANGUAGE 1\n"
        "wait-label ID_LABEL_LANGUAGE 10 語言\n"
        "wait-value ID_CHOICE 10 每月檢查更新\n"
        "tray-close\n";
    ASSERT_EQ(run({script, std::string("updateFrequency=3\n") + kRefusingServers}), 0) << log();
    // Language 2 is selected twice in a row, yet one relabelling may be logged. The line feed in
    // the searched text keeps a number such as 21 from counting as 2.
    EXPECT_EQ(occurrences(log(), "settings relabelled in language 2\n"), 1u) << log();
    EXPECT_EQ(occurrences(log(), "settings relabelled in language 1\n"), 1u) << log();
}

// The language is expected in both modes. The frequency with its label and the two tick boxes must
// be shown in tray mode and absent in local-update mode.
TEST_F(SettingsStep, LocalUpdateModeOffersTheLanguageOnly) {
    for (bool local : {false, true}) {
        SCOPED_TRACE(local ? "local-update mode" : "tray mode");
        const std::string shown = local ? "0" : "1";
        const std::string script = "wait-shown ID_LANGUAGE 10 1\nwait-shown ID_CHOICE 10 " + shown +
                                   "\nwait-shown ID_LABEL_UPDATE_CHECK_FREQUENCY 10 " + shown +
                                   "\nwait-shown ID_CHECKBOX_AUTO_RUN 10 " + shown +
                                   "\nwait-shown ID_CHECKBOX_FORMAT 10 " + shown + "\ntray-close\n";
        EXPECT_EQ(run({script, kRefusingServers, local}), 0) << log();
    }
}

// No language is stored in these runs, so the label of the close button follows the system's
// language. The last wait shows that closing the box leads back to the settings step and does not
// end the program.
TEST_F(SettingsStep, AboutBoxShowsTheVersionInTheShownLanguageAndCloses) {
    const struct {
        const char* systemLanguage;
        const char* close;
    } cases[] = {{"C.UTF-8", "Close"}, {"zh_TW.UTF-8", "關閉"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.systemLanguage);
        const std::string script = std::string("click ID_ABOUT\n") +
                                   "wait-value ID_VERSION 10 VORTEL v1.13.1 (Build 825)\n" +
                                   "wait-label ID_CLOSE 10 " + c.close + "\nclick ID_CLOSE\n" +
                                   "wait-shown ID_LANGUAGE 10 1\ntray-close\n";
        EXPECT_EQ(run({script, kRefusingServers, false, c.systemLanguage}), 0) << log();
    }
}

// A choice is offered just when both pairs are complete. With "3,4" alone, or with nothing set,
// the type is 1 without a question and the car pair is used, which is -1 -1 when the setting is
// empty. Closing the dialog logs 5101, the value of wxID_CANCEL, and takes the outdoor pair.
TEST_F(SettingsStep, NavigationTypeChoiceSetsThePackageIndicesOfTheChosenPair) {
    const struct {
        const char* pairs;
        const char* answer;  // null: no choice is offered
        const char* logged;
    } cases[] = {
        {"3,4;5,6", "click ID_SELECTNAVITYPE_OK", "navigation type 1 indices 3 4"},
        {"3,4;5,6", "radio ID_RADIOBTN_OUTDOORNAVI\nclick ID_SELECTNAVITYPE_OK", "navigation type 2 indices 5 6"},
        {"3,4;5,6", "close", "navigation type 5101 indices 5 6"},
        {"3,4", nullptr, "navigation type 1 indices 3 4"},
        {"", nullptr, "navigation type 1 indices -1 -1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pairs) + " " + (c.answer ? c.answer : "no choice"));
        std::string script = "click ID_NEXT\n";
        // Waiting for the radio button proves that the dialog came up. In the rows without an
        // answer the script does not touch a dialog, so one that opened would keep the check step
        // from being shown.
        if (c.answer != nullptr) script += "wait-label ID_RADIOBTN_CARNAVI 30 Car Navigation\n" + std::string(c.answer) + "\n";
        script += "wait-step checkForUpdates 60\ntray-close\n";
        ASSERT_EQ(run({script, "navigationTypePairs=" + std::string(c.pairs) + "\n" + kRefusingServers}), 0) << log();
        EXPECT_NE(log().find(c.logged), std::string::npos) << log();
        // Set before the check step that sends them begins.
        EXPECT_LT(log().find(c.logged), log().find("step checkForUpdates shown")) << log();
    }
}

// Return on the keyboard presses OK, wherever the focus sits, the radio buttons included; the
// window says what its close box chooses.
TEST_F(SettingsStep, ReturnPressesOkOfTheNavigationTypeChoice) {
    // The second row selects outdoor first, so Return has to confirm the current selection and not
    // a fixed one. The third uses the Enter key of the number pad, which is a key of its own under
    // X.
    const struct {
        const char* before;  // script commands before the keys
        const char* keys;
        const char* logged;
    } cases[] = {
        {"", "Return", "navigation type 1 indices 3 4"},
        {"radio ID_RADIOBTN_OUTDOORNAVI\n", "Return", "navigation type 2 indices 5 6"},
        {"", "KP_Enter", "navigation type 1 indices 3 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        const std::string script = std::string("click ID_NEXT\nwait-label ID_RADIOBTN_CARNAVI 30 Car Navigation\n") +
                                   "wait-label ID_LABEL_CLOSE_CHOOSES 10 Closing this window chooses Outdoor "
                                   "Navigation\n" +
                                   c.before + "sleep 300\nwait-step checkForUpdates 60\ntray-close\n";
        // The sleep in the script is there for its log line: once it appears, the dialog is up and
        // the radio command has run, so the keys can be typed. The script itself never clicks OK,
        // so the check step can be reached only through the key.
        ASSERT_EQ(run({script, "navigationTypePairs=3,4;5,6\n" + std::string(kRefusingServers)},
                      {"automation sleep 300", c.keys}),
                  0)
            << log();
        EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    }
}

}  // namespace
}  // namespace vortel
