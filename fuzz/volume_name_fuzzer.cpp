// The names of a package's further volumes are made from the first volume's name, which comes
// from the update description. Beyond not crashing: each next name stays in the first one's
// folder, never names "." or "..", and moves on (a set cannot go round in a circle).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "install/volume_set.h"

namespace {

using vortel::fuzz::check;

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string first(reinterpret_cast<const char*>(data), size);
    const std::string folder = folderOf(first);
    std::string current = first;
    // More steps than the old scheme has names (".r00" ... ".z99").
    for (int step = 0; step < 1000; ++step) {
        std::string next = vortel::install::nextVolumeName(current);
        if (next.empty()) break;
        check(folderOf(next) == folder);
        const std::string name = next.substr(folder.size());
        check(!name.empty() && name != "." && name != "..");
        check(next != current && next.size() >= current.size());
        current = std::move(next);
    }
    return 0;
}
