// The real program, started under Xvfb and driven by its automation script.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "test_support.h"

namespace vortel {
namespace {

using namespace std::chrono_literals;

// One start of the program under its own Xvfb display.
class ProgramRun {
public:
    // Forks, and the parent returns at once with the child's pid, so the program runs beside the
    // test. The child never returns from here: it either becomes xvfb-run or leaves through _exit.
    ProgramRun(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
               const std::string& folder) {
        pid_ = fork();
        if (pid_ != 0) return;
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(120);
        // putenv keeps the pointer instead of copying the text, so the strings must stay alive
        // until execvp. They do, because the child never leaves this constructor.
        for (const std::string& assignment : environment) putenv(const_cast<char*>(assignment.c_str()));
        // With -a, xvfb-run picks a free display number, so two runs can be up at the same time.
        std::vector<const char*> argv = {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24", VORTEL_PROGRAM};
        for (const std::string& argument : arguments) argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        execvp("xvfb-run", const_cast<char* const*>(argv.data()));
        // Reached only when execvp fails. _exit skips the exit handlers and buffered output that
        // the child inherited from the test process.
        _exit(127);
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;
    ~ProgramRun() {
        // A failed fork leaves pid_ at -1, and kill(-1) would signal every process it may reach.
        // Once wait() has reaped the child, its pid may belong to another process, hence exited_.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // The exit code, or -1 when the program still runs after limit.
    int wait(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            // WNOHANG makes waitpid return 0 while the child runs, so the loop can keep to its
            // limit.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // A death by signal is reported the shell's way: SIGTERM, number 15, gives 143.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// Each test gets a fresh folder. Instances started in one test share its settings and runtime
// folder and differ only in their log and script, which are named after the instance.
class Program : public ::testing::Test {
protected:
    // The environment of one instance: its own settings, runtime folder, log and script.
    std::vector<std::string> environmentFor(const std::string& name, const std::string& script) {
        test::writeFile(dir_ / (name + ".script"), script);
        return {"VORTEL_CONFIG_HOME=" + dir_ / "config", "XDG_RUNTIME_DIR=" + dir_.path(),
                "VORTEL_AUTOMATION_LOG=" + dir_ / (name + ".log"),
                "VORTEL_AUTOMATION_SCRIPT=" + dir_ / (name + ".script")};
    }
    std::string logOf(const std::string& name) { return test::readFile(dir_ / (name + ".log")); }
    // Polls the whole log for line as a substring, so a part of a logged line is enough.
    bool waitForLog(const std::string& name, const std::string& line, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (logOf(name).find(line) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Outlives the ProgramRun objects local to a test body, so their programs are ended before the
    // folder is removed.
    test::TempDir dir_;
};

TEST_F(Program, StartsTheWizardAtOnceAndIsNamedAfterTheUser) {
    ProgramRun run({}, environmentFor("first", "wait-step settings 60\ntray-close\n"), dir_.path());
    ASSERT_EQ(run.wait(90s), 0) << logOf("first");
    const std::string log = logOf("first");
    EXPECT_NE(log.find("controller title=VORTEL-" + platform::userName() + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("step settings shown"), std::string::npos) << log;
}

TEST_F(Program, MinimizedStartWaitsInTheTrayUntilOpened) {
    ProgramRun run({"--minimize"}, environmentFor("first", "sleep 1500\ntray-open\nwait-step settings 60\ntray-close\n"),
                   dir_.path());
    ASSERT_EQ(run.wait(90s), 0) << logOf("first");
    const std::string log = logOf("first");
    // Compares offsets in the log to prove the order. A missing tray-open gives npos, the largest
    // offset, and fails.
    EXPECT_LT(log.find("automation tray-open"), log.find("run started")) << log;
}

TEST_F(Program, SecondStartWakesTheFirstAndExits) {
    ProgramRun first({"--minimize"}, environmentFor("first", "wait-step settings 60\ntray-close\n"), dir_.path());
    // The second start must not come before the first instance has its controller, or there would
    // be nothing to wake.
    ASSERT_TRUE(waitForLog("first", "controller title", 60s)) << logOf("first");
    // No run has begun yet and the first script has no tray-open, so the settings step found at
    // the end is put down to the second start.
    EXPECT_EQ(logOf("first").find("run started"), std::string::npos);

    ProgramRun second({"--minimize"}, environmentFor("second", ""), dir_.path());
    EXPECT_NE(second.wait(60s), 0);  // start-up ends with failure
    EXPECT_EQ(logOf("second"), "");  // it never built a controller
    ASSERT_EQ(first.wait(60s), 0) << logOf("first");
    EXPECT_NE(logOf("first").find("step settings shown"), std::string::npos);
}

TEST_F(Program, LocalUpdateModeLetsEveryStartRun) {
    // Written before either start, into the folder that both programs get as their working
    // directory.
    test::writeFile(dir_ / "update.xml",
                    "<updateinfos><updateinfo><type>1</type><supporteddevices><device>KS-370</device>"
                    "</supporteddevices><sources><source><uri>file://maps.part1.rar</uri></source></sources>"
                    "</updateinfo></updateinfos>");
    const std::string script = "wait-step settings 60\nsleep 1500\nclose\n";
    ProgramRun first({}, environmentFor("first", script), dir_.path());
    ASSERT_TRUE(waitForLog("first", "step settings shown", 60s)) << logOf("first");
    ProgramRun second({}, environmentFor("second", script), dir_.path());
    EXPECT_EQ(second.wait(90s), 0) << logOf("second");
    EXPECT_EQ(first.wait(60s), 0) << logOf("first");
    for (const char* name : {"first", "second"}) {
        EXPECT_NE(logOf(name).find("step settings ended 1"), std::string::npos) << logOf(name);
    }
}

}  // namespace
}  // namespace vortel
