// Folders of this user alone: the state folder and the work folder in it, which hold copies of
// devices and packages about to be written to them. Any thread.
#pragma once

#include <string>

namespace vortel::platform {

// $XDG_STATE_HOME when it is an absolute path, else ~/.local/state (HOME, else the password
// database). No trailing separator; empty when the user has no home folder.
std::string userStateFolder();

enum class FolderOwner {
    self,        // a folder (not a link to one) that belongs to this user
    missing,     // nothing is there
    link,        // a symbolic link stands there; it is not followed
    notAFolder,  // a file or anything else that is not a folder
    other,       // a folder that belongs to another user
};

// What stands at path, looked at without following a link.
FolderOwner folderOwner(const std::string& path);

// True for a folder of this user's (FolderOwner::self) that no one else may write into.
bool isWritableOnlyByUser(const std::string& path);

// Makes the folder path with mode 0700; withParents makes every missing folder above it too,
// each 0700. True when each was made or was already there (what it is is not checked here).
bool makePrivateFolder(const std::string& path, bool withParents);

}  // namespace vortel::platform
