/*
 * Reads the releases folder into a ReleaseTree and stops at the first thing it refuses.
 * readReleaseTree walks the sorted entries of the root: it hands builds.txt to readBuilds, notes
 * the placeholder under Fake, and takes the other folders as models, passing each index pair
 * folder to readPair. The sorting in listFolder carries the rest: it fixes the order of pairs and
 * descriptions, and the volume lookup is a binary search in the sorted names.
 */
#include "publish/release_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace vortel::publish {
namespace {

namespace fs = std::filesystem;

// The whole text has to be one decimal int: from_chars stops at the first other character, so "7a"
// fails on at == end, and a number too big for int fails on error. Leading zeros pass, "03" giving
// 3.
bool parseInt(std::string_view text, int& value) {
    if (text.empty() || text == "-") return false;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end && text.front() != '+';
}

// The names in a folder, sorted, without those starting with '.'.
Outcome listFolder(const fs::path& folder, std::vector<std::string>& names) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return folderFailed(fmt::format("{}: cannot list it ({})", folder.string(), ec.message()));
    for (const fs::directory_entry& entry : it) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with('.')) names.push_back(std::move(name));
    }
    // Byte order, not numeric order: "10-map.desc" comes before "2-prog.desc". Without the sort,
    // readPair's binary search could miss volumes that are there.
    std::sort(names.begin(), names.end());
    return std::nullopt;
}

bool readText(const fs::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    text = bytes.str();
    return static_cast<bool>(in) || in.eof();
}

bool isRegular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Unlike isRegular, this does not follow links: a link to a folder is not a folder here and is
// passed over as a model or pair.
bool isFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

bool isLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Outcome readPair(const fs::path& folder, const std::string& model, const std::string& name, PairRelease& pair,
                 std::vector<std::string>& warnings) {
    std::vector<std::string> entries;
    if (Outcome failure = listFolder(folder, entries)) return failure;
    std::set<std::string> named;
    for (const std::string& entry : entries) {
        if (!entry.ends_with(".desc")) continue;
        ReleaseFile file;
        file.name = name + "/" + entry;
        std::string text;
        if (!isRegular(folder / entry) || !readText(folder / entry, text)) {
            return folderFailed(file.name + ": cannot read it");
        }
        if (Outcome problem = readReleaseDescription(text, file.description)) return problem->withContext(file.name);
        // The name has to match the listing exactly, so another letter case counts as missing even
        // where the file system would open it. Names starting with '.' are not in the listing and
        // count as missing too.
        for (const std::string& volume : file.description.volumes) {
            // Only a name that the folder lists is taken, so the file read is always in it.
            if (!std::binary_search(entries.begin(), entries.end(), volume) || !isRegular(folder / volume)) {
                return refused(fmt::format("{}: volume {} is missing from {}", file.name, volume, name));
            }
            named.insert(volume);
        }
        pair.files.push_back(std::move(file));
    }
    if (pair.files.empty()) return refused(name + ": no description (*.desc) in it");
    for (const std::string& entry : entries) {
        if (!entry.ends_with(".desc") && !named.contains(entry)) {
            warnings.push_back(fmt::format("{}/{} is named by no description and not published", name, entry));
        }
    }
    pair.model = model;
    pair.name = name;
    pair.folder = folder.string();
    return std::nullopt;
}

Outcome readBuilds(const fs::path& file, std::vector<KnownBuild>& builds) {
    std::string text;
    if (!readText(file, text)) return folderFailed("builds.txt: cannot read it");
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        const std::string from = fmt::format("builds.txt line {}", number);
        // The first space divides: "<digits> 2.1 beta" gives the version "2.1 beta". Without a
        // space the version stays empty and the line is refused below.
        const std::size_t blank = line.find(' ');
        std::string sha1 = line.substr(0, blank);
        std::transform(sha1.begin(), sha1.end(), sha1.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::string version = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (sha1.size() != 40 || !isLowerHex(sha1) || version.empty()) {
            return refused(from + ": not \"<40 hex digits> <version>\"");
        }
        builds.push_back(KnownBuild{sha1, version, from});
    }
    return std::nullopt;
}

}  // namespace

bool parseIndexPair(std::string_view name, int& mapIndex, int& programIndex) {
    const std::size_t underscore = name.find('_');
    if (underscore == std::string_view::npos) return false;
    // Divides at the first underscore, so "3_7_1" leaves "7_1" for the second number and fails.
    // mapIndex may already be set when the result is false.
    return parseInt(name.substr(0, underscore), mapIndex) && parseInt(name.substr(underscore + 1), programIndex);
}

Outcome readReleaseTree(const std::string& root, ReleaseTree& out) {
    out = ReleaseTree{};
    const fs::path top = root;
    if (!isFolder(top)) return folderFailed(root + ": not a folder");
    std::vector<std::string> models;
    if (Outcome failure = listFolder(top, models)) return failure;
    std::map<std::pair<int, int>, std::string> claimed;
    for (const std::string& model : models) {
        if (model == "builds.txt" && isRegular(top / model)) {
            if (Outcome problem = readBuilds(top / model, out.builds)) return problem;
            continue;
        }
        // Tested before the folder walk, where Fake would be read as a device model. Without
        // Kestra.exe in it the placeholder stays empty, which is no failure.
        if (model == "Fake") {
            if (isRegular(top / model / "Kestra.exe")) out.placeholder = (top / model / "Kestra.exe").string();
            continue;
        }
        if (!isFolder(top / model)) continue;
        std::vector<std::string> pairs;
        if (Outcome failure = listFolder(top / model, pairs)) return failure;
        for (const std::string& pairName : pairs) {
            if (!isFolder(top / model / pairName)) continue;
            const std::string name = model + "/" + pairName;
            PairRelease pair;
            if (!parseIndexPair(pairName, pair.mapIndex, pair.programIndex)) {
                return refused(name + ": not an index pair \"<mapindex>_<apindex>\" such as 3_7 or -1_-1");
            }
            // Keyed by the numbers, not the folder names: "3_7" and "03_7" collide even within one
            // model. emplace leaves the first entry in place, so owner->second still names the
            // earlier folder.
            auto [owner, fresh] = claimed.emplace(std::pair{pair.mapIndex, pair.programIndex}, name);
            if (!fresh) {
                return refused(fmt::format("{} and {} are the same index pair: a device's query could not tell "
                                           "them apart",
                                           owner->second, name));
            }
            if (Outcome problem = readPair(top / model / pairName, model, name, pair, out.warnings)) return problem;
            out.pairs.push_back(std::move(pair));
        }
    }
    // A model without index pair folders is let through on its own; only a tree in which no model
    // has one is refused.
    if (out.pairs.empty()) return refused(root + ": no model folder with an index pair in it");
    return std::nullopt;
}

}  // namespace vortel::publish
