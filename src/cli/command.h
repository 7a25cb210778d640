// The subcommands of vortel-cli. Each lives in its own file (<name>_command.cpp) and is listed
// once in the table of commands.cpp; main declares each to the parser with the shared options,
// its own flags and its argument, and runs the one that was named.
#pragma once

#include <span>
#include <string_view>

#include "cli/options.h"
#include "cli/output.h"

namespace vortel::cli {

// A flag a subcommand takes besides the shared options, e.g. "--md5"; for a valued option
// ("--key FILE") typeName names its value.
struct Flag {
    std::string_view name;
    std::string_view help;
    std::string_view typeName = {};
};

struct Command {
    std::string_view name;
    std::string_view synopsis;  // the usage line after "vortel-cli "
    std::string_view summary;   // what it does, one line for the list of commands
    std::string_view details;   // what its own --help adds: what it prints and its result codes
    std::span<const Flag> flags;
    std::string_view argument;  // the name of its one argument ("FILE"), or empty for none
    // Hands its JSON document to the reply, reports failures through it; returns an exit
    // code of output.h.
    int (*run)(const Options& options, Reply& reply);
    // Options with a value that only this subcommand takes; a required one must be given.
    std::span<const Flag> valueOptions = {};
};

// Every subcommand, in the order the usage text lists them.
std::span<const Command> commands();

int runParse(const Options& options, Reply& reply);
int runHash(const Options& options, Reply& reply);
int runCheck(const Options& options, Reply& reply);
int runDetect(const Options& options, Reply& reply);
int runVersions(const Options& options, Reply& reply);
int runDownload(const Options& options, Reply& reply);
int runUpdate(const Options& options, Reply& reply);
int runEject(const Options& options, Reply& reply);
int runSign(const Options& options, Reply& reply);
int runVerify(const Options& options, Reply& reply);

}  // namespace vortel::cli
