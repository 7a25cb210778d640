// The options of vortel-cli and how they are declared to the command-line parser (CLI11).
//
// Every subcommand takes the shared options, after the subcommand, in any order among its
// arguments, as "--name VALUE" or "--name=VALUE"; "--" ends them; a later value wins over an
// earlier one. Main thread only.
#pragma once

#include <CLI/CLI.hpp>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vortel::cli {

struct Options {
    std::optional<std::string> xml;  // control file
    std::optional<std::string> configHome;
    std::optional<std::string> mainServer;
    std::optional<std::string> alternateServer;
    int programIndex = -1;
    int mapIndex = -1;
    std::optional<std::string> work;   // work folder in place of the usual one
    std::optional<std::string> drive;  // "E:"
    std::optional<std::string> dest;   // download folder
    std::optional<int> timeoutSeconds;
    bool quiet = false;  // no progress or status lines, only errors
    bool json = false;   // the JSON document on a terminal too; a failure, too, ends as one with its error
    std::set<std::string, std::less<>> switches;  // the subcommand's own flags that were given
    std::map<std::string, std::string, std::less<>> values;  // its own valued options given
    std::vector<std::string> arguments;           // everything that is not an option

    bool has(std::string_view flag) const { return switches.contains(flag); }
    // The value of the subcommand's own option name, or nullopt when it was not given.
    std::optional<std::string> value(std::string_view name) const {
        auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
};

// Declares the shared options on app (a subcommand, or the program for its help), each
// written into options when given; --dest is listed in the help only withDest (download's).
void addSharedOptions(CLI::App& app, Options& options, bool withDest);

}  // namespace vortel::cli
