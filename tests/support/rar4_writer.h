// Writes RAR4 archives for tests: store method only, files and folders, optionally split into
// volumes of a chosen size with the volume flags and end blocks that unrar expects. Every header
// carries its right CRC.
//
// Ordinary packages come from the real archiver (rar_archiver.h); this writer is for what no
// archiver makes on purpose: names that climb or are absolute, special modes, headers changed
// afterwards, and RAR4 volume sets, which today's archiver (RAR5 only) cannot write: old names
// (base.r00), numbers that outgrow their width, a volume that ends between two entries.
//
// A file is split wherever a volume fills up; a header is never split, so a volume may also end
// between two members when the next header does not fit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rar_member.h"

namespace vortel::test {

enum class VolumeNaming {
    partN,     // base.part1.rar, base.part2.rar ... (new numbering)
    oldStyle,  // base.rar, base.r00, base.r01 ... base.r99, base.s00 ...
};

struct Rar4Options {
    std::uint64_t volumeSize = 0;  // bytes per volume; 0 writes one plain archive base.rar
    VolumeNaming naming = VolumeNaming::partN;
    int digits = 1;  // width of N in base.partN.rar
};

// Writes members in order under folder; returns the volume paths in order, or nothing when a
// file could not be written or the volume size cannot hold a header.
std::vector<std::string> writeRar4(const std::string& folder, const std::string& base,
                                   const std::vector<RarMember>& members,
                                   const Rar4Options& options = {});

// The file name of volume index (0-based) of base under options' naming.
std::string rar4VolumeName(const std::string& base, std::size_t index, const Rar4Options& options);

}  // namespace vortel::test
