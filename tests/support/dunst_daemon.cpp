/*
 * Starts dunst with a configuration of its own in a temporary folder and talks to it through
 * dunstctl. A rule makes dunst run a script that appends each notice to a log, which is read back
 * on request. The constructor waits until dunstctl gets an answer, and the destructor stops the
 * process before the folder goes away.
 */
#include "dunst_daemon.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

extern char** environ;

namespace vortel::test {

using namespace std::chrono_literals;

DunstDaemon::DunstDaemon(const std::string& display) : display_(display) {
    const std::string log = work_ / "shown.log";
    const std::string script = work_ / "log.sh";
    // Created empty so that the log can be read before the first notice arrives.
    writeFile(log, "");
    // dunst runs a rule's script for each notice with its texts in the environment.
    writeFile(script, "#!/bin/sh\nprintf '%s|%s\\n' \"$DUNST_SUMMARY\" \"$DUNST_BODY\" >> '" + log + "'\n");
    ::chmod(script.c_str(), 0700);
    writeFile(work_ / "dunstrc", "[global]\n    timeout = 0\n[everything]\n    summary = \"*\"\n    script = " +
                                     script + "\n");
    const std::string config = work_ / "dunstrc";
    std::vector<std::string> variables;
    std::istringstream words(display_);
    // Splits at white space, so a value must not contain any. The vector is filled completely
    // before pointers into its strings are taken below, as growing it could move them.
    for (std::string word; words >> word;) variables.push_back(word);
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view own(*entry);
        // The inherited display variables are dropped, since with duplicates getenv usually finds
        // the first and dunst would open the wrong display.
        if (!own.starts_with("DISPLAY=") && !own.starts_with("XAUTHORITY=")) environment.push_back(*entry);
    }
    for (std::string& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    char* argv[] = {const_cast<char*>("/usr/bin/dunst"), const_cast<char*>("-config"),
                    const_cast<char*>(config.c_str()), nullptr};
    // -1 marks that no process runs, which the wait loop and the destructor both test.
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environment.data()) != 0) pid_ = -1;
    // Up to 100 tries with 100 ms between them, about ten seconds plus the time dunstctl itself
    // takes.
    for (int i = 0; i < 100 && pid_ > 0 && !ready_; ++i) {
        ready_ = displayed() >= 0;
        if (!ready_) std::this_thread::sleep_for(100ms);
    }
}

DunstDaemon::~DunstDaemon() {
    // kill with 0 or -1 would signal a whole group or every process it may reach.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

bool DunstDaemon::dunstctl(const std::string& arguments, std::string* output) const {
    std::string out;
    const int code = runCommand("env " + display_ + " dunstctl " + arguments + " 2>/dev/null", &out);
    if (output != nullptr) *output = out;
    return code == 0;
}

std::string DunstDaemon::shown() const { return readFile(work_ / "shown.log"); }

int DunstDaemon::displayed() const {
    std::string out;
    if (!dunstctl("count displayed", &out)) return -1;
    try {
        return std::stoi(out);
    } catch (...) {
        return -1;
    }
}

bool DunstDaemon::pressFirstAction() const { return dunstctl("action 0"); }

}  // namespace vortel::test
