#include "rar_archiver.h"

#include <algorithm>
#include <filesystem>

#include "test_support.h"

namespace vortel::test {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The archiver's volumes of archive, in their order: names sort in volume order in either
// scheme, except that the old scheme's first volume is the ".rar" before the ".r00".
std::vector<std::string> volumesOf(const std::string& archive) {
    const fs::path base(archive);
    const std::string stem = base.filename().string();
    std::vector<std::string> volumes;
    std::string first;
    for (const auto& item : fs::directory_iterator(base.parent_path())) {
        const std::string name = item.path().filename().string();
        if (!name.starts_with(stem + ".")) continue;
        const std::string rest = name.substr(stem.size());
        if (rest == ".rar") {
            first = item.path().string();
        } else if ((rest.starts_with(".part") && rest.ends_with(".rar")) ||
                   (rest.size() == 4 && rest[1] == 'r' && std::isdigit(static_cast<unsigned char>(rest[2])))) {
            volumes.push_back(item.path().string());
        }
    }
    std::sort(volumes.begin(), volumes.end());
    if (!first.empty()) volumes.insert(volumes.begin(), first);
    return volumes;
}

}  // namespace

bool haveRarArchiver() { return runCommand("command -v rar >/dev/null 2>&1") == 0; }

std::vector<std::string> makeRar(const std::string& folder, const std::string& archive,
                                 const std::string& switches, std::string* output) {
    const std::string command = "cd " + quoted(folder) + " && LANG=C.UTF-8 rar a -idq -r " + switches + " " +
                                quoted(archive + ".rar") + " . 2>&1";
    if (runCommand(command, output) != 0) return {};
    return volumesOf(archive);
}

bool addToRar(const std::string& folder, const std::string& archive, const std::string& switches,
              const std::string& files, std::string* output) {
    const std::string command = "cd " + quoted(folder) + " && LANG=C.UTF-8 rar a -idq " + switches + " " +
                                quoted(archive + ".rar") + " " + files + " 2>&1";
    return runCommand(command, output) == 0;
}

}  // namespace vortel::test
