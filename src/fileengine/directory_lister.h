// One-folder listing with a pluggable name filter.
#pragma once

#include <string>
#include <vector>

namespace vortel {

class DirectoryLister;

// Decides whether a listed name is taken. Filters hold no state and live on the stack where
// the listing is made.
class FilenameFilter {
public:
    virtual bool accept(const DirectoryLister& lister, const std::string& name) const = 0;

protected:
    ~FilenameFilter() = default;
};

class DirectoryLister {
public:
    explicit DirectoryLister(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    // The names in the folder (no "." or ".."), in file-system order, that the filter accepts
    // (all when filter is null). Neither sorted nor recursive; files and folders alike. A folder
    // that cannot be read gives an empty list. Valid until the next call.
    const std::vector<std::string>& listEntries(const FilenameFilter* filter);

private:
    std::string path_;
    std::vector<std::string> entries_;
};

}  // namespace vortel
