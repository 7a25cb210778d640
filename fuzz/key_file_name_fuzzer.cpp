// Key file names come from the map folder of the device: without a readable map header the map
// version is read from them. A name that looks like a key file is also put in a map folder of
// its own, so that the folder reading path lists and picks it.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "discovery/server_settings.h"
#include "discovery/version_identification.h"
#include "test_support.h"

namespace {

bool endsWithKey(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".key";
}

bool isFileName(const std::string& name) {
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    (void)vortel::discovery::versionFromKeyFileName(name);
    if (!endsWithKey(name) || !isFileName(name)) return 0;

    static const vortel::test::TempDir scratch;
    const std::string maps = scratch / "Maps";
    std::error_code error;
    std::filesystem::remove_all(maps, error);
    std::filesystem::create_directories(maps);
    int fd = ::open((maps + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    (void)vortel::discovery::mapVersionOf(maps, vortel::discovery::ServerSettings{});
    return 0;
}
