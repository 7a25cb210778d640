// The real program, started under Xvfb and driven by its automation script.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fake_notifications.h"
#include "fake_udisks.h"
#include "platform/process.h"
#include "program_run.h"
#include "reference_server.h"
#include "sample_catalog.h"
#include "test_support.h"

namespace vortel {
namespace {

using namespace std::chrono_literals;


class Program : public ::testing::Test {
protected:
    // The environment of one instance: its own settings, runtime folder, log and script.
    std::vector<std::string> environmentFor(const std::string& name, const std::string& script) {
        // The script is on disk before the program starts, because this call is evaluated as an
        // argument of the ProgramRun constructor or before it.
        test::writeFile(dir_ / (name + ".script"), script);
        return {"VORTEL_CONFIG_HOME=" + dir_ / "config", "XDG_RUNTIME_DIR=" + dir_.path(),
                "VORTEL_AUTOMATION_LOG=" + dir_ / (name + ".log"),
                "VORTEL_AUTOMATION_SCRIPT=" + dir_ / (name + ".script")};
    }
    std::string logOf(const std::string& name) { return test::readFile(dir_ / (name + ".log")); }
    bool waitForLog(const std::string& name, const std::string& line, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // A plain substring search: "controller title" is enough to match a line that goes on
            // with "=VORTEL-" and the user's name.
            if (logOf(name).find(line) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // As a fixture member it outlives the ProgramRun objects local to a test body. Their
    // destructors end a program that still runs before this folder object is destroyed.
    test::TempDir dir_;
};

TEST_F(Program, StartsTheWizardAtOnceAndIsNamedAfterTheUser) {
    test::ProgramRun run({}, environmentFor("first", "wait-step settings 60\ntray-close\n"), dir_.path());
    // A result of 0 says more than that the program ended: the script's waits were met too. A
    // program that hangs gives -1 and fails here as well.
    ASSERT_EQ(run.wait(90s), 0) << logOf("first");
    const std::string log = logOf("first");
    // The newline belongs to the match: a title with anything after the user's name would fail.
    EXPECT_NE(log.find("controller title=VORTEL-" + platform::userName() + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("step settings shown"), std::string::npos) << log;
}

TEST_F(Program, MinimizedStartWaitsInTheTrayUntilOpened) {
    test::ProgramRun run({"--minimize"}, environmentFor("first", "sleep 1500\ntray-open\nwait-step settings 60\ntray-close\n"),
                   dir_.path());
    ASSERT_EQ(run.wait(90s), 0) << logOf("first");
    const std::string log = logOf("first");
    // Positions in the log stand for order in time. Without a tray-open line, find gives npos, the
    // largest value, and the comparison fails.
    EXPECT_LT(log.find("automation tray-open"), log.find("run started")) << log;
}

TEST_F(Program, SecondStartWakesTheFirstAndExits) {
    test::ProgramRun first({"--minimize"}, environmentFor("first", "wait-step settings 60\ntray-close\n"), dir_.path());
    ASSERT_TRUE(waitForLog("first", "controller title", 60s)) << logOf("first");
    EXPECT_EQ(logOf("first").find("run started"), std::string::npos);

    test::ProgramRun second({"--minimize"}, environmentFor("second", ""), dir_.path());
    EXPECT_EQ(second.wait(60s), 0);  // its work is done once the first one is woken
    EXPECT_EQ(logOf("second"), "");  // it never built a controller
    ASSERT_EQ(first.wait(60s), 0) << logOf("first");
    EXPECT_NE(logOf("first").find("step settings shown"), std::string::npos);
}

// GNOME and a bare X server show no tray: a closed step cannot wait there, so the close box
// ends the program, while a start with --minimize waits hidden, its automatic check running,
// until a second start opens it.
TEST_F(Program, WithoutATrayTheCloseBoxEndsTheProgram) {
    // The check step lies one "Next" behind the settings step, so its script gets an extra click
    // ID_NEXT and a second wait-step before the close.
    for (const char* step : {"settings", "checkForUpdates"}) {
        SCOPED_TRACE(step);
        // Both rounds use the same folder. A name for each step keeps the second search from
        // finding lines of the first run.
        const std::string name = std::string("close-") + step;
        std::vector<std::string> environment = environmentFor(
            name, std::string("wait-step settings 60\n") + (std::string(step) == "settings" ? "" : "click ID_NEXT\n") +
                      "wait-step " + step + " 60\nsleep 500\nclose\n");
        environment.push_back("VORTEL_AUTOMATION_TRAY=none");
        test::ProgramRun run({}, environment, dir_.path());
        ASSERT_EQ(run.wait(60s), 0) << logOf(name);
        EXPECT_NE(logOf(name).find("no tray\n"), std::string::npos) << logOf(name);
        // The two lines are matched as one text, so the run has to end directly after the step,
        // with no other line logged between them.
        EXPECT_NE(logOf(name).find(std::string("step ") + step + " ended 1\nrun ended"), std::string::npos)
            << logOf(name);
    }
}

TEST_F(Program, MinimizedStartWithoutATrayWaitsHiddenUntilASecondStartOpensIt) {
    std::vector<std::string> environment = environmentFor("first", "wait-step settings 120\nclose\n");
    environment.push_back("VORTEL_AUTOMATION_TRAY=none");
    test::ProgramRun first({"--minimize"}, environment, dir_.path());
    ASSERT_TRUE(waitForLog("first", "no tray", 60s)) << logOf("first");
    // Here -1 is the wanted result: the program outlasts the three seconds. The same object is
    // waited for again below.
    EXPECT_EQ(first.wait(3s), -1) << logOf("first");  // still there, with no window
    EXPECT_EQ(logOf("first").find("run started"), std::string::npos) << logOf("first");

    test::ProgramRun second({}, environmentFor("second", ""), dir_.path());
    second.wait(60s);
    ASSERT_EQ(first.wait(60s), 0) << logOf("first");
    EXPECT_NE(logOf("first").find("step settings ended 1\nrun ended"), std::string::npos) << logOf("first");
}

// Started at log-on, the program looks for updates at once. Its notice stays until the user
// acts on it and says what is new, how big and the start of the release note. Pressing its
// "Update now" (what the notification daemon sends; there is no click event) skips the
// settings page: the run goes straight to the check and, with the device there, to the summary,
// whose "Settings..." then begins the run again with the settings page.
TEST_F(Program, UpdateNowOnTheUpdateNoticeOpensTheSummaryWithTheSettingsOneClickAway) {
    if (!test::isRoot()) GTEST_SKIP() << "the device's tmpfs needs root";
    test::TmpfsMount device(600ull << 20);
    ASSERT_TRUE(device.ok());
    ASSERT_TRUE(test::writeSampleDevice(device.path()));
    test::PrivateSystemBus session("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(session.ok());
    test::FakeNotifications notices;
    ASSERT_TRUE(notices.ok());
    test::TempDir catalog;
    ASSERT_TRUE(test::writeSampleCatalog(catalog.path()));
    std::string document = test::readFile(catalog / "vortel.xml");
    const std::string mapType = "<type>1</type>";
    ASSERT_NE(document.find(mapType), std::string::npos);
    document.replace(document.find(mapType), mapType.size(),
                     mapType + "<releasenote>New roads in the north; speed cameras brought up to date.\nAnd more."
                               "</releasenote>");
    test::writeFile(catalog / "vortel.xml", document);
    test::ReferenceServer server(catalog.path());
    ASSERT_TRUE(server.start());
    const std::string base = server.baseUrl();
    test::writeFile(dir_ / "config/VORTEL.conf", "mainServerUrl=" + base + "\nalternateServerUrl=" + base +
                                                    "\nreachabilityProbeUrl=" + base + "probe\nupdateFrequency=2\n");

    std::vector<std::string> environment =
        environmentFor("first", "wait-step download 180\nwait-shown ID_SUMMARY 120 1\nwait-shown ID_SETTINGS 10 1\n"
                                "click ID_SETTINGS\nwait-step settings 60\ntray-close\n");
    environment.push_back("VORTEL_DRIVES=E=" + device.path());
    environment.push_back("XDG_STATE_HOME=" + dir_ / "state");
    test::ProgramRun run({"--minimize"}, environment, dir_.path());
    std::string notify;
    for (int i = 0; i < 600 && notify.empty(); ++i) {
        for (const std::string& call : notices.calls()) {
            if (call.starts_with("Notify ") && notify.empty()) notify = call;
        }
        if (notify.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(notify.empty()) << logOf("first");
    EXPECT_NE(notify.find(" timeout=0 "), std::string::npos) << notify;  // stays until dismissed
    // What is new and how big, both packages (nothing was recorded yet), and the note's first line.
    EXPECT_NE(notify.find("New for your KESTRA device: Maps 2014/8/26, "), std::string::npos) << notify;
    EXPECT_NE(notify.find(" MB; Navigation program 2.0, "), std::string::npos) << notify;
    EXPECT_NE(notify.find("speed cameras brought up to date."), std::string::npos) << notify;
    EXPECT_EQ(notify.find("And more"), std::string::npos) << notify;
    EXPECT_EQ(logOf("first").find("run started"), std::string::npos) << logOf("first");

    const std::size_t keyEnd = notify.find(":Update now");
    ASSERT_NE(keyEnd, std::string::npos) << notify;
    const std::size_t keyStart = notify.find_last_of(" ,=", keyEnd) + 1;
    const unsigned id = std::stoul(notify.substr(std::string("Notify ").size()));
    ASSERT_TRUE(notices.invokeAction(id, notify.substr(keyStart, keyEnd - keyStart))) << notify;
    ASSERT_EQ(run.wait(180s), 0) << logOf("first");
    const std::string log = logOf("first");
    const std::size_t straight = log.find("run started straight\n");
    ASSERT_NE(straight, std::string::npos) << log;
    const std::size_t summary = log.find("automation click ID_SETTINGS", straight);
    ASSERT_NE(summary, std::string::npos) << log;
    // No settings page before the summary; the one after it begins the run again.
    EXPECT_EQ(log.substr(straight, summary - straight).find("step settings shown"), std::string::npos) << log;
    EXPECT_NE(log.find("step download ended 2\n", summary), std::string::npos) << log;
    EXPECT_NE(log.find("step settings shown", summary), std::string::npos) << log;
}

// The launcher's "Check for updates now" starts the program with --check-now: the run begins
// with the check, not with the settings page.
TEST_F(Program, CheckNowFromTheLauncherBeginsWithTheCheck) {
    const std::string launcher = test::readFile(std::string(VORTEL_SOURCE_DIR) +
                                                "/resources/desktop/example.corvane.Vortel.desktop");
    const std::size_t action = launcher.find("[Desktop Action check-now]");
    ASSERT_NE(action, std::string::npos) << launcher;
    EXPECT_NE(launcher.find("\nExec=vortel --check-now\n", action), std::string::npos) << launcher;

    test::writeFile(dir_ / "config/VORTEL.conf",
                    "mainServerUrl=http://127.0.0.1:9/\nalternateServerUrl=http://127.0.0.1:9/\n"
                    "reachabilityProbeUrl=http://127.0.0.1:9/probe\n");
    std::vector<std::string> environment = environmentFor("first", "wait-step checkForUpdates 60\nsleep 300\nclose\n");
    environment.push_back("VORTEL_AUTOMATION_TRAY=none");
    test::ProgramRun run({"--check-now"}, environment, dir_.path());
    ASSERT_EQ(run.wait(90s), 0) << logOf("first");
    const std::string log = logOf("first");
    const std::size_t straight = log.find("run started straight\n");
    ASSERT_NE(straight, std::string::npos) << log;
    EXPECT_NE(log.find("step checkForUpdates shown", straight), std::string::npos) << log;
    EXPECT_EQ(log.find("step settings shown"), std::string::npos) << log;
}

// A system that refuses the program's own threads: the hourly check and the wake-up listener
// cannot start. Each says so in a box, and the wizard still runs.
TEST_F(Program, GoesOnWhenItsBackgroundThreadsCannotStart) {
    const std::string wrapper = dir_ / "refusing-vortel";
    const char* other = std::getenv("VORTEL_PROGRAM");
    test::writeFile(wrapper, "#!/bin/sh\nLD_PRELOAD='" + std::string(VORTEL_FAULT_PRELOAD) + "' exec '" +
                                 (other != nullptr && *other != '\0' ? other : VORTEL_PROGRAM) + "' \"$@\"\n");
    chmod(wrapper.c_str(), 0700);
    std::vector<std::string> variables = environmentFor("refused", "wait-step settings 60\ntray-close\n");
    variables.push_back("VORTEL_PROGRAM=" + wrapper);
    variables.push_back("VORTEL_FAULT_STD_THREADS=fail");
    test::ProgramRun run({}, variables, dir_.path());
    ASSERT_EQ(run.wait(90s), 0) << logOf("refused");
    const std::string log = logOf("refused");
    EXPECT_NE(log.find("messagebox Message: Cannot create ThreadAutoCheck"), std::string::npos) << log;
    EXPECT_NE(log.find("messagebox Message: Cannot create ThreadWakeUp"), std::string::npos) << log;
    EXPECT_NE(log.find("step settings shown"), std::string::npos) << log;
}

TEST_F(Program, LocalUpdateModeLetsEveryStartRun) {
    test::writeFile(dir_ / "update.xml",
                    "<updateinfos><updateinfo><type>1</type><supporteddevices><device>KS-370</device>"
                    "</supporteddevices><sources><source><uri>file://maps.part1.rar</uri></source></sources>"
                    "</updateinfo></updateinfos>");
    const std::string script = "wait-step settings 60\nsleep 1500\nclose\n";
    test::ProgramRun first({}, environmentFor("first", script), dir_.path());
    // The second program starts only once the first shows its wizard, so the second meets a
    // running instance and must still run through its own script.
    ASSERT_TRUE(waitForLog("first", "step settings shown", 60s)) << logOf("first");
    test::ProgramRun second({}, environmentFor("second", script), dir_.path());
    EXPECT_EQ(second.wait(90s), 0) << logOf("second");
    EXPECT_EQ(first.wait(60s), 0) << logOf("first");
    for (const char* name : {"first", "second"}) {
        EXPECT_NE(logOf(name).find("step settings ended 1"), std::string::npos) << logOf(name);
    }
}

}  // namespace
}  // namespace vortel
