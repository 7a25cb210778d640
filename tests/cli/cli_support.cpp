/*
 * Runs the command-line program for tests in three ways: in the background with its output in
 * files, through the shell to its end, or on a pseudo-terminal. Each way ends in a CliRun, which
 * the text helpers then read as JSON, as lines or as a terminal's screen. The background form
 * keeps its state in a pid and an end flag, and collects the child in one place so that its status
 * is taken only once. The rest builds the XML documents and the settings file that such runs read.
 */
#include "cli_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include "discovery/digest.h"

// POSIX leaves it to the program to declare this.
extern char** environ;

namespace vortel::test {
namespace {

namespace fs = std::filesystem;

// An inherited entry is dropped when a given one has the same name, since with two entries it
// would be unclear which counts. The "=" is part of the comparison, so "LANG=" does not replace
// "LANGUAGE=".
std::vector<std::string> withVariables(const std::vector<std::string>& variables) {
    std::vector<std::string> environment = variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        const bool replaced = std::any_of(variables.begin(), variables.end(), [&](const std::string& v) {
            return text.substr(0, text.find('=') + 1) == v.substr(0, v.find('=') + 1);
        });
        if (!replaced) environment.emplace_back(text);
    }
    return environment;
}

// The pointers lead into the strings of words, which must outlive the list and stay unchanged. The
// closing null is how the called program finds the end.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> list;
    for (std::string& word : words) list.push_back(word.data());
    list.push_back(nullptr);
    return list;
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& variables) {
    std::vector<std::string> words = {cliPath()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = withVariables(variables);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (output_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (output_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The two pointer lists are temporaries that live until this full expression ends, which is
    // long enough for the call. After a failure the pid is not to be relied on, so it is set to
    // -1, the mark for "no process".
    if (::posix_spawn(&pid_, words[0].c_str(), &actions, nullptr, pointers(words).data(),
                      pointers(environment).data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

CliProcess::~CliProcess() {
    // Once the run has been collected the pid is -1, so a number the system may have given to
    // another process is not killed.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::string CliProcess::err() const { return readFile(output_ / "err"); }

bool CliProcess::waitFor(const std::string& fragment, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (err().find(fragment) != std::string::npos) return true;
        // The run may have written its last text between the read above and its end, so the file
        // is read once more before giving up.
        if (reaped(WNOHANG)) return err().find(fragment) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool CliProcess::waitForEnd(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The state is tested before the clock, so a run that has already ended counts even with a
    // limit of zero.
    while (!reaped(WNOHANG)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The check on pid_ matters: kill with -1 would signal every process the user may signal.
bool CliProcess::sendSignal(int signal) { return pid_ > 0 && ::kill(pid_, signal) == 0; }

CliRun CliProcess::finish(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reaped(WNOHANG) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    CliRun run;
    if (!ended_) {
        ADD_FAILURE() << "vortel-cli still ran after " << limit.count() << " s";
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        // Blocks until the killed run is collected, so the files read below are no longer being
        // written by it. The exit code stays -1 and the signal 0.
        reaped(0);
    } else if (WIFEXITED(status_)) {
        run.exitCode = WEXITSTATUS(status_);
    } else if (WIFSIGNALED(status_)) {
        run.signal = WTERMSIG(status_);
    }
    run.out = readFile(output_ / "out");
    run.err = err();
    return run;
}

// The one place that collects the run while a test is using it. WNOHANG asks without waiting, 0
// waits. After success the status is kept and later calls return true at once, so the waiting
// methods can be called in any order.
bool CliProcess::reaped(int options) {
    if (ended_) return true;
    // With WNOHANG, waitpid returns 0 while the run goes on, so only the pid itself means that it
    // ended.
    if (pid_ <= 0 || ::waitpid(pid_, &status_, options) != pid_) return false;
    ended_ = true;
    pid_ = -1;
    return true;
}

std::string digestText(const std::string& content) {
    discovery::PackageDigest digest;
    discovery::computeDigest(discovery::DigestAlgorithm::sha1, content.data(), content.size(), digest);
    return std::to_string(content.size()) + " bytes, SHA-1 " + digest.hex();
}

Tree treeDigests(const std::string& root) {
    Tree tree;
    std::error_code ec;
    // A root that cannot be opened gives an empty tree, as the error code takes the place of an
    // exception.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Names are relative to root, so that trees in different places can be compared.
        const std::string name = it->path().lexically_relative(root).string();
        tree[name] = it->is_directory() ? "<dir>" : digestText(readFile(it->path()));
    }
    return tree;
}

std::string quote(const std::string& word) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

CliRun runCli(const std::string& arguments, const std::string& env) {
    TempDir dir;
    CliRun run;
    // env stands unquoted in front, where the shell takes it as assignments for this one command.
    run.exitCode =
        runCommand(env + quote(cliPath()) + " " + arguments + " 2>" + quote(dir / "err"), &run.out);
    run.err = readFile(dir / "err");
    return run;
}

CliRun runCliOnTerminal(const std::string& arguments, const std::string& env, Terminal terminalSize) {
    TempDir dir;
    CliRun run;
    const std::string command =
        env + quote(cliPath()) + " " + arguments + (terminalSize.stdoutToo ? std::string() : " >" + quote(dir / "out"));
    termios settings{};
    settings.c_cflag = CS8 | CREAD;  // output passes unchanged: "\n" stays "\n"
    winsize size{};
    size.ws_row = 50;
    size.ws_col = terminalSize.columns;
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, &settings, &size);
    // The command was built before the fork, so the child has only to start the shell. If that
    // fails, _exit leaves without running the test program's own exit handlers.
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    char buffer[4096];
    // On Linux, reading fails with EIO once the other side is closed, so any error but an
    // interrupted call means the end. Reading comes before waitpid because a child facing a full
    // terminal buffer would otherwise block for good.
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);) {
        if (n > 0) run.err.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (!terminalSize.stdoutToo) run.out = readFile(dir / "out");
    return run;
}

std::vector<std::string> screenLines(const std::string& text, std::size_t columns) {
    // There is at least one line from the start, so back() is valid. The column never passes the
    // line's length, which lets a byte at the end simply be appended.
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string& line = lines.back();
        // Cuts the line at the column, so "abc\rX" shows "Xbc" but with the erase after it just
        // "X". The loop's own step skips the third byte.
        if (text.compare(i, 3, "\x1b[K") == 0) {
            line.resize(std::min(line.size(), column));
            i += 2;
        } else if (text[i] == '\r') {
            column = 0;
        } else if (text[i] == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            // The wrap waits for the next character: with 3 columns, "abc" stays one line and a
            // following "d" starts the second, already at column 1.
            if (columns > 0 && column >= columns) {
                lines.emplace_back(1, text[i]);
                column = 1;
                continue;
            }
            if (column < line.size()) {
                line[column] = text[i];
            } else {
                line += text[i];
            }
            ++column;
        }
    }
    // A final line break leaves one empty line behind, which is not shown; empty text gives no
    // lines.
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

Json jsonOf(const CliRun& run) {
    // With exceptions off, bad input gives a discarded value, which is reported here with both
    // streams.
    Json json = Json::parse(run.out, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << "not JSON: " << run.out << "\nstderr: " << run.err;
    return json.is_discarded() ? Json() : json;
}

std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool isUsageRefusal(const CliRun& run) {
    return run.exitCode == 2 && run.out.empty() && run.err.starts_with("vortel-cli: ") &&
           std::count(run.err.begin(), run.err.end(), '\n') == 1;
}

namespace {

// Values go in as they are, without escaping, so they must hold no "<" or "&".
std::string sourceElement(const Source& source) {
    std::ostringstream xml;
    xml << "<source><uri>" << source.uri << "</uri><size>" << source.size
        << "</size><hash><type>sha1</type><value>" << source.sha1 << "</value></hash></source>";
    return xml.str();
}

std::string descriptionElement(const Description& d) {
    std::ostringstream xml;
    xml << "<updateinfo><type>" << d.type << "</type><version>" << d.version << "</version><path>"
        << d.path << "</path>";
    if (!d.description.empty()) xml << "<description>" << d.description << "</description>";
    if (!d.releasenote.empty()) xml << "<releasenote>" << d.releasenote << "</releasenote>";
    xml << "<supporteddevices><device>" << d.device
        << "</device></supporteddevices><sources>";
    for (const Source& source : d.sources) xml << sourceElement(source);
    xml << "</sources></updateinfo>\n";
    return xml.str();
}

}  // namespace

// The root can be changed so that a test can serve a document with the wrong one.
std::string updateDocument(const std::vector<Description>& descriptions, const std::string& root) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">\n";
    for (const Description& d : descriptions) xml += descriptionElement(d);
    return xml + "</" + root + ">\n";
}

std::string sha1Of(const std::string& path) {
    std::string output;
    EXPECT_EQ(runCommand("sha1sum " + quote(path), &output), 0);
    // sha1sum prints the digest, then spaces and the file name.
    return output.substr(0, output.find(' '));
}

std::string settingsHome(const std::string& folder, const std::string& probeUrl) {
    writeFile(folder + "/VORTEL.conf", "reachabilityProbeUrl=" + probeUrl + "\n");
    return folder;
}

}  // namespace vortel::test
