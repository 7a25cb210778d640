// Proves one package as a device will meet it: its volumes copied under the names a device
// gives its downloads ("prog.part1.rar", ...), their sizes and digests computed from those
// copies, and the copies unpacked by the project's own archive reader, so that a package a
// device could not unpack is refused before it is published.
//
// Disk: writes only below the staging folder it is given (the copies, and an unpacked tree
// that it removes again). Blocks for the whole copy and extraction; one at a time per process
// (the archive reader's rule).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discovery/digest.h"
#include "publish/publish_error.h"
#include "publish/release_tree.h"

namespace vortel::publish {

struct CheckedVolume {
    std::string staged;  // native path of the copy that was proven
    std::uint64_t size = 0;
    discovery::PackageDigest sha1;    // names the published file
    discovery::PackageDigest digest;  // what the document carries (the description's algorithm)
};

struct CheckedPackage {
    std::vector<CheckedVolume> volumes;
    std::uint64_t unpackedBytes = 0;
    // Program packages: the SHA-1 of the program file a device will hash after the install
    // (Kestra.exe, else Navi.exe, in the description's folder), and its path in the package.
    std::string programSha1;
    std::string programFile;
};

// Stages and proves the volumes of file (a description of pair) in stagingFolder, which must
// be empty or missing. Refused when a volume cannot be copied, the archive does not unpack
// (the reader's own words say why), or a program package holds no program file.
Outcome checkPackage(const PairRelease& pair, const ReleaseFile& file, const std::string& stagingFolder,
                     CheckedPackage& out);

// The program file a device hashes for a program description's path, relative to the device
// root with '/' separators, looked up without regard to letter case in the unpacked tree at
// root: the path itself when it names a ".exe" file, else Kestra.exe in that folder ("Navi"
// when the path is empty), else Navi.exe. Empty when the tree holds none of them.
std::string findProgramFile(const std::string& root, const std::string& descriptionPath);

}  // namespace vortel::publish
