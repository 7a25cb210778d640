// A sample update catalog and a sample device for the demo and the end-to-end tests: a map and
// a program package in RAR volumes of 96 KiB made by the real archiver (rar), with their SHA-1
// digests, the placeholder program, and a device holding an older program, older maps and the
// user's own files.
#pragma once

#include <string>

namespace vortel::test {

// Writes the catalog folder the reference server serves (vortel.xml with @BASE@ addresses,
// packages/, Fake/Kestra.exe, versions.txt). False when a file cannot be written or the
// archiver is missing.
bool writeSampleCatalog(const std::string& catalogFolder);

// The same packages as a local update: a control file "update.xml" with "file://" sources in
// folder, beside the package volumes.
bool writeSampleControlFile(const std::string& folder);

// Fills folder with an older device: Navi/Kestra.exe, Navi/Maps, Navi/Save/KSTPOI17.DAT and a
// scratch file beside it, Navi/HikeMate/FireHydrant.htb, and a music file outside Navi.
bool writeSampleDevice(const std::string& folder);

// What the sample packages install, for checks.
inline constexpr const char* kSampleProgram = "KESTRA navigation program 2.0\n";
inline constexpr const char* kSampleMapVersion = "2014/8/26";
inline constexpr const char* kSampleProgramVersion = "2.0";

}  // namespace vortel::test
