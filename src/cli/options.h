// The options every vortel-cli subcommand shares, and their parser.
//
// Options come after the subcommand, in any order among its arguments, as "--name VALUE" or
// "--name=VALUE"; "--" ends them. Main thread only.
#pragma once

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
    std::set<std::string, std::less<>> switches;  // the subcommand's own flags that were given
    std::vector<std::string> arguments;           // everything that is not an option

    bool has(std::string_view flag) const { return switches.contains(flag); }
};

// Parses the words after the subcommand. switches names the flags (without values) that this
// subcommand accepts besides the shared options, e.g. "--md5". False, with a one-line reason in
// error, for an unknown option, a missing value or a number that does not read.
bool parseOptions(std::span<const std::string_view> words,
                  std::span<const std::string_view> switches, Options& out, std::string& error);

}  // namespace vortel::cli
