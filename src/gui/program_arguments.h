// The wizard program's command line, read before the toolkit starts, so that --help and
// --version answer on a terminal without a display.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vortel::gui {

struct ProgramArguments {
    enum class Action {
        run,      // start the wizard (or the tray) with the values below
        help,     // print programUsage() and exit 0
        version,  // print programVersion() and exit 0
        refused,  // print problem and the usage hint on stderr and exit 2
    };
    Action action = Action::run;
    bool minimize = false;
    bool checkNow = false;        // the run begins with the check, not the settings page
    std::string controlFileName;  // "update.xml" unless -x/--xml names another
    std::string problem;          // for refused: one line naming the argument
};

// Reads the arguments after the program name: "--minimize", "--check-now", "-x NAME", "--xml NAME" or
// "--xml=NAME", "-h"/"--help", "--version". Anything else refuses the whole line: a run that
// silently dropped a word the user typed would do something else than asked.
ProgramArguments parseProgramArguments(const std::vector<std::string_view>& words);

// The text --help prints.
std::string programUsage();

// "vortel VERSION", as --version prints it.
std::string programVersion();

}  // namespace vortel::gui
