// The folder a package is unpacked into, written only beneath itself: each folder of an entry's
// path is opened from the one above without following a link, and files are created the same
// way, so that nothing an archive names (or a link left in the folder) leads the writes out.
// Regular files and folders only. Single-threaded; holds the destination open while it lives.
#pragma once

#include <cstdint>
#include <string>

#include "platform/descriptor.h"

namespace vortel::install {

class UnpackFolder {
  public:
    // Creates destination (a native path of the computer, trusted) when missing and opens it.
    // False, with errno in error(), when it cannot.
    bool open(const std::string& destination);

    // relative uses '/' between components and has been checked to stay below the folder.
    // Each returns false with errno in error(); ELOOP or ENOTDIR when a link or a file stands
    // where a folder of the path should be.
    bool makeFolder(const std::string& relative);
    platform::Descriptor createFile(const std::string& relative);
    platform::Descriptor openFile(const std::string& relative);

    int error() const { return error_; }

  private:
    // The folder that holds relative's last component, created when missing; invalid on failure.
    platform::Descriptor parentOf(const std::string& relative, std::string& leaf);

    platform::Descriptor root_;
    int error_ = 0;
};

// Copies from its position to its end into to; false with errno in error.
bool copyDescriptor(int from, int to, std::uint64_t& copied, int& error);

}  // namespace vortel::install
