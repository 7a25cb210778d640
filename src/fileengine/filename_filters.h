// The name filters of the tree walks.
#pragma once

#include "fileengine/directory_lister.h"

namespace vortel {

// Backup collection: at a drive root ("E:") leaves out "Recycled", "RECYCLER" and
// "System Volume Information" (exact case); takes everything elsewhere.
class MyFilenameFilterBDF final : public FilenameFilter {
public:
    bool accept(const DirectoryLister& lister, const std::string& name) const override;
};

// Folders only: takes a name when lister path + separator + name is an existing folder.
class MyFilenameFilterCF final : public FilenameFilter {
public:
    bool accept(const DirectoryLister& lister, const std::string& name) const override;
};
using MyFilenameFilterTCU = MyFilenameFilterCF;  // update file check
using MyFilenameFilterTI = MyFilenameFilterCF;   // install

// User-file collection: inside a folder named "Navi" (any case) leaves out "Maps" (any case).
class MyFilenameFilterCUF final : public FilenameFilter {
public:
    bool accept(const DirectoryLister& lister, const std::string& name) const override;
};

}  // namespace vortel
