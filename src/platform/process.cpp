/*
 * Answers questions about the process and its user from the environment, the password database and
 * /proc. The functions share no state and look their answer up on every call.
 */
#include "platform/process.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace vortel::platform {

std::string tempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string lastingTempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/var/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string programPath() {
    std::vector<char> buffer(4096);
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path without an error, so a result that fills the buffer counts as
    // unreadable.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
    return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string userName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with found still null, so both are tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && *found->pw_name != '\0') {
        return found->pw_name;
    }
    const char* user = std::getenv("USER");
    return user != nullptr ? user : "";
}

int uiLanguageId() {
    std::string_view locale;
    // The first non-empty variable decides alone: LC_ALL=C with LANG=zh_TW gives 1033.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    if (locale.rfind("zh_TW", 0) == 0) return 1028;
    if (locale.rfind("zh_CN", 0) == 0) return 2052;
    // The third character must end the language code, so "th_TH" matches but a longer code
    // beginning with "th" does not.
    if (locale.rfind("th", 0) == 0 && (locale.size() == 2 || locale[2] == '_' || locale[2] == '.')) {
        return 1054;
    }
    return 1033;
}

}  // namespace vortel::platform
