// Packages made by the real RAR archiver (Debian non-free "rar", RAR5 only), as a maker makes
// them: the tests hand it a folder and its switches, and get the volumes it wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rar_member.h"  // RarMember

namespace vortel::test {

// True when the archiver is installed; a test without it should skip.
bool haveRarArchiver();

// Runs "rar a SWITCHES -r ARCHIVE ." inside folder (with a UTF-8 locale, so names beyond ASCII
// are kept) and returns the archive's volumes in order ("NAME.rar", or "NAME.part1.rar" ...;
// RAR5 has no "NAME.r00" names: this archiver takes -vn and still writes "NAME.partN.rar").
// archive is a path without ".rar". Empty on failure, with what the archiver said in output.
std::vector<std::string> makeRar(const std::string& folder, const std::string& archive,
                                 const std::string& switches, std::string* output = nullptr);

// "rar a" of the named files only (relative to folder), to add to an existing archive.
bool addToRar(const std::string& folder, const std::string& archive, const std::string& switches,
              const std::string& files, std::string* output = nullptr);

// RAR5 volumes are named base.partN.rar only; old names (base.r00 ...) are for the RAR4 writer.
struct RarPackageOptions {
    std::uint64_t volumeSize = 0;  // bytes per volume; 0 writes one archive base.rar
    int digits = 1;                // width of N in base.partN.rar
};

// An ordinary package from the archiver: the members (files and folders, parent folders made
// as needed) are laid out in a scratch tree with one fixed file time, so that the same members
// make the same bytes, and archived with stored data ("-m0": volume sizes follow content sizes)
// into folder, in volumes of options.volumeSize bytes. The volumes come back in order, named
// base.partN.rar with N of options.digits, as VORTEL names what it downloads, whatever the
// archiver chose: it pads N to the count it expects ("part01" from about ten on) and calls a set
// of one volume "base.rar". Earlier volumes of base are overwritten, not removed. Files are
// stored in the members' order, folders after them (the archiver's way). Refused, with nothing
// written and the reason on stderr: a special mode, or a name that is empty, absolute or climbs
// with "..": those are the RAR4 writer's.
std::vector<std::string> writeRarPackage(const std::string& folder, const std::string& base,
                                         const std::vector<RarMember>& members,
                                         const RarPackageOptions& options = {});

}  // namespace vortel::test
