// Drive table and path resolution.
//
// The logic names device paths the Windows way: a drive text ("E:") followed by components
// joined with kPathSeparator, e.g. "E:/Navi/Maps". Computer-side paths (the work folder) are
// native paths. nativePath turns either form into a path the OS can open.
//
// The drive table comes from VORTEL_DRIVES ("E=/media/u/NAVI;F=/mnt/sd") when it is set;
// otherwise letters from D upward are given to the mount points of the file systems of
// udisks2's removable drives when udisks2 is on the system bus, or else to those of block
// devices under the folders of removable media (/media/*, /media/*/*, /run/media/*/*, /mnt/*),
// sorted by mount point. A drive is the root of a whole mounted volume, since the device's
// format empties a drive's root: an entry of the variable whose folder is anything else (a plain
// folder, a folder inside a volume or above a mount, a bind mount of a folder, the folder a
// device left behind) is refused and left out of the table, unless VORTEL_TEST_FOLDER_DRIVES=1
// lets plain folders stand in for devices in tests. An entry whose folder is missing stays, as a
// drive that is not present. A job that writes to the device still checks its
// identity first (device_identity.h) and reaches it only through its root held open
// (drive_root.h). It is read afresh on
// every call, since devices come and go. All functions are thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortel::platform {

inline constexpr char kPathSeparator = '/';

struct Drive {
    char letter;             // 'D'..'Z'
    std::string mountPoint;  // native path, no trailing separator
};

std::vector<Drive> driveTable();

// True when VORTEL_TEST_FOLDER_DRIVES=1: any folder of VORTEL_DRIVES is a drive (tests only).
bool folderDrivesAllowed();

// True when folder (native) is where a whole volume is mounted: a mount point whose mount begins
// at its file system's root.
bool isVolumeRoot(const std::string& folder);

// The entries of VORTEL_DRIVES left out of the table, and the person's words for one: which entry,
// and why it is not used.
struct RefusedDrive {
    char letter;
    std::string folder;
};
std::vector<RefusedDrive> refusedDrives();
std::string refusalMessage(const RefusedDrive& drive);
// The refusal of drive letter's entry, or nullopt when it was not refused.
std::optional<RefusedDrive> refusalOf(char letter);

// Mount point of drive letter (either case); nullopt when no such drive is present.
std::optional<std::string> mountPointOf(char letter);

// True for "E:" and "E:" followed by a separator and more.
bool isDrivePath(std::string_view path);

// The drive text "E:" of a drive path, or empty.
std::string driveOf(std::string_view path);

// parent + separator + name (parent given without a trailing separator).
std::string joinPath(std::string_view parent, std::string_view name);

// Replaces both '\\' and '/' with kPathSeparator (paths read from update descriptions).
std::string normaliseSeparators(std::string_view path);

// The folder part of a path (everything before its last separator), or empty.
std::string parentPath(std::string_view path);

// The last component of a path.
std::string lastComponent(std::string_view path);

// Maps a drive path to its mount point and resolves each existing component without regard
// to ASCII letter case (a FAT device is case-insensitive; a test mount may not be). Components
// that do not exist are kept as given. A path on a drive that is not present (not in the table,
// or its mount point gone), or below a held root that its folder no longer shows, gives an empty
// string, which every file operation refuses. Native paths are returned unchanged.
std::string nativePath(std::string_view path);

}  // namespace vortel::platform
