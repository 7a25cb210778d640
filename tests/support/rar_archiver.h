// Packages made by the real RAR archiver (Debian non-free "rar", RAR5 only), as a maker makes
// them: the tests hand it a folder and its switches, and get the volumes it wrote.
#pragma once

#include <string>
#include <vector>

namespace vortel::test {

// True when the archiver is installed; a test without it should skip.
bool haveRarArchiver();

// Runs "rar a SWITCHES -r ARCHIVE ." inside folder (with a UTF-8 locale, so names beyond ASCII
// are kept) and returns the archive's volumes in order ("NAME.rar", or "NAME.part1.rar" ...,
// or "NAME.rar", "NAME.r00" ... with -vn). archive is a path without ".rar". Empty on failure,
// with what the archiver said in output.
std::vector<std::string> makeRar(const std::string& folder, const std::string& archive,
                                 const std::string& switches, std::string* output = nullptr);

// "rar a" of the named files only (relative to folder), to add to an existing archive.
bool addToRar(const std::string& folder, const std::string& archive, const std::string& switches,
              const std::string& files, std::string* output = nullptr);

}  // namespace vortel::test
