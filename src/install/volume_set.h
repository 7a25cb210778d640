// The volumes of a RAR package: found from the name of the first volume, put in their true
// order, and checked for completeness from their block structure before anything is unpacked.
//
// A volume set is complete when every volume lies whole on disk, each one but the last says
// that the archive goes on, and the last one says that it ends there. Volumes lying beyond the
// end (left over from an older, longer package) are not part of the set. Only block headers
// are read; no data is unpacked or checked here (the archive reader checks every entry's data).
// The reader itself ends an archive without a word where a volume is cut between two entries,
// or is missing where the volume before it ends between two; this walk is what finds those.
// Reentrant; any thread. Reads files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vortel::install {

// The name that follows volume in its naming scheme, in the same folder, or empty when the name
// has no scheme. "map.part1.rar" -> "map.part2.rar" (the digit width of the name is kept and
// grows only when the number needs it: "map.part9.rar" -> "map.part10.rar"); the old scheme
// "map.rar" -> "map.r00" -> "map.r01" ... "map.r99" -> "map.s00". Letter case is kept.
std::string nextVolumeName(const std::string& volume);

enum class ArchiveFormat { unknown, rar4, rar5 };

// What the block headers of one volume say.
struct VolumeLayout {
    ArchiveFormat format = ArchiveFormat::unknown;
    bool whole = false;              // readable blocks up to the end block or the end of the file
    bool continues = false;          // the archive goes on in the next volume
    bool startsInsideEntry = false;  // its first file block continues the previous volume's
    bool endsInsideEntry = false;    // its last file block goes on in the next volume
    bool solid = false;
    std::uint64_t entries = 0;  // entries that begin in this volume
};

// Reads the block headers of one volume (a native path). An unreadable file, a file that is not
// RAR4 or RAR5, one with encrypted headers, one cut inside a block, or a RAR5 volume without
// its end block (which the archiver always writes) is not whole.
VolumeLayout readVolumeLayout(const std::string& path);

enum class VolumeSetStatus {
    complete,
    volumeMissing,  // the first volume, or a volume the set announces, is not there
    volumeDamaged,  // a volume is cut short, not a RAR volume, or out of place in the set
};

struct VolumeSet {
    VolumeSetStatus status = VolumeSetStatus::volumeMissing;
    std::vector<std::string> volumes;  // in true order; those checked so far when incomplete
    std::uint64_t entries = 0;         // that the whole set holds, when complete
    std::string problem;               // what is wrong, for the debug output; empty if complete
};

// Finds and checks the volumes that belong to the archive whose first volume is firstVolume
// (a native path), looking for the further volumes in the same folder.
VolumeSet findVolumeSet(const std::string& firstVolume);

}  // namespace vortel::install
