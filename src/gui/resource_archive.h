// The program's embedded resource archive: one ZIP of layouts, pictures and message catalogs,
// linked into the program at build time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class wxMemoryInputStream;

namespace vortel::gui {

// The archive's bytes as linked into the program.
std::string_view resourceArchiveBytes();

// The whole content of the entry of that exact name ("image/g.jpg", case-sensitive, "/" as
// separator), or null when the archive has no such entry. The buffer is
// the caller's own; the archive is never touched.
std::unique_ptr<std::vector<char>> readResource(const std::string& name);

// A readable stream over a copy of the entry, or null when there is no such entry. The stream
// owns its buffer.
std::unique_ptr<wxMemoryInputStream> openResource(const std::string& name);

// Reads entries from another archive; tests use it on archives of their own.
std::unique_ptr<std::vector<char>> readResourceFrom(std::string_view archive, const std::string& name);

}  // namespace vortel::gui
