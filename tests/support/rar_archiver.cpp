/*
 * Runs the installed rar program through the shell and hands back the volumes it wrote, in order.
 * The longest path is writeRarPackage: it lays the members out in a scratch tree, evens out their
 * times, writes a list file, archives through addToRar and copies the volumes to the caller's
 * folder under the requested names. By contrast, makeRar archives a folder as it stands. Nothing
 * is kept between calls, and a failed step comes back as an empty list or false.
 */
#include "rar_archiver.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include "test_support.h"

namespace vortel::test {
namespace {

namespace fs = std::filesystem;

// Quotes for the shell. The text must hold no single quote itself, since that would end the
// quoting early.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The archiver's volumes of archive, in their order: names sort in volume order in either
// scheme, shorter first (should "part9" ever be followed by "part10"), except that the old
// scheme's first volume is the ".rar" before the ".r00".
std::vector<std::string> volumesOf(const std::string& archive) {
    const fs::path base(archive);
    const std::string stem = base.filename().string();
    std::vector<std::string> volumes;
    std::string first;
    for (const auto& item : fs::directory_iterator(base.parent_path())) {
        const std::string name = item.path().filename().string();
        // The dot keeps out archives whose stem is merely longer: for "pack", the file "pack2.rar"
        // does not match.
        if (!name.starts_with(stem + ".")) continue;
        const std::string rest = name.substr(stem.size());
        if (rest == ".rar") {
            first = item.path().string();
        } else if ((rest.starts_with(".part") && rest.ends_with(".rar")) ||
                   (rest.size() == 4 && rest[1] == 'r' && std::isdigit(static_cast<unsigned char>(rest[2])))) {
            volumes.push_back(item.path().string());
        }
    }
    // A directory walk has no set order. The paths share one folder, so comparing sizes compares
    // name lengths: "p.part9.rar" comes before "p.part10.rar", which plain text order would
    // reverse.
    std::sort(volumes.begin(), volumes.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    if (!first.empty()) volumes.insert(volumes.begin(), first);
    return volumes;
}

// 2014-08-26 12:00 UTC: any fixed time would do.
constexpr std::time_t kMemberTime = 1409054400;
constexpr std::size_t kChunk = 1 << 20;

// The result is false every time, so a check can give its reason and fail in one return statement.
bool refuse(const std::string& base, const std::string& why) {
    std::fprintf(stderr, "writeRarPackage(%s): %s\n", base.c_str(), why.c_str());
    return false;
}

// A name that stays inside the scratch tree, with either separator.
bool plainName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    // Goes part by part: in "a/../b" the second part runs from 2 to 4 and is refused, while "..a"
    // has three characters and passes. A trailing separator leaves an empty last part, which
    // passes too.
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

bool writeContent(const fs::path& path, const RarMember& member) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!member.fill) {
        out.write(member.content.data(), static_cast<std::streamsize>(member.content.size()));
        return static_cast<bool>(out);
    }
    // One chunk at most is held in memory, however large the member. A size of 2,500,000 asks fill
    // for 1,048,576 bytes twice and then for 402,848; a size of 0 leaves an empty file.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(member.size, kChunk)));
    for (std::uint64_t offset = 0; offset < member.size && out;) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(member.size - offset, kChunk));
        member.fill(offset, buffer.data(), count);
        out.write(buffer.data(), static_cast<std::streamsize>(count));
        offset += count;
    }
    return static_cast<bool>(out);
}

// Stops at the first member it refuses. Members before that one stay under root, which for
// writeRarPackage is the scratch tree, so the target folder is still untouched.
bool layOut(const fs::path& root, const std::vector<RarMember>& members, const std::string& base) {
    for (const RarMember& member : members) {
        if (member.mode != 0) return refuse(base, member.name + " has a special mode: use writeRar4");
        if (!plainName(member.name)) {
            return refuse(base, "\"" + member.name + "\" is not a plain name: use writeRar4");
        }
        const fs::path path = root / member.name;
        std::error_code error;
        fs::create_directories(member.directory ? path : path.parent_path(), error);
        // The error code decides, not the result: create_directories also returns false when the
        // folder already exists.
        if (error) return refuse(base, path.string() + ": " + error.message());
        if (!member.directory && !writeContent(path, member)) {
            return refuse(base, "cannot write " + path.string());
        }
    }
    return true;
}

// After every member is written: a folder's time changes with what is made in it.
void fixTimes(const fs::path& root) {
    const timespec times[2] = {{kMemberTime, 0}, {kMemberTime, 0}};
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
        ::utimensat(AT_FDCWD, item.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
}

// -cfg-: no .rarrc or RAR variable of the machine's; -r-: the listed paths alone, in their order.
std::string switchesFor(const RarPackageOptions& options) {
    std::string switches = "-cfg- -m0 -r-";
    // The "b" makes the archiver count in bytes: a volumeSize of 100000 adds " -v100000b".
    if (options.volumeSize > 0) switches += " -v" + std::to_string(options.volumeSize) + "b";
    return switches;
}

// The list file of what to archive: every member in order, each after its parent folders, as a
// recursive "rar a" would store them.
bool writeList(const fs::path& list, const std::vector<RarMember>& members) {
    // Keeps a path from being listed twice. Members "a/b/c.txt" and "a/d.txt" give the lines a,
    // a/b, a/b/c.txt and a/d.txt. A name must hold no line break, as each line stands for one
    // path.
    std::set<std::string> listed;
    std::ofstream out(list, std::ios::trunc);
    for (const RarMember& member : members) {
        for (std::size_t slash = member.name.find('/'); slash != std::string::npos;
             slash = member.name.find('/', slash + 1)) {
            const std::string parent = member.name.substr(0, slash);
            if (listed.insert(parent).second) out << parent << '\n';
        }
        if (listed.insert(member.name).second) out << member.name << '\n';
    }
    return static_cast<bool>(out);
}

// The file name of volume index (0-based).
std::string volumeName(const std::string& base, std::size_t index, const RarPackageOptions& options) {
    if (options.volumeSize == 0) return base + ".rar";
    char suffix[32];
    // The width is a minimum: index 0 with digits 2 gives ".part01.rar", and index 9 with digits 1
    // gives ".part10.rar". The buffer has room for a number of 22 digits.
    std::snprintf(suffix, sizeof suffix, ".part%0*zu.rar", options.digits, index + 1);
    return base + suffix;
}

}  // namespace

std::vector<std::string> writeRarPackage(const std::string& folder, const std::string& base,
                                         const std::vector<RarMember>& members,
                                         const RarPackageOptions& options) {
    TempDir scratch;
    const fs::path tree = scratch / "tree";
    const fs::path made = scratch / "made";
    std::error_code error;
    fs::create_directories(tree, error);
    fs::create_directories(made, error);
    if (!layOut(tree, members, base)) return {};
    // Must come after the layout and before the archiving, or the stored times would differ from
    // run to run.
    fixTimes(tree);
    const fs::path list = scratch / "list";
    if (!writeList(list, members)) return {};
    std::string output;
    if (!addToRar(tree.string(), (made / base).string(), switchesFor(options), quoted("@" + list.string()),
                  &output)) {
        refuse(base, "the archiver failed: " + output);
        return {};
    }
    // The folder made was empty before the run, so whatever is found there is this run's output.
    const std::vector<std::string> volumes = volumesOf((made / base).string());
    std::vector<std::string> placed;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        // The number comes from the place in the sorted list, not from the archiver's own name:
        // with digits 1, "p.part01.rar" lands as "p.part1.rar". The target folder must already
        // exist.
        const fs::path to = fs::path(folder) / volumeName(base, i, options);
        // Copied, not renamed: the folder may be on another file system than the scratch tree.
        if (!fs::copy_file(volumes[i], to, fs::copy_options::overwrite_existing, error)) {
            // Volumes copied before the failure stay in folder.
            refuse(base, to.string() + ": " + error.message());
            return {};
        }
        placed.push_back(to.string());
    }
    return placed;
}

bool haveRarArchiver() { return runCommand("command -v rar >/dev/null 2>&1") == 0; }

// Give archive as an absolute path: the command resolves it from inside folder, volumesOf from the
// process's current folder. Volumes left there earlier under the same name would be returned as
// well.
std::vector<std::string> makeRar(const std::string& folder, const std::string& archive,
                                 const std::string& switches, std::string* output) {
    const std::string command = "cd " + quoted(folder) + " && LANG=C.UTF-8 rar a -idq -r " + switches + " " +
                                quoted(archive + ".rar") + " . 2>&1";
    if (runCommand(command, output) != 0) return {};
    return volumesOf(archive);
}

// The files text goes into the command unquoted, so it can name several paths or an "@" list; the
// caller quotes whatever the shell would split.
bool addToRar(const std::string& folder, const std::string& archive, const std::string& switches,
              const std::string& files, std::string* output) {
    const std::string command = "cd " + quoted(folder) + " && LANG=C.UTF-8 rar a -idq " + switches + " " +
                                quoted(archive + ".rar") + " " + files + " 2>&1";
    return runCommand(command, output) == 0;
}

}  // namespace vortel::test
