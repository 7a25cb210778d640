// vortel-cli: the scriptable front end. Declares the subcommands and their options to the
// parser, parses the command line and runs the command named; every failure ends as one line
// on stderr and an exit code, never as a crash.
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/catalogs.h"
#include "cli/command.h"
#include "cli/output.h"
#include "discovery/server_settings.h"
#include "trust/ed25519_key.h"

namespace vortel::cli {
namespace {

constexpr const char* kExitCodes =
    "Exit codes: 0 success; 1 the operation failed (its result code is in the JSON);\n"
    "2 bad usage or unreadable input; 130 interrupted by Ctrl+C (download, update).\n"
    "JSON goes to stdout (to a terminal only with --json: a person there reads a few lines\n"
    "instead), progress and errors to stderr.\n";

// The version, and whether update lists must be signed: which keys are trusted.
std::string versionText() {
    return "vortel-cli " VORTEL_VERSION "\n" +
           trust::describeTrustedKeys(trust::parseTrustedKeys(discovery::loadServerSettings().trustedKeys));
}

std::string commandList() {
    std::string list = "Commands:\n";
    for (const Command& command : commands()) {
        list += "  vortel-cli " + std::string(command.synopsis) + "\n      " + std::string(command.summary) + '\n';
    }
    return list + "\n'vortel-cli COMMAND --help' tells more about a command.\n\n" + kExitCodes;
}

// The words the parser fills for one subcommand besides the shared options.
struct Given {
    std::string argument;
    std::vector<std::pair<std::string_view, bool>> flags;
    std::vector<std::pair<std::string_view, std::optional<std::string>>> values;
};

CLI::App* declare(CLI::App& program, const Command& command, Options& options, Given& given) {
    CLI::App* app = program.add_subcommand(std::string(command.name), std::string(command.summary));
    app->set_help_flag("-h,--help", "print this help and exit");
    app->group("");  // the program's own help lists the commands with their synopsis instead
    app->footer(std::string(command.details) + "\n\n" + kExitCodes);
    addSharedOptions(*app, options, command.name == "download");
    given.flags.reserve(command.flags.size());
    for (const Flag& flag : command.flags) {
        given.flags.emplace_back(flag.name, false);
        app->add_flag(std::string(flag.name), given.flags.back().second, std::string(flag.help));
    }
    given.values.reserve(command.valueOptions.size());
    for (const Flag& option : command.valueOptions) {
        given.values.emplace_back(option.name, std::nullopt);
        app->add_option(std::string(option.name), given.values.back().second, std::string(option.help))
            ->type_name(std::string(option.typeName))
            ->required();
    }
    if (!command.argument.empty()) {
        app->add_option(std::string(command.argument), given.argument,
                        "the file to read: a path on the computer, or on the device as E:/Navi/...")
            ->type_name("")
            ->required();
    }
    return app;
}

bool isCommand(std::string_view word) {
    for (const Command& command : commands()) {
        if (command.name == word) return true;
    }
    return false;
}

// Whether --json is among the options, for a failure before or while they are parsed.
bool asksForJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--") return false;
        if (word == "--json") return true;
    }
    return false;
}

// "help" as a command word, as before the parser knew --help.
bool asksForHelp(int argc, char** argv) { return argc == 2 && std::string_view(argv[1]) == "help"; }

int parseAndRun(int argc, char** argv, Reply& reply) {
    CLI::App program("Updates KESTRA navigation devices from a terminal or a script.", "vortel-cli");
    program.set_help_flag("-h,--help", "print this help and exit");
    program.set_version_flag("--version", versionText, "print the version and the trusted keys, and exit");
    program.require_subcommand(1);
    program.footer(commandList());
    Options options;
    addSharedOptions(program, options, false);

    std::vector<Given> given(commands().size());
    std::vector<CLI::App*> apps;
    for (std::size_t i = 0; i < commands().size(); ++i) {
        apps.push_back(declare(program, commands()[i], options, given[i]));
    }
    if (asksForHelp(argc, argv)) {
        std::cout << program.help();
        return kExitSuccess;
    }
    if (argc < 2) return reply.usageError("no command given (vortel-cli --help lists them)");
    const std::string_view first = argv[1];
    if (!first.starts_with('-') && !isCommand(first)) {
        return reply.usageError("unknown command " + std::string(first));
    }
    try {
        program.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return program.exit(error);  // --help, --version
        return reply.usageError(error.what());
    }
    for (std::size_t i = 0; i < commands().size(); ++i) {
        if (!apps[i]->parsed()) continue;
        if (!commands()[i].argument.empty()) options.arguments.push_back(given[i].argument);
        for (const auto& [name, set] : given[i].flags) {
            if (set) options.switches.emplace(name);
        }
        for (const auto& [name, value] : given[i].values) {
            if (value) options.values.emplace(name, *value);
        }
        reply.setJsonOnFailure(options.json);
        reply.setAnswerInJson(answersInJson(options.json));
        reply.setSummaryShown(closesWithSummary(options.quiet));
        return commands()[i].run(options, reply);
    }
    return reply.usageError("no command given (vortel-cli --help lists them)");
}

}  // namespace
}  // namespace vortel::cli

int main(int argc, char** argv) {
    vortel::cli::speakTheSystemsLanguage();
    vortel::cli::Reply reply(vortel::cli::asksForJson(argc, argv));
    try {
        return reply.finish(vortel::cli::parseAndRun(argc, argv, reply));
    } catch (const std::exception& e) {
        return reply.finish(reply.operationFailed(std::string("internal error: ") + e.what()));
    }
}
