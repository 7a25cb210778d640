// vortel-cli: the scriptable front end. Finds the subcommand, parses its options and runs it;
// every failure ends as one line on stderr and an exit code, never as a crash.
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cli/output.h"

namespace vortel::cli {
namespace {

constexpr std::string_view kSharedOptions =
    "Options:\n"
    "  --xml FILE              a control file instead of the update server\n"
    "  --config-home DIR       the folder of the settings file VORTEL.conf\n"
    "  --main-server URL       the update server (else the setting mainServerUrl)\n"
    "  --alternate-server URL  the alternate server (else the setting alternateServerUrl)\n"
    "  --program-index N       the program package to ask for (default -1)\n"
    "  --map-index N           the map package to ask for (default -1)\n"
    "  --drive E:              the device's drive\n"
    "  --work DIR              the work folder (packages, backup, journal)\n"
    "  --dest DIR              where download puts the packages\n"
    "  --timeout S             give up waiting after S seconds\n"
    "  -h, --help              print this help and exit\n"
    "      --version           print the version and exit\n"
    "\n"
    "JSON goes to stdout, progress and errors to stderr.\n"
    "Exit codes: 0 success, 1 the operation failed, 2 bad usage or unreadable input.\n";

void printUsage(std::ostream& out) {
    out << "Usage: vortel-cli COMMAND [OPTIONS]\n"
           "Updates KESTRA navigation devices from a terminal or a script.\n\n"
           "Commands:\n";
    for (const Command& command : commands()) {
        out << "  vortel-cli " << command.synopsis << "\n      " << command.summary << '\n';
    }
    out << '\n' << kSharedOptions;
}

const Command* findCommand(std::string_view name) {
    for (const Command& command : commands()) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

int runCommand(const Command& command, std::span<const std::string_view> words) {
    Options options;
    std::string error;
    if (!parseOptions(words, command.switches, options, error)) return usageError(error);
    if (options.arguments.size() != command.argumentCount) {
        return usageError("usage: vortel-cli " + std::string(command.synopsis));
    }
    return command.run(options);
}

int run(int argc, char** argv) {
    if (argc < 2) return usageError("no command given (vortel-cli --help lists them)");
    std::string_view name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        printUsage(std::cout);
        return kExitSuccess;
    }
    if (name == "--version") {
        std::cout << "vortel-cli " << VORTEL_VERSION << '\n';
        return kExitSuccess;
    }
    const Command* command = findCommand(name);
    if (command == nullptr) return usageError("unknown command " + std::string(name));
    std::vector<std::string_view> words(argv + 2, argv + argc);
    return runCommand(*command, words);
}

}  // namespace
}  // namespace vortel::cli

int main(int argc, char** argv) {
    try {
        return vortel::cli::run(argc, argv);
    } catch (const std::exception& e) {
        return vortel::cli::operationFailed(std::string("internal error: ") + e.what());
    }
}
