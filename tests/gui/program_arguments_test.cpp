/*
 * Checks command-line handling at two levels: the parser called directly, and the real program
 * started through a shell. A table of word lists goes through parseProgramArguments, and each
 * result is compared with the expected action and, for a run, its options. The second test needs
 * no display, because help, version and a refusal must print their answer and exit before any
 * window is needed.
 */
#include "gui/program_arguments.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace vortel::gui {
namespace {

using Action = ProgramArguments::Action;

// Fields are filled by position, so a new one belongs at the end with a default, as checkNow has;
// otherwise the existing rows shift.
struct ArgumentsCase {
    std::vector<std::string_view> words;
    Action action;
    bool minimize;
    const char* controlFile;  // for run
    bool checkNow = false;
};

TEST(ProgramArguments, ReadsTheLineOrRefusesItWhole) {
    const ArgumentsCase cases[] = {
        {{}, Action::run, false, "update.xml"},
        {{"--minimize"}, Action::run, true, "update.xml"},
        {{"-x", "local.xml", "--minimize"}, Action::run, true, "local.xml"},
        {{"--xml", "local.xml"}, Action::run, false, "local.xml"},
        {{"--xml=local.xml"}, Action::run, false, "local.xml"},
        // The launcher's "Check for updates now".
        {{"--check-now"}, Action::run, false, "update.xml", true},
        {{"--minimize", "--help"}, Action::help, true, ""},
        {{"-h"}, Action::help, false, ""},
        {{"--version", "--bogus"}, Action::version, false, ""},
        // A word the program does not know is not dropped with the ones after it.
        {{"--bogus", "--minimize"}, Action::refused, false, ""},
        {{"--minimize", "extra"}, Action::refused, true, ""},
        {{"--xml"}, Action::refused, false, ""},
        {{"--xml="}, Action::refused, false, ""},
    };
    for (const ArgumentsCase& c : cases) {
        // The joined words name the failing row in the test output; the row without words gives an
        // empty line.
        std::string line;
        for (std::string_view word : c.words) line += std::string(word) + " ";
        SCOPED_TRACE(line);
        ProgramArguments arguments = parseProgramArguments(c.words);
        EXPECT_EQ(arguments.action, c.action);
        if (c.action == Action::refused) {
            EXPECT_FALSE(arguments.problem.empty());
            continue;
        }
        // Options matter only for a run, so the minimize and controlFile values of help and
        // version rows are not compared.
        if (c.action != Action::run) continue;
        EXPECT_EQ(arguments.minimize, c.minimize);
        EXPECT_EQ(arguments.checkNow, c.checkNow);
        EXPECT_EQ(arguments.controlFileName, c.controlFile);
    }
}

// exitCode stays -1 when the shell cannot be started or ends by a signal.
struct ProgramAnswer {
    int exitCode = -1;
    std::string out;
};

// The real program with no display at all: what it prints and how it exits.
ProgramAnswer runWithoutDisplay(const std::string& arguments) {
    ProgramAnswer answer;
    // The quotes keep a program path with spaces in one piece, while arguments are left for the
    // shell to split. Error output joins the same pipe, so refusals are captured too.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY '" VORTEL_PROGRAM "' " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return answer;
    char buffer[512];
    // Reads until the pipe closes; the buffer has no terminating zero, so the length n is passed
    // along.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) answer.out.append(buffer, n);
    // pclose waits for the shell and returns a wait status, not the exit code: on Linux, exit 2
    // arrives as 512 and WEXITSTATUS turns it back into 2.
    int status = ::pclose(pipe);
    if (WIFEXITED(status)) answer.exitCode = WEXITSTATUS(status);
    return answer;
}

TEST(ProgramArguments, HelpAndVersionAnswerOnATerminalWithoutADisplay) {
    ProgramAnswer help = runWithoutDisplay("--help");
    EXPECT_EQ(help.exitCode, 0);
    // Searching backwards from position 0 can match only at the very start, so nothing may be
    // printed before the usage line.
    EXPECT_EQ(help.out.rfind("Usage: vortel ", 0), 0u) << help.out;

    ProgramAnswer version = runWithoutDisplay("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, programVersion() + "\n");

    // One letter away from a real option, yet it must be refused by name, not taken as --minimize.
    ProgramAnswer refused = runWithoutDisplay("--minimise");
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.out.find("unknown argument --minimise"), std::string::npos) << refused.out;
}

}  // namespace
}  // namespace vortel::gui
