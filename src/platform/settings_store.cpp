#include "platform/settings_store.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace vortel::platform {
namespace {

struct Line {
    std::string key, value;
};

std::vector<Line> readLines(const std::string& file) {
    std::vector<Line> lines;
    std::ifstream in(file);
    std::string text;
    while (std::getline(in, text)) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        size_t eq = text.find('=');
        if (eq == std::string::npos || eq == 0 || text[0] == '#' || text[0] == ';' || text[0] == '[') continue;
        lines.push_back({text.substr(0, eq), text.substr(eq + 1)});
    }
    return lines;
}

std::optional<std::string> lookup(const std::string& file, const std::string& key) {
    std::optional<std::string> found;
    for (Line& line : readLines(file)) {
        if (line.key == key) found = std::move(line.value);  // the last one wins
    }
    return found;
}

bool fitsTheFormat(const std::string& key, const std::string& value) {
    auto breaksLine = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
    return !key.empty() && key.find('=') == std::string::npos && !breaksLine(key) && !breaksLine(value) &&
           key[0] != '#' && key[0] != ';' && key[0] != '[';
}

// Writes the whole file next to itself and renames it into place.
bool replaceUserFile(const std::vector<Line>& lines) {
    std::filesystem::path file = userSettingsFile();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::filesystem::path temporary = file;
    temporary += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const Line& line : lines) out << line.key << '=' << line.value << '\n';
        out.flush();
        if (!out) {
            std::filesystem::remove(temporary, ec);
            return false;
        }
    }
    std::filesystem::rename(temporary, file, ec);
    if (ec) std::filesystem::remove(temporary, ec);
    return !ec;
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
    if (auto value = lookup(userSettingsFile(), key)) return value;
    return lookup(machineSettingsFile(), key);
}

std::optional<std::int64_t> readIntegerSetting(const std::string& key) {
    std::optional<std::string> text = readSetting(key);
    if (!text || text->empty()) return std::nullopt;
    const char* begin = text->data() + (text->front() == '+' ? 1 : 0);
    const char* end = text->data() + text->size();
    std::int64_t value = 0;
    auto [ptr, error] = std::from_chars(begin, end, value);
    if (error != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

bool writeSetting(const std::string& key, const std::string& value) {
    if (!fitsTheFormat(key, value)) return false;
    std::lock_guard lock(writeMutex());
    std::vector<Line> lines = readLines(userSettingsFile());
    bool replaced = false;
    for (Line& line : lines) {
        if (line.key == key) {
            line.value = value;
            replaced = true;
        }
    }
    if (!replaced) lines.push_back({key, value});
    return replaceUserFile(lines);
}

bool writeIntegerSetting(const std::string& key, std::int64_t value) {
    return writeSetting(key, std::to_string(value));
}

bool removeSetting(const std::string& key) {
    std::lock_guard lock(writeMutex());
    std::vector<Line> lines = readLines(userSettingsFile());
    size_t before = lines.size();
    std::erase_if(lines, [&](const Line& line) { return line.key == key; });
    return lines.size() == before || replaceUserFile(lines);
}

}  // namespace vortel::platform
