/*
 * Turns the command line's words into one ProgramArguments value in a single pass from left to
 * right, and supplies the texts that answer help and version requests. The first word that settles
 * the outcome ends the pass: a help or version request returns at once, and an unknown word
 * returns a refusal. The words before it have been checked by then, the words after it are not
 * looked at.
 */
#include "gui/program_arguments.h"

#include "discovery/wizard_state.h"

namespace vortel::gui {
namespace {

// Starts from a fresh value, so flags and a file name read before the bad word do not reach the
// caller.
ProgramArguments refuse(std::string problem) {
    ProgramArguments arguments;
    arguments.action = ProgramArguments::Action::refused;
    arguments.problem = std::move(problem);
    return arguments;
}

}  // namespace

ProgramArguments parseProgramArguments(const std::vector<std::string_view>& words) {
    ProgramArguments arguments;
    // Stands unless an -x or --xml replaces it; with several of them the last one wins.
    arguments.controlFileName = discovery::kDefaultControlFileName;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (word == "-h" || word == "--help") {
            arguments.action = ProgramArguments::Action::help;
            return arguments;
        }
        if (word == "--version") {
            arguments.action = ProgramArguments::Action::version;
            return arguments;
        }
        if (word == "--minimize") {
            arguments.minimize = true;
        } else if (word == "--check-now") {
            arguments.checkNow = true;
        } else if (word == "-x" || word == "--xml") {
            // With "-x" as the only word, i + 1 is 1 and equals the size, so the line is refused
            // before words[++i] could read past the end.
            if (i + 1 == words.size()) return refuse(std::string(word) + " needs a file name");
            // The increment consumes the name, so the loop does not read it as an argument of its
            // own. It is taken as it stands, even when it begins with a dash.
            arguments.controlFileName = words[++i];
        } else if (word.starts_with("--xml=")) {
            // The prefix is 6 characters long: "--xml=a.xml" gives "a.xml", and a bare "--xml="
            // gives an empty name.
            arguments.controlFileName = word.substr(6);
        } else {
            return refuse("unknown argument " + std::string(word));
        }
    }
    // Catches both "--xml=" and an empty word after -x, which the loop lets through.
    if (arguments.controlFileName.empty()) return refuse("the control file name is empty");
    return arguments;
}

std::string programUsage() {
    return "Usage: vortel [--minimize | --check-now] [-x FILE | --xml FILE]\n"
           "The update wizard for KESTRA navigation devices: it checks the update server, finds the\n"
           "device, downloads and installs new program and map versions, and keeps the user's files.\n"
           "\n"
           "  --minimize       start in the background and check for newer maps every hour\n"
           "  --check-now      open the wizard with the check for updates, the settings one\n"
           "                   click away on its summary\n"
           "  -x, --xml FILE   the control file (default update.xml), looked up in the current\n"
           "                   folder, then beside the program; \"file://\" sources in it make a\n"
           "                   local update from the packages beside it\n"
           "  -h, --help       print this help and exit\n"
           "      --version    print the version and exit\n"
           "\n"
           "A second start by the same user wakes the running one. Settings are kept in\n"
           "~/.config/Corvane/VORTEL.conf. vortel-cli runs the same update without the wizard.\n";
}

std::string programVersion() { return std::string("vortel ") + VORTEL_VERSION; }

}  // namespace vortel::gui
