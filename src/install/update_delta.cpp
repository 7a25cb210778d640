#include "install/update_delta.h"

#include <fmt/printf.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "discovery/hash_file.h"
#include "fileengine/tree_walk.h"
#include "fileengine/util.h"
#include "install/keep_outside_files.h"
#include "install/update_plan.h"
#include "platform/ascii_case.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel::install {
namespace {

using discovery::InstallPlace;
using discovery::PackageTypeRow;
using discovery::UpdateInfo;

const PackageTypeRow* rowOf(const UpdateInfo& info) { return discovery::packageTypeRow(info.type); }

// A package that copies a tree onto the device (not one that installs through its actions).
bool copiesATree(const UpdateInfo& info) {
    const PackageTypeRow* row = rowOf(info);
    return row != nullptr && row->place != InstallPlace::byActions;
}

// "Navi/Maps" for "/Navi/Maps/" or "\\Navi\\Maps": the form the backup's walk gives.
std::string relativeForm(const std::string& path) {
    std::string normal = platform::normaliseSeparators(path);
    const std::size_t start = normal.find_first_not_of(platform::kPathSeparator);
    if (start == std::string::npos) return {};
    const std::size_t end = normal.find_last_not_of(platform::kPathSeparator);
    return normal.substr(start, end - start + 1);
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : platform::joinPath(folder, name);
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

bool liesWithinAny(const std::string& path, const std::vector<std::string>& folders) {
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return liesWithin(path, f); });
}

bool holdsAny(const std::string& path, const std::vector<std::string>& folders) {
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return liesWithin(f, path); });
}

// One file of the new tree, by its place on the device.
struct NewFile {
    std::string relative;     // as the package spells it
    std::string source;       // the unpacked file
    std::string installKey;   // target root + file, as the install and the check join it
    int writers = 0;          // packages that write this place
    bool mayStay = true;      // false: written whatever the card holds
};

struct NewTree {
    std::unordered_map<std::string, NewFile> files;  // by the lowered relative path
    std::unordered_set<std::string> folders;         // relative, as spelled
    std::unordered_map<std::string, std::string> folderSpelling;  // lowered -> first spelling
    std::vector<std::string> emptiedFolders;         // custom maps: their place goes first
    // A folder spelled in two letter cases: on a device that ignores case, which spelling it
    // ends with depends on the order of the writes, so nothing in the scope may stay.
    bool spelledTwoWays = false;
};

void addFolderAndParents(NewTree& tree, std::string folder) {
    while (!folder.empty()) {
        const auto [spelling, first] = tree.folderSpelling.emplace(lowered(folder), folder);
        if (!first && spelling->second != folder) tree.spelledTwoWays = true;
        tree.folders.insert(folder);
        const std::size_t cut = folder.find_last_of(platform::kPathSeparator);
        folder = cut == std::string::npos ? std::string() : folder.substr(0, cut);
    }
}

// The placeholder, its support files and the program file that waits for the checks are
// written by jobs of their own around the installs: they never stay as the card has them.
bool writtenAroundTheInstalls(const std::string& relative, const InstallInputs& in, bool withProgram) {
    const std::string name = platform::lastComponent(relative);
    if (!in.programFileName.empty() && platform::equalsIgnoringCase(name, in.programFileName)) return true;
    if (!withProgram) return false;
    if (platform::equalsIgnoringCase(relative, "System.bin")) return true;
    // The placeholder's extra downloads land beside it, under names of their own.
    const std::string program = relativeForm(programFolderOf(in));
    return platform::equalsIgnoringCase(platform::parentPath(relative), program) ||
           platform::equalsIgnoringCase(name, "USBDectect.exe");
}

bool hasProgramPackage(const discovery::UpdateInfos& list) {
    return std::any_of(list.begin(), list.end(), [](const UpdateInfo& info) {
        const PackageTypeRow* row = rowOf(info);
        return row != nullptr && row->replacesProgram;
    });
}

NewTree newTreeOf(const discovery::UpdateInfos& list, const InstallInputs& in) {
    NewTree tree;
    const bool withProgram = hasProgramPackage(list);
    for (const UpdateInfo& info : list) {
        if (!copiesATree(info)) continue;
        const std::string source = installSourceRoot(info, in);
        const std::string target = installTargetRoot(info, in);
        if (source.empty() || target.empty()) continue;
        const std::string targetRelative = relativeForm(target.substr(in.deviceRoot.size()));
        if (rowOf(info)->emptiesPlaceFirst) tree.emptiedFolders.push_back(targetRelative);
        std::vector<std::string> files, dirs;
        std::uint64_t bytes = 0;
        collectTree(source, source.size(), nullptr, nullptr, files, dirs, bytes);
        addFolderAndParents(tree, targetRelative);
        for (const std::string& dir : dirs) addFolderAndParents(tree, joined(targetRelative, dir));
        for (const std::string& file : files) {
            const std::string relative = joined(targetRelative, platform::normaliseSeparators(file));
            NewFile& entry = tree.files[lowered(relative)];
            if (entry.writers > 0 && entry.relative != relative) tree.spelledTwoWays = true;
            entry.relative = relative;
            entry.source = platform::joinPath(source, file);
            entry.installKey = platform::joinPath(target, file);
            ++entry.writers;
            entry.mayStay = entry.writers == 1 && !writtenAroundTheInstalls(relative, in, withProgram);
        }
    }
    return tree;
}

bool sameSize(const std::string& a, const std::string& b, std::uint64_t& size) {
    std::uint64_t other = 0;
    return util::getFileSize(a, size) == FileResult::ok && util::getFileSize(b, other) == FileResult::ok &&
           size == other;
}

bool sameContent(const std::string& a, const std::string& b) {
    discovery::PackageDigest first, second;
    return discovery::hashFile(a, discovery::DigestAlgorithm::sha1, first) &&
           discovery::hashFile(b, discovery::DigestAlgorithm::sha1, second) && first == second;
}

// The folder as the drive resolves the name: each component as spelled when the card has it
// so, else its first spelling in another letter case.
std::string spelledOnCard(const std::string& folder, const std::vector<std::string>& cardFolders) {
    std::string resolved;
    std::size_t start = 0;
    while (start < folder.size()) {
        std::size_t end = folder.find(platform::kPathSeparator, start);
        if (end == std::string::npos) end = folder.size();
        const std::string exact = joined(resolved, folder.substr(start, end - start));
        std::string found = exact;
        if (std::find(cardFolders.begin(), cardFolders.end(), exact) == cardFolders.end()) {
            for (const std::string& candidate : cardFolders) {
                if (platform::equalsIgnoringCase(candidate, exact)) {
                    found = candidate;
                    break;
                }
            }
        }
        resolved = found;
        start = end + 1;
    }
    return resolved;
}

bool liesWithinAsSpelled(const std::string& path, const std::vector<std::string>& folders) {
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) {
        return path == f || (path.size() > f.size() && path.compare(0, f.size(), f) == 0 &&
                             path[f.size()] == platform::kPathSeparator);
    });
}

// Deepest first, so that a folder is empty by the time it is removed.
void sortDeepestFirst(std::vector<std::string>& folders) {
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        const auto depth = [](const std::string& s) { return std::count(s.begin(), s.end(), platform::kPathSeparator); };
        return depth(a) != depth(b) ? depth(a) > depth(b) : a > b;
    });
}

}  // namespace

bool planReachesSameEnd(const discovery::UpdateInfos& list, const InstallInputs& in) {
    bool treeWritten = false;
    for (const UpdateInfo& info : list) {
        const PackageTypeRow* row = rowOf(info);
        if (!info.preactions.empty()) return false;
        if (row == nullptr) continue;
        if (row->place == InstallPlace::byActions) {
            if (!info.sources.empty() || !info.actions.empty()) return false;
            continue;
        }
        if (row->emptiesPlaceFirst && treeWritten) return false;
        treeWritten = treeWritten || !installSourceRoot(info, in).empty();
    }
    return true;
}

DeltaPlan planUpdate(const discovery::UpdateInfos& list, const InstallInputs& in, const RemovalScope& scope,
                     const std::string& backup, Progress& progress) {
    progress.setStatus(translate("Comparing the update with the files on your device..."));
    DeltaPlan plan;
    const NewTree tree = newTreeOf(list, in);
    std::vector<std::string> cardFiles, cardFolders;
    std::uint64_t cardBytes = 0;
    collectTree(backup, backup.size(), nullptr, nullptr, cardFiles, cardFolders, cardBytes);

    std::vector<std::string> removed;
    for (const std::string& folder : scope.removed) {
        removed.push_back(scope.byDriveSpelling ? spelledOnCard(relativeForm(folder), cardFolders) : relativeForm(folder));
    }
    // A custom map's install empties its place as the drive resolves it.
    std::vector<std::string> emptied;
    for (const std::string& folder : tree.emptiedFolders) emptied.push_back(spelledOnCard(folder, cardFolders));
    std::vector<std::string> spared;
    for (const std::string& folder : scope.spared) spared.push_back(relativeForm(folder));
    progress.setFiles(0, cardFiles.size());

    std::unordered_set<std::string> staying;  // relative, as spelled
    std::size_t done = 0;
    for (const std::string& file : cardFiles) {
        progress.setFiles(++done, cardFiles.size());
        const auto found = tree.files.find(lowered(file));
        // The name must match in its letter case too: a file written anew takes the package's.
        if (tree.spelledTwoWays || found == tree.files.end() || !found->second.mayStay ||
            found->second.relative != file)
            continue;
        std::uint64_t size = 0;
        const std::string saved = platform::joinPath(backup, file);
        if (!sameSize(saved, found->second.source, size) || !sameContent(saved, found->second.source)) continue;
        staying.insert(file);
        plan.unchanged.insert(found->second.installKey);
    }
    for (const auto& [key, entry] : tree.files) {
        std::uint64_t size = 0;
        if (plan.unchanged.count(entry.installKey) == 0 && util::getFileSize(entry.source, size) == FileResult::ok)
            plan.writtenBytes += size;
    }
    const auto goes = [&](const std::string& path) {
        const bool inScope = scope.byDriveSpelling ? liesWithinAsSpelled(path, removed) : liesWithinAny(path, removed);
        // The emptied folder itself stays, spelled as it is.
        const bool emptiedItself = std::find(emptied.begin(), emptied.end(), path) != emptied.end();
        return (inScope && !liesWithinAny(path, spared)) || (liesWithinAsSpelled(path, emptied) && !emptiedItself);
    };
    for (const std::string& file : cardFiles) {
        if (goes(file) && staying.count(file) == 0) {
            plan.removedFiles.push_back(file);
            continue;
        }
        // What the installs write over does not stay as it is either.
        const auto written = tree.files.find(lowered(file));
        if (written != tree.files.end() && staying.count(file) == 0) continue;
        std::uint64_t size = 0;
        if (util::getFileSize(platform::joinPath(backup, file), size) == FileResult::ok) plan.keptBytes += size;
    }
    for (const std::string& folder : cardFolders) {
        if (goes(folder) && !holdsAny(folder, spared) && (tree.spelledTwoWays || tree.folders.count(folder) == 0))
            plan.removedFolders.push_back(folder);
    }
    sortDeepestFirst(plan.removedFolders);
    plan.made = true;
    progress.setStatus(fmt::sprintf(translate("This update writes %s to the device and keeps %s on it as it is."),
                                    sizeWords(plan.writtenBytes), sizeWords(plan.keptBytes)));
    platform::debugPrintf("planned update: %zu files stay (%llu bytes), %zu go, %llu bytes to write\n",
                          plan.unchanged.size(), static_cast<unsigned long long>(plan.keptBytes),
                          plan.removedFiles.size(), static_cast<unsigned long long>(plan.writtenBytes));
    return plan;
}

bool removeReplacedFiles(const std::string& deviceRoot, DeltaPlan& plan, const std::string& backup,
                         Progress& progress) {
    progress.setStatus(translate("Removing the files the update replaces..."));
    // A file in place must still be the one the backup read; one that is not gets written.
    for (auto it = plan.unchanged.begin(); it != plan.unchanged.end();) {
        const std::string relative = relativeForm(it->substr(deviceRoot.size()));
        std::uint64_t size = 0;
        it = sameSize(*it, platform::joinPath(backup, relative), size) ? std::next(it) : plan.unchanged.erase(it);
    }
    bool whole = true;
    std::size_t done = 0;
    progress.setFiles(0, plan.removedFiles.size());
    for (const std::string& file : plan.removedFiles) {
        const std::string path = platform::joinPath(deviceRoot, file);
        std::uint32_t attributes = 0;
        if (util::getFileAttribute(path, attributes) && (attributes & platform::kAttributeReadOnly) != 0)
            util::setFileAttribute(path, attributes & ~platform::kAttributeReadOnly);
        const std::string native = platform::nativePath(path);
        if (!native.empty() && platform::exists(native) && util::deleteFile(path, false) != FileResult::ok) {
            platform::debugPrintf("planned removal: %s stays\n", path.c_str());
            whole = false;
        }
        progress.setFiles(++done, plan.removedFiles.size());
    }
    for (const std::string& folder : plan.removedFolders) {
        const std::string native = platform::nativePath(platform::joinPath(deviceRoot, folder));
        if (!native.empty()) platform::removeEmptyDirectory(native);
    }
    return whole;
}

}  // namespace vortel::install
