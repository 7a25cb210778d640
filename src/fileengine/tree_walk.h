// Walks over folder trees: collection, search and emptying.
//
// Per-entry failures never stop a walk. Reentrant; called on worker threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fileengine/directory_lister.h"

namespace vortel {

// Appends the tree under current to the lists, depth first. Relative paths are the last
// (length(P) - rootLength - 1) characters of each entry path P, so callers pass the root
// itself as current and its length as rootLength. dirList comes out in pre-order, fileList in
// walk order; totalBytes sums the sizes that could be read (an unreadable file is still
// listed). The filter applies at every level; a file named excludedName (any case, any
// depth) is skipped when excludedName is given. A missing root collects nothing.
void collectTree(const std::string& current, std::size_t rootLength, const FilenameFilter* filter,
                 const std::string* excludedName, std::vector<std::string>& fileList,
                 std::vector<std::string>& dirList, std::uint64_t& totalBytes);

// Depth-first pre-order search below base for a folder whose last component equals
// wantedName ignoring case; the first match wins. Sets foundPath and found on success and
// leaves both untouched otherwise. filter is one of the folders-only filters.
void findDirectory(const std::string& base, const std::string& wantedName, const FilenameFilter& filter,
                   std::string& foundPath, bool& found);

// findDirectory with the folders-only filter: the path found, or empty.
std::string findDirectoryNamed(const std::string& base, const std::string& wantedName);

// The path below root whose components equal those of relative (separated by '/' or '\\')
// without regard to letter case, as they are spelled under root: an exact name is taken when
// there is one. Empty when a component is not there.
std::string findPathNoCase(const std::string& root, const std::string& relative);

// Deletes everything inside dir, logging each deletion as "deleteFile(%s)=%d" or
// "deleteDirectory(%s)=%d"; dir itself stays.
void emptyDirectory(const std::string& dir);

// Deletes everything inside dir without logging; dir itself stays. Always succeeds.
void clearDirectory(const std::string& dir);

}  // namespace vortel
