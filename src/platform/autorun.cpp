/*
 * Turns the start at log-on on or off by writing or deleting one desktop entry in the user's
 * configuration folder. No state is kept in memory: the entry's existence is the setting, and its
 * path is worked out from the environment on each call, so asking, writing and deleting agree only
 * while those variables stay the same.
 */
#include "platform/autorun.h"

#include <cstdlib>
#include <filesystem>

#include "platform/atomic_file.h"
#include "platform/file_system.h"

namespace vortel::platform {
namespace {

std::string configHome() {
    // A variable set to an empty string counts as unset here and in the two checks below.
    if (const char* dir = std::getenv("VORTEL_CONFIG_HOME"); dir != nullptr && *dir != '\0') return dir;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') return xdg;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home) + "/.config";
    return "/tmp";
}

// The program path as one quoted argument of a desktop entry's Exec key, so that spaces or
// shell characters in it stay part of the path; a "%" would otherwise start a field code.
std::string quotedExecArgument(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        // A "$" gets two backslashes because the value is unescaped twice, as a string and then as
        // a quoted argument: /opt/a$b 5% becomes "/opt/a\\$b 5%%".
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string autorunEntryPath() { return configHome() + "/autostart/VORTEL.desktop"; }

std::string machineAutorunEntryPath() { return "/etc/xdg/autostart/VORTEL.desktop"; }

bool isAutorunEnabled() {
    std::error_code error;
    return std::filesystem::exists(autorunEntryPath(), error);
}

bool setAutorun(bool enabled, const std::string& programPath) {
    std::error_code error;
    if (!enabled) {
        // Removing an absent entry sets no error, so switching off twice succeeds.
        std::filesystem::remove(autorunEntryPath(), error);
        return !error;
    }
    // A line break would end the Exec line and turn the rest of the path into further lines of the
    // entry.
    if (programPath.empty() || programPath.find_first_of("\r\n") != std::string::npos) return false;
    std::filesystem::create_directories(std::filesystem::path(autorunEntryPath()).parent_path(), error);
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=VORTEL\n"
        "Comment=Checks every hour for newer maps for your KESTRA navigation device\n"
        "Icon=vortel\n"
        "Exec=" + quotedExecArgument(programPath) + " --minimize\n"
        "X-GNOME-Autostart-enabled=true\n";
    return writeFileAtomically(autorunEntryPath(), entry);
}

void removeMachineAutorunEntry() {
    std::error_code ignored;
    std::filesystem::remove(machineAutorunEntryPath(), ignored);
}

}  // namespace vortel::platform
