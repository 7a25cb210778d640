/*
 * Reads and writes settings as lines of text, without keeping any of them in memory between calls.
 * A read parses the user file and then, if the key is not there, the machine file. A write loads
 * all lines of the user file, changes those of its key and hands the whole text to
 * writeFileAtomically. Writers in this process hold one mutex from the load to the replacement, so
 * that one does not undo another's change.
 */
#include "platform/settings_store.h"

#include <cerrno>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/atomic_file.h"

namespace vortel::platform {
namespace {

// One line of the file as it was read, with the key it sets (empty for a comment, a section
// header or any other line that sets nothing). Lines are written back as they came.
struct Line {
    std::string text;  // without its line break
    std::string key, value;
};

Line parseLine(std::string text) {
    std::string body = text;
    // Only the parsed copy loses the '\r' of a CRLF file; text keeps it, so an untouched line is
    // written back with its old ending.
    if (!body.empty() && body.back() == '\r') body.pop_back();
    size_t eq = body.find('=');
    if (eq == std::string::npos || eq == 0 || body[0] == '#' || body[0] == ';' || body[0] == '[') {
        return {std::move(text), {}, {}};
    }
    // Splits at the first '=' and trims nothing: "a=b=c" gives key "a" and value "b=c".
    return {std::move(text), body.substr(0, eq), body.substr(eq + 1)};
}

// Every line of file; false when the file is there but cannot be read whole (a write would
// then lose what it holds).
bool readLines(const std::string& file, std::vector<Line>& lines) {
    lines.clear();
    std::ifstream in(file, std::ios::binary);
    // A file that does not exist counts as read with no lines, which lets the first write create
    // it.
    if (!in) return errno == ENOENT;
    std::string text;
    while (std::getline(in, text)) lines.push_back(parseLine(std::move(text)));
    return in.eof() && !in.bad();
}

std::vector<Line> readLines(const std::string& file) {
    std::vector<Line> lines;
    readLines(file, lines);
    return lines;
}

std::optional<std::string> lookup(const std::string& file, const std::string& key) {
    std::optional<std::string> found;
    for (Line& line : readLines(file)) {
        if (!line.key.empty() && line.key == key) found = std::move(line.value);  // the last one wins
    }
    return found;
}

// Refuses what parseLine would not read back as the same pair: a key "#a" would return as a
// comment, and "a=b" would be cut to "a".
bool fitsTheFormat(const std::string& key, const std::string& value) {
    auto breaksLine = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
    return !key.empty() && key.find('=') == std::string::npos && !breaksLine(key) && !breaksLine(value) &&
           key[0] != '#' && key[0] != ';' && key[0] != '[';
}

// Settings are kept whole through a power cut: the file is either the old one or the new one.
bool replaceUserFile(const std::vector<Line>& lines) {
    const std::filesystem::path file = userSettingsFile();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::string content;
    for (const Line& line : lines) content += line.text + '\n';
    return writeFileAtomically(file.string(), content, 0666);
}

std::mutex& writeMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::string userSettingsFile() {
    if (const char* home = std::getenv("VORTEL_CONFIG_HOME"); home != nullptr && *home != '\0') {
        return std::string(home) + "/VORTEL.conf";
    }
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::string(home) + "/.config";
    } else {
        base = "/tmp";
    }
    return base + "/Corvane/VORTEL.conf";
}

std::string machineSettingsFile() { return "/etc/xdg/Corvane/VORTEL.conf"; }

std::optional<std::string> readSetting(const std::string& key) {
    // An empty value in the user file is still a value and hides the machine file's.
    if (auto value = lookup(userSettingsFile(), key)) return value;
    return lookup(machineSettingsFile(), key);
}

std::optional<std::int64_t> readIntegerSetting(const std::string& key) {
    std::optional<std::string> text = readSetting(key);
    if (!text || text->empty()) return std::nullopt;
    // from_chars accepts a leading '-' but not a '+', so the plus is stepped over here.
    const char* begin = text->data() + (text->front() == '+' ? 1 : 0);
    const char* end = text->data() + text->size();
    std::int64_t value = 0;
    auto [ptr, error] = std::from_chars(begin, end, value);
    // "12x" stops before the end and a number beyond 64 bits sets error; both give nullopt.
    if (error != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

bool writeSetting(const std::string& key, const std::string& value) {
    if (!fitsTheFormat(key, value)) return false;
    std::lock_guard lock(writeMutex());
    std::vector<Line> lines;
    if (!readLines(userSettingsFile(), lines)) return false;
    bool replaced = false;
    // Changes every line with the key, so duplicates agree and the last one, which lookup returns,
    // holds the new value.
    for (Line& line : lines) {
        if (!line.key.empty() && line.key == key) {
            line = {key + '=' + value, key, value};
            replaced = true;
        }
    }
    if (!replaced) lines.push_back({key + '=' + value, key, value});
    return replaceUserFile(lines);
}

bool writeIntegerSetting(const std::string& key, std::int64_t value) {
    return writeSetting(key, std::to_string(value));
}

bool removeSetting(const std::string& key) {
    std::lock_guard lock(writeMutex());
    std::vector<Line> lines;
    if (!readLines(userSettingsFile(), lines)) return false;
    size_t before = lines.size();
    // Duplicates must all go, or an earlier line would become the value.
    std::erase_if(lines, [&](const Line& line) { return !line.key.empty() && line.key == key; });
    // With nothing removed the file is not rewritten. readSetting may still find the key in the
    // machine file.
    return lines.size() == before || replaceUserFile(lines);
}

}  // namespace vortel::platform
