// What the fuzz targets share: a property check that libFuzzer reports as a crash, and the
// writing of an input as a file for the readers that take a path.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vortel::fuzz {

// Stops the run when a property of a reader does not hold; libFuzzer keeps the input.
inline void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Makes path hold exactly the given bytes; a file that cannot be written is a finding too.
inline void writeWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0);
    check(::write(fd, data, size) == static_cast<ssize_t>(size));
    ::close(fd);
}

}  // namespace vortel::fuzz
