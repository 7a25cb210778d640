/*
 * Finds the user's state folder, and makes and checks folders meant for this user alone. The
 * checks ask the file system again on every call and keep no state. makePrivateFolder accepts
 * whatever already stands at the path, so its success does not prove a private folder;
 * isWritableOnlyByUser answers that.
 */
#include "platform/private_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vortel::platform {
namespace {

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return found->pw_dir;
    }
    return {};
}

// The size test keeps "/" itself from becoming an empty path.
std::string withoutTrailingSeparators(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// EEXIST is also what mkdir reports when a file or a link holds the name.
bool makeOne(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

}  // namespace

std::string userStateFolder() {
    // A relative XDG value is ignored, as the desktop base-directory rules ask.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
        return withoutTrailingSeparators(state);
    }
    const std::string home = homeFolder();
    return home.empty() ? std::string() : withoutTrailingSeparators(home) + "/.local/state";
}

FolderOwner folderOwner(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return FolderOwner::missing;
    if (S_ISLNK(st.st_mode)) return FolderOwner::link;
    if (!S_ISDIR(st.st_mode)) return FolderOwner::notAFolder;
    return st.st_uid == ::geteuid() ? FolderOwner::self : FolderOwner::other;
}

bool isWritableOnlyByUser(const std::string& path) {
    struct stat st {};
    return folderOwner(path) == FolderOwner::self && ::lstat(path.c_str(), &st) == 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool makePrivateFolder(const std::string& path, bool withParents) {
    if (!withParents) return makeOne(path);
    // Starts at 1 to skip the root separator: "/a/b" makes "/a", then find gives npos and substr
    // takes the whole "/a/b".
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        if (!makeOne(path.substr(0, slash))) return false;
        if (slash == std::string::npos) return true;
    }
}

}  // namespace vortel::platform
