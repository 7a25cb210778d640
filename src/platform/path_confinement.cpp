#include "platform/path_confinement.h"

namespace vortel::platform {

bool hasParentComponent(std::string_view path) {
    for (;;) {
        const std::size_t end = path.find_first_of("/\\");
        if (path.substr(0, end) == "..") return true;
        if (end == std::string_view::npos) return false;
        path.remove_prefix(end + 1);
    }
}

bool isConfinedRelativePath(std::string_view path) {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return false;
    if (path.size() >= 2 && path[1] == ':') return false;  // a drive, or what a Windows tool would take for one
    return !hasParentComponent(path);
}

}  // namespace vortel::platform
