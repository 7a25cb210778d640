/*
 * Tests a package by doing with it what a device would: copying, hashing, unpacking. checkPackage
 * copies each volume into the staging folder under its download name, takes size and digests from
 * the copy, then unpacks from the first copy into a folder beside them. For a program package it
 * has findProgramFile search that tree and hashes the file found. The unpacked tree is removed on
 * the ways out that follow extraction; the volume copies stay, as CheckedVolume::staged points at
 * them.
 */
#include "publish/package_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "discovery/hash_file.h"
#include "discovery/update_info.h"
#include "install/decompression.h"
#include "platform/ascii_case.h"

namespace vortel::publish {
namespace {

namespace fs = std::filesystem;
using discovery::DigestAlgorithm;

// The path below root whose components equal those of relative but for letter case (a FAT
// device does not tell them apart); empty when there is none.
fs::path findIgnoringCase(const fs::path& root, const std::string& relative) {
    // Walks down one component at a time, listing each folder and comparing names, since the file
    // system here may be case-sensitive. For "navi/kestra.exe" it finds Navi in root, then
    // Kestra.exe in Navi, and returns the path as the disk spells it.
    fs::path at = root;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string component = relative.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        std::error_code ec;
        fs::path found;
        // With ec, a folder that cannot be opened, or a file where a folder is expected, gives an
        // empty loop, and the search ends as not found.
        for (const fs::directory_entry& entry : fs::directory_iterator(at, ec)) {
            if (platform::equalsIgnoringCase(entry.path().filename().string(), component)) {
                found = entry.path();
                break;
            }
        }
        if (found.empty()) return {};
        at = found;
    }
    return at;
}

std::uint64_t treeBytes(const fs::path& root) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root, ec)) {
        std::error_code sizeError;
        if (entry.is_regular_file(sizeError)) total += entry.file_size(sizeError);
    }
    return total;
}

Outcome stageVolume(const fs::path& from, const fs::path& to, DigestAlgorithm algorithm, CheckedVolume& out) {
    std::error_code ec;
    // copy_file without options does not overwrite: a file left under that name makes the copy
    // fail, hence the empty staging folder the header asks for.
    if (!fs::copy_file(from, to, ec)) return folderFailed(fmt::format("cannot copy it to {} ({})", to.string(), ec.message()));
    out.staged = to.string();
    out.size = fs::file_size(to, ec);
    if (ec || !discovery::hashFile(out.staged, DigestAlgorithm::sha1, out.sha1) ||
        !discovery::hashFile(out.staged, algorithm, out.digest)) {
        return folderFailed("cannot read the copy " + to.string());
    }
    return std::nullopt;
}

}  // namespace

std::string findProgramFile(const std::string& root, const std::string& descriptionPath) {
    std::string path = descriptionPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    while (path.starts_with('/')) path.erase(0, 1);
    std::vector<std::string> candidates;
    if (path.find(".exe") != std::string::npos) {  // the device's own test, letter case included
        candidates.push_back(path);
    } else {
        // A path without ".exe" is taken as a folder. "Navi/KESTRA.EXE" is too, as the test above
        // is case-sensitive, and leads to "Navi/KESTRA.EXE/Kestra.exe".
        const std::string folder = path.empty() ? "Navi" : path;
        candidates = {folder + "/Kestra.exe", folder + "/Navi.exe"};
    }
    for (const std::string& candidate : candidates) {
        const fs::path found = findIgnoringCase(root, candidate);
        std::error_code ec;
        // symlink_status does not follow links, so a link named Kestra.exe is not taken for the
        // program and the next candidate is tried.
        if (!found.empty() && fs::is_regular_file(fs::symlink_status(found, ec))) {
            return fs::relative(found, root, ec).generic_string();
        }
    }
    return {};
}

Outcome checkPackage(const PairRelease& pair, const ReleaseFile& file, const std::string& stagingFolder,
                     CheckedPackage& out) {
    out = CheckedPackage{};
    const ReleaseDescription& description = file.description;
    const fs::path staging = stagingFolder;
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return folderFailed(fmt::format("cannot make {} ({})", stagingFolder, ec.message()));

    // Named as packageFileName names a download, so the reader meets the names a device has.
    discovery::UpdateInfo asDownloaded;
    asDownloaded.type = description.type;
    discovery::UpdateSource remote;
    remote.uri = "http://";
    for (std::size_t n = 1; n <= description.volumes.size(); ++n) {
        const std::string& volume = description.volumes[n - 1];
        const fs::path staged = staging / discovery::packageFileName(asDownloaded, remote, static_cast<unsigned>(n));
        CheckedVolume checked;
        if (Outcome failure = stageVolume(fs::path(pair.folder) / volume, staged, description.digest, checked)) {
            return failure->withContext("volume " + volume);
        }
        out.volumes.push_back(std::move(checked));
    }

    const fs::path unpacked = staging / "unpacked";
    std::string reason;
    const install::DecompressResult result =
        install::extractArchive(out.volumes.front().staged, unpacked.string(), &reason);
    if (result != install::DecompressResult::done) {
        fs::remove_all(unpacked, ec);
        return refused(fmt::format("a device could not unpack it (result {}): {}", install::toInt(result),
                                   reason.empty() ? "the archive reader refused it" : reason));
    }
    out.unpackedBytes = treeBytes(unpacked);
    if (discovery::isPackageType(description.type, discovery::PackageType::prog)) {
        out.programFile = findProgramFile(unpacked.string(), description.path);
        discovery::PackageDigest program;
        // The empty test has to come first: with an empty programFile the joined path would name
        // the unpacked folder itself rather than a file.
        if (out.programFile.empty() ||
            !discovery::hashFile((unpacked / out.programFile).string(), DigestAlgorithm::sha1, program)) {
            fs::remove_all(unpacked, ec);
            return refused(fmt::format("the program package holds no program file for path \"{}\" (Kestra.exe or "
                                       "Navi.exe): a device could not tell its version after the install",
                                       description.path.empty() ? "Navi" : description.path));
        }
        out.programSha1 = program.hex();
    }
    fs::remove_all(unpacked, ec);
    return std::nullopt;
}

}  // namespace vortel::publish
