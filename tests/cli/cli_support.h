// Running vortel-cli as a real process for the discovery subcommands' tests, and the update
// description documents those tests serve or read.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vortel::test {

using Json = nlohmann::ordered_json;

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The word in single quotes for the shell.
std::string quote(const std::string& word);

// Runs vortel-cli with already quoted arguments; env is an optional "NAME=value " prefix.
CliRun runCli(const std::string& arguments, const std::string& env = "");

// The stdout of a run as JSON; a test failure (and null) when it is not JSON.
Json jsonOf(const CliRun& run);

std::vector<std::string> keysOf(const Json& object);

// Lines of a text, without their line breaks.
std::vector<std::string> linesOf(const std::string& text);

// True for a refusal: the exit code 2, nothing on stdout, one "vortel-cli: " line on stderr.
bool isUsageRefusal(const CliRun& run);

// An update description document.
struct Source {
    std::string uri;
    std::uint64_t size = 0;
    std::string sha1;  // 40 hex digits
};
struct Description {
    int type = 0;
    std::string version;
    std::string path;
    std::vector<Source> sources;
    std::string device = "KESTRA-M9";
};
std::string updateDocument(const std::vector<Description>& descriptions,
                           const std::string& root = "updateinfos");

// SHA-1 of a file as sha1sum prints it.
std::string sha1Of(const std::string& path);

// Writes a settings file in folder that points the reachability probe at probeUrl; returns
// folder, for --config-home.
std::string settingsHome(const std::string& folder, const std::string& probeUrl);

}  // namespace vortel::test
