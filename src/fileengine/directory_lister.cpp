/*
 * Reads one folder's names into a list the lister keeps and reuses, then lets an optional filter
 * strike names out of it.
 */
#include "fileengine/directory_lister.h"

#include <algorithm>

#include "platform/file_system.h"
#include "platform/paths.h"

namespace vortel {

const std::vector<std::string>& DirectoryLister::listEntries(const FilenameFilter* filter) {
    // Without this, the early return for an empty native path would hand back the names of the
    // previous call.
    entries_.clear();
    std::string native = platform::nativePath(path_);
    if (native.empty() || !platform::listDirectory(native, entries_)) return entries_;
    if (filter != nullptr) {
        std::erase_if(entries_, [&](const std::string& name) { return !filter->accept(*this, name); });
    }
    return entries_;
}

}  // namespace vortel
