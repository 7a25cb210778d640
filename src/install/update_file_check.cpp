/*
 * Proves by SHA-1 that what was written to the device equals what it was written from, once after
 * an install and once after a restore. checkUpdateFiles picks the way by package type: a folder
 * pair goes straight to compareTrees, while custom data runs its actions again and then hands each
 * copied folder to compareTrees. That comparison runs one way, from the unpacked files to the
 * device, so extra files on the device do not matter to it. checkRestoredDevice works both ways:
 * the names on each side must match before any content is hashed. Both drop a device file's cached
 * pages before hashing it and stop at the first difference.
 */
#include "install/update_file_check.h"

#include <fmt/printf.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "discovery/ahead_hasher.h"
#include "discovery/hash_file.h"
#include "fileengine/filename_filters.h"
#include "fileengine/tree_walk.h"
#include "fileengine/util.h"
#include "install/update_actions.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/path_confinement.h"
#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel::install {
namespace {

using discovery::ActionKind;
using discovery::DigestAlgorithm;
using discovery::PackageDigest;
using discovery::PackageType;

FileCheckResult checkCustomData(const discovery::UpdateInfo& info, const InstallInputs& in,
                                Progress* progress) {
    // Two passes over the actions: all of them run before anything is compared, so the comparison
    // sees the device as the last action leaves it, not a state between two actions.
    const std::string base2 = unpackedFolder(in.workFolder, PackageType::datac);
    for (const discovery::UpdateAction& action : info.actions) {
        execute(action, in.deviceRoot, base2, in.heldBack, progress);
    }
    for (const discovery::UpdateAction& action : info.actions) {
        if (action.kind != ActionKind::copy) continue;
        // Parameter 1 is the place on the device and parameter 2 the folder below the unpacked
        // package. A missing value counts as empty and stands for the root itself: with
        // "Navi/Sounds" and no second parameter, the whole unpacked folder is compared with
        // Navi/Sounds on the device.
        const std::string p1 = action.parameter1.value_or(""), p2 = action.parameter2.value_or("");
        // Only confined paths are joined to the two roots; an action with another kind of path is
        // passed over, not counted as a failure.
        if (!platform::isConfinedRelativePath(p1) || !platform::isConfinedRelativePath(p2))
            continue;
        std::string source =
            p2.empty() ? base2 : platform::joinPath(base2, platform::normaliseSeparators(p2));
        std::string target =
            p1.empty() ? in.deviceRoot
                       : platform::joinPath(in.deviceRoot, platform::normaliseSeparators(p1));
        if (!platform::isDirectory(platform::nativePath(source))) continue;  // copied nothing
        // No set of unchanged files goes along: the actions have just written these files again,
        // so each one is read back.
        if (compareTrees(source, target, in.programFileName, progress) !=
            FileCheckResult::passed) {
            return FileCheckResult::failed;
        }
    }
    return FileCheckResult::passed;
}

struct TreeListing {
    std::vector<std::string> files, dirs;
    std::uint64_t bytes = 0;
};

// Both lists are sorted because firstDifference feeds them to std::set_difference, which needs
// sorted input. The names are relative to root, so two trees in different places can be compared.
TreeListing sortedTree(const std::string& root, const FilenameFilter* filter) {
    TreeListing tree;
    collectTree(root, root.size(), filter, nullptr, tree.files, tree.dirs, tree.bytes);
    std::sort(tree.files.begin(), tree.files.end());
    std::sort(tree.dirs.begin(), tree.dirs.end());
    return tree;
}

// The first name in one list and not in the other; empty when both hold the same names.
std::string firstDifference(const std::vector<std::string>& device, const std::vector<std::string>& backup,
                            const std::string& deviceRoot) {
    // For a device with a, c and a backup with a, b, onlyDevice is c and onlyBackup is b. The
    // missing name is reported first, so the answer names b. Names compare exactly, letter case
    // included.
    std::vector<std::string> onlyDevice, onlyBackup;
    std::set_difference(device.begin(), device.end(), backup.begin(), backup.end(), std::back_inserter(onlyDevice));
    std::set_difference(backup.begin(), backup.end(), device.begin(), device.end(), std::back_inserter(onlyBackup));
    if (!onlyBackup.empty()) {
        return fmt::sprintf(translate("%s is missing on the device."), platform::joinPath(deviceRoot, onlyBackup.front()));
    }
    if (!onlyDevice.empty()) {
        return fmt::sprintf(translate("%s is on the device but not in the backup."),
                            platform::joinPath(deviceRoot, onlyDevice.front()));
    }
    return {};
}

// What stayed in place is not read back: only what the install wrote.
void leaveOutUnchanged(std::vector<std::string>& files, std::uint64_t& totalBytes, const std::string& source,
                       const std::string& target, const std::unordered_set<std::string>& unchanged) {
    std::vector<std::string> written;
    for (std::string& file : files) {
        // The key must be joined just as the plan joined it, target root and relative file;
        // another spelling of the same path would not be found, and the file would be read back.
        if (unchanged.count(platform::joinPath(target, file)) == 0) {
            written.push_back(std::move(file));
            continue;
        }
        std::uint64_t size = 0;
        // The total shrinks with the list, so that progress can still reach its end. The
        // subtraction is capped because the total is unsigned: taking 12 from 10 has to give 0,
        // not wrap round.
        if (util::getFileSize(platform::joinPath(source, file), size) == FileResult::ok)
            totalBytes -= std::min(size, totalBytes);
    }
    files = std::move(written);
}

}  // namespace

FileCheckResult checkRestoredDevice(const std::string& deviceRoot, const std::string& backup,
                                    std::string& difference) {
    // Only the device is filtered. The backup was made without these folders, so listing them here
    // would report each as extra.
    MyFilenameFilterBDF systemFoldersLeftOut;
    const TreeListing onDevice = sortedTree(deviceRoot, &systemFoldersLeftOut);
    const TreeListing saved = sortedTree(backup, nullptr);
    // Folders are compared before files, so a missing folder is named itself instead of the first
    // file in it.
    difference = firstDifference(onDevice.dirs, saved.dirs, deviceRoot);
    if (difference.empty()) difference = firstDifference(onDevice.files, saved.files, deviceRoot);
    if (!difference.empty()) return FileCheckResult::failed;
    for (const std::string& file : saved.files) {
        const std::string deviceFile = platform::joinPath(deviceRoot, file);
        std::uint64_t deviceSize = 0, savedSize = 0;
        PackageDigest deviceDigest, savedDigest;
        // The order matters: sizes are cheap and settle many differences without hashing, and the
        // pages must be dropped before the device file is hashed. A step that fails counts as a
        // difference.
        const bool same = util::getFileSize(deviceFile, deviceSize) == FileResult::ok &&
                          util::getFileSize(platform::joinPath(backup, file), savedSize) == FileResult::ok &&
                          deviceSize == savedSize &&
                          platform::dropCachedPages(platform::nativePath(deviceFile)) &&
                          discovery::hashFile(deviceFile, DigestAlgorithm::sha1, deviceDigest) &&
                          discovery::hashFile(platform::joinPath(backup, file), DigestAlgorithm::sha1, savedDigest) &&
                          deviceDigest == savedDigest;
        if (!same) {
            platform::debugPrintf("restored %s differs from the backup\n", deviceFile.c_str());
            difference = fmt::sprintf(translate("%s on the device differs from the backup."), deviceFile);
            return FileCheckResult::failed;
        }
    }
    return FileCheckResult::passed;
}

FileCheckResult compareTrees(const std::string& source, const std::string& target,
                             const std::string& excludedName, Progress* progress,
                             const std::unordered_set<std::string>* unchanged) {
    std::vector<std::string> files, dirs;
    std::uint64_t totalBytes = 0;
    collectTree(source, source.size(), nullptr, excludedName.empty() ? nullptr : &excludedName,
                files, dirs, totalBytes);
    // This must come before the hasher and the progress counts are set up, since both work from
    // the shortened list.
    if (unchanged != nullptr) leaveOutUnchanged(files, totalBytes, source, target, *unchanged);
    for (const std::string& dir : dirs) {
        if (util::isFile(platform::joinPath(target, dir))) return FileCheckResult::failed;
    }
    if (progress != nullptr) progress->setFiles(0, files.size());
    std::uint64_t done = 0;
    // The unpacked files are hashed on a second thread while this one reads the installed copies.
    std::vector<discovery::FileToHash> unpackedFiles;
    for (const std::string& file : files)
        unpackedFiles.push_back({platform::joinPath(source, file), DigestAlgorithm::sha1});
    // The hasher's list has the order of files, so digest(index) belongs to files[index]; files
    // must not be reordered from here on.
    discovery::AheadHasher unpacked(std::move(unpackedFiles));
    for (std::size_t index = 0; index < files.size(); ++index) {
        const std::string& file = files[index];
        const std::string targetFile = platform::joinPath(target, file);
        PackageDigest found;
        // Read back from the card itself: a cached copy would hide a card that lost the write.
        const bool installedRead = platform::dropCachedPages(platform::nativePath(targetFile)) &&
                                   discovery::hashFile(targetFile, DigestAlgorithm::sha1, found);
        // Asked for only after the installed copy is read, so that the two reads can overlap. No
        // digest means the unpacked file could not be hashed, which fails the check.
        const std::optional<PackageDigest> expected = unpacked.digest(index);
        if (!expected) return FileCheckResult::failed;
        platform::debugPrintf("%s %s\n", expected->hex().c_str(), targetFile.c_str());
        if (!installedRead || !(found == *expected)) return FileCheckResult::failed;
        std::uint64_t size = 0;
        if (util::getFileSize(platform::joinPath(source, file), size) != FileResult::ok)
            return FileCheckResult::failed;
        // Counted by the unpacked file's size, the same side that totalBytes was measured on.
        done += size;
        if (progress != nullptr) progress->setBytes(done, totalBytes);
        if (progress != nullptr) progress->setFiles(index + 1, files.size());
    }
    return FileCheckResult::passed;
}

FileCheckResult checkUpdateFiles(const discovery::UpdateInfo& info, const InstallInputs& in,
                                 Progress& progress) {
    const discovery::PackageTypeRow* row = discovery::packageTypeRow(info.type);
    if (row == nullptr) return FileCheckResult::passed;
    progress.setStatus(translate(row->checkingText));
    if (row->check == discovery::CheckedTree::copiedByActions) return checkCustomData(info, in, &progress);
    std::string source, target;
    // No folder pair means there is nothing to compare, which passes; a pair with an empty source
    // means the unpacked folder is absent, which fails.
    if (!packageFolderPair(info, in, source, target)) return FileCheckResult::passed;
    if (source.empty()) {
        platform::debugPrintf("no unpacked folder for package type %d\n", info.type);
        return FileCheckResult::failed;
    }
    return compareTrees(source, target, in.programFileName, &progress, in.unchanged);
}

}  // namespace vortel::install
