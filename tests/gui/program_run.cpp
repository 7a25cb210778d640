/*
 * Runs the program under a virtual X server and steers it by script. ProgramScript writes the
 * script and names it and the log in environment strings, which ProgramRun takes to its child
 * process; the test then polls the log or the exit.
 */
#include "program_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "test_support.h"

namespace vortel::test {

using namespace std::chrono_literals;

ProgramRun::ProgramRun(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                       const std::string& folder) {
    pid_ = fork();
    if (pid_ != 0) return;
    setpgid(0, 0);  // its own group, so that ending it ends Xvfb too
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(120);
    // putenv keeps the pointer, so the strings must last until execvp. Set before getenv, they can
    // also name the program.
    for (const std::string& assignment : environment) putenv(const_cast<char*>(assignment.c_str()));
    // VORTEL_PROGRAM in the environment runs another build, or the program under a debugger.
    const char* program = std::getenv("VORTEL_PROGRAM");
    std::vector<const char*> argv = {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24",
                                     program != nullptr && *program != '\0' ? program : VORTEL_PROGRAM};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    execvp("xvfb-run", const_cast<char* const*>(argv.data()));
    _exit(127);
}

ProgramRun::~ProgramRun() {
    // A child already collected by wait must not be signalled, as its number may be in use again.
    if (pid_ <= 0 || exited_) return;
    kill(-pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

// Returns -1 if the limit passes first. A signal gives 128 plus its number: SIGKILL, 9, gives 137.
int ProgramRun::wait(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(50ms);
    }
    return -1;
}

ProgramScript::ProgramScript(std::string folder, std::string name, const std::string& script)
    : folder_(std::move(folder)), name_(std::move(name)) {
    writeFile(folder_ + "/" + name_ + ".script", script);
}

std::vector<std::string> ProgramScript::environment() const {
    return {"VORTEL_AUTOMATION_LOG=" + folder_ + "/" + name_ + ".log",
            "VORTEL_AUTOMATION_SCRIPT=" + folder_ + "/" + name_ + ".script"};
}

std::string ProgramScript::log() const { return readFile(folder_ + "/" + name_ + ".log"); }

bool ProgramScript::waitForLog(const std::string& line, std::chrono::seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // Finds the text anywhere in the log, so an earlier occurrence counts too.
        if (log().find(line) != std::string::npos) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

}  // namespace vortel::test
