// The subcommands of vortel-cli. Each lives in its own file (<name>_command.cpp) and is listed
// once in the table of commands.cpp; main finds it by name, parses the shared options with the
// command's own switches, checks the number of arguments and runs it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "cli/options.h"

namespace vortel::cli {

struct Command {
    std::string_view name;
    std::string_view synopsis;                   // the usage line after "vortel-cli "
    std::string_view summary;                    // what it does, for --help
    std::span<const std::string_view> switches;  // flags of its own, e.g. "--md5"
    std::size_t argumentCount;                   // words besides the options
    // Prints its JSON on success; returns an exit code of output.h.
    int (*run)(const Options& options);
};

// Every subcommand, in the order the usage text lists them.
std::span<const Command> commands();

int runParse(const Options& options);
int runHash(const Options& options);
int runCheck(const Options& options);
int runDetect(const Options& options);
int runVersions(const Options& options);
int runDownload(const Options& options);
int runUpdate(const Options& options);
int runEject(const Options& options);

}  // namespace vortel::cli
