// Package decompression: unpacks the RAR archive of one update package into the folder of the
// work folder that is reserved for the package's type, where the free-space check, the install
// and the update file check read it.
//
// Threads: runs on the calling (worker) thread and blocks it for the whole extraction; one
// archive is read at a time in the process (see rar_reader.h). The reading thread's locale is
// switched to C.UTF-8 during an extraction, so that volume names beyond ASCII open whatever the
// process locale, and put back after.
//
// What is read: every form of RAR archive that the RAR authors' reader reads: RAR 1.5 to 4.x
// and RAR5, solid or not, single or in volumes of either naming ("map.part1.rar", or
// "map.rar", "map.r00", ...), with recovery records, BLAKE2 or CRC32 checksums. The reader
// decodes and checks every entry's data against its checksum (stored entries too); VORTEL
// writes the files itself. Identical files stored as references ("rar a -oi") and hard links
// are written as real copies; of the file versions that "rar a -ver" keeps ("name;1", ...)
// only the current one is written; empty folders are made.
//
// Disk: reads the volumes; deletes the type's destination folder and writes the unpacked tree
// into it, beneath the folder only: each folder of an entry's path is opened from the one above
// without following a link. Before a byte is written, every entry is named and the package is
// refused for any one that is absolute or holds a ".." component (with '/' or '\\' as
// separator), that is neither a regular file nor a folder (a link, a pipe or a device file
// would be refused by the install's copy, or block it, after the device was already changed),
// or that is encrypted. Owners are not restored; file times are. A failed extraction removes
// what it wrote (damaged data shows only as it is decoded); a refusal says why in words for
// the person.
#pragma once

#include <cstdint>
#include <string>

#include "discovery/update_info.h"
#include "fileengine/progress.h"

namespace vortel::install {

// Outcome of a decompression. Every code but done is a failure the install chain stops on.
enum class DecompressResult : std::int32_t {
    done = 0,
    noSource = 1,        // the package record names no file to unpack
    unknownType = 2,     // the package type has no destination folder
    volumeMissing = 3,   // the first volume, or one that the set announces, is not there
    archiveDamaged = 4,  // cut short, corrupt, encrypted, or not read whole by the reader
    pathRefused = 5,     // an entry would land outside the destination
    writeFailed = 6,     // the destination could not be written (full disk, no access)
    entryRefused = 7,    // an entry is neither a file nor a folder (a link, a pipe, a device)
    encrypted = 8,       // protected by a password: no package is meant to be
    unknownFormat = 9,   // not a RAR archive, or one of a version the reader does not know
};

inline int toInt(DecompressResult r) { return static_cast<int>(r); }

// The folder name under "_decompress_" for a package type: 1 "_mapdata_", 2 "_program_",
// 3 "_voice_", 4 "_custom_mapdata_", 5 "_custom_program_", 6 "_custom_data_"; empty otherwise.
std::string decompressFolderName(std::int32_t type);

// The destination of a package type: workFolder + "_decompress_/" + folder name + "/" (the work
// folder is a native path, with or without a trailing separator); empty for an unknown type.
std::string decompressDestination(const std::string& workFolder, std::int32_t type);

// Unpacks the archive whose first volume is firstVolumePath (a native path) with full paths
// into destinationFolder, which is created when missing. The further volumes are found in the
// same folder from the first one's name (see volume_set.h). Returns done, volumeMissing,
// archiveDamaged, pathRefused, entryRefused, encrypted, unknownFormat or writeFailed; on failure
// a debug line names the cause and reason (when given) receives a translated sentence saying
// why for the person. progress (when given) receives the bytes written of all to write.
DecompressResult extractArchive(const std::string& firstVolumePath,
                                const std::string& destinationFolder, std::string* reason = nullptr,
                                Progress* progress = nullptr);

// The decompression job for one package: shows the status text for its type (types 1 and 4
// "Unpacking the map data...", 2 and 5 "Unpacking the navigation program...", 6 "Unpacking the data...",
// 3 none), empties the type's destination and unpacks the archive named by the first source into
// it; the result goes to the debug output only. The archive path is packageFolder +
// packageFileName of the first source, or that name alone when it is an absolute local path.
// Runs once; the same archive would fail the same way again. reason as for extractArchive.
DecompressResult decompressPackage(const discovery::UpdateInfo& info,
                                   const std::string& packageFolder, const std::string& workFolder,
                                   Progress& progress, std::string* reason = nullptr);

}  // namespace vortel::install
