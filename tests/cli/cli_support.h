// Running vortel-cli as a real process for the discovery subcommands' tests, and the update
// description documents those tests serve or read.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.h"

namespace vortel::test {

using Json = nlohmann::ordered_json;

struct CliRun {
    int exitCode = -1;  // -1 unless it exited
    std::string out;
    std::string err;
    int signal = 0;  // the signal that ended it, 0 when it exited
};

// vortel-cli running in the background with variables added to (or replacing names in) the
// environment, its stdout and stderr in files, so that a test can watch what it reports while
// it works. A run still going at the end is killed.
class CliProcess {
public:
    CliProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& variables);
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;
    ~CliProcess();

    bool started() const { return pid_ > 0 || ended_; }
    std::string err() const;

    // Waits until stderr holds fragment; false when the run ends or the limit passes first.
    bool waitFor(const std::string& fragment, std::chrono::seconds limit);

    // Waits until the run ends; false when the limit passes first.
    bool waitForEnd(std::chrono::seconds limit);

    // Sends a signal to the run (Ctrl+C is SIGINT); false when it has ended.
    bool sendSignal(int signal);
    // Waits for the end, killing the run at the limit (a test failure), and collects the output.
    CliRun finish(std::chrono::seconds limit);

private:
    bool reaped(int options);

    TempDir output_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

// Every folder and file below root, a folder as "<dir>" and a file as its size and SHA-1: equal
// trees are byte-identical, and a difference reads as a path rather than as pages of bytes.
using Tree = std::map<std::string, std::string>;
Tree treeDigests(const std::string& root);

// The text a file of these bytes has in a Tree.
std::string digestText(const std::string& content);

// The word in single quotes for the shell.
std::string quote(const std::string& word);

// Runs vortel-cli with already quoted arguments; env is an optional "NAME=value " prefix.
CliRun runCli(const std::string& arguments, const std::string& env = "");

// The pseudo-terminal of runCliOnTerminal: its width, and whether stdout goes there too (as
// when a person runs the command) rather than to a file.
struct Terminal {
    unsigned short columns = 200;
    bool stdoutToo = false;
};

// As runCli, with stderr on a pseudo-terminal (as in a terminal window); err is what the
// terminal received, byte for byte (no line-break translation), and with stdoutToo also what
// stdout wrote there (out stays empty).
CliRun runCliOnTerminal(const std::string& arguments, const std::string& env = "", Terminal terminal = {});

// The lines a terminal shows after receiving text: a carriage return goes back to the line's
// start, later text overwrites what is there, and "ESC [ K" erases to the line's end. With
// columns, a character written past the last column starts a new line, as a terminal wraps
// (a column is a byte: for English text).
std::vector<std::string> screenLines(const std::string& text, std::size_t columns = 0);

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
    std::string description = "";  // left out when empty, as the release note
    std::string releasenote = "";
};
std::string updateDocument(const std::vector<Description>& descriptions,
                           const std::string& root = "updateinfos");

// SHA-1 of a file as sha1sum prints it.
std::string sha1Of(const std::string& path);

// Writes a settings file in folder that points the reachability probe at probeUrl; returns
// folder, for --config-home.
std::string settingsHome(const std::string& folder, const std::string& probeUrl);

}  // namespace vortel::test
