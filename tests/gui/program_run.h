// The real program started under its own Xvfb display, driven by an automation script and
// watched through its automation log. VORTEL_PROGRAM in the environment names another program
// file to start (a wrapper that runs it under a debugger, say).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vortel::test {

class ProgramRun {
public:
    // environment: "NAME=value" entries added to the test's own; folder: the working folder.
    ProgramRun(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
               const std::string& folder);
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;
    // A program still running is ended.
    ~ProgramRun();

    // The exit code, or -1 when the program still runs after limit.
    int wait(std::chrono::seconds limit);

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// The automation files of one instance inside a test folder: NAME.script and NAME.log.
class ProgramScript {
public:
    ProgramScript(std::string folder, std::string name, const std::string& script);
    // VORTEL_AUTOMATION_LOG and VORTEL_AUTOMATION_SCRIPT for this instance.
    std::vector<std::string> environment() const;
    std::string log() const;
    bool waitForLog(const std::string& line, std::chrono::seconds limit) const;

private:
    std::string folder_, name_;
};

}  // namespace vortel::test
