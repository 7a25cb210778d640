// What the tests put into a RAR package, for both ways they make one: the RAR4 writer of the
// tests (rar4_writer.h) and the real archiver (rar_archiver.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vortel::test {

// One member of an archive. Its data is content, or, when fill is set, size bytes produced on
// the fly (fill(offset, out, count) writes count bytes of the file starting at offset).
struct RarMember {
    std::string name;  // stored as given; '/' separates folders (host Unix)
    bool directory = false;
    std::string content;
    std::uint64_t size = 0;
    std::function<void(std::uint64_t offset, char* out, std::size_t count)> fill;
    // Unix mode stored instead of the file or folder one (0010644: a pipe); the RAR4 writer's
    // only: the archiver's packages refuse it.
    std::uint32_t mode = 0;
};

}  // namespace vortel::test
