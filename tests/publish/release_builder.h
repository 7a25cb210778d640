// Releases folders for the tests of vortel-publish and of the nginx site, with packages made by
// the real RAR archiver, and a way to run the publishing tool as a real process.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli_support.h"

namespace vortel::test {

// Files of a package: path inside the archive -> content.
using PackageFiles = std::map<std::string, std::string>;

// Archives files with "rar a SWITCHES" as pairFolder/base(.partN).rar and returns the volumes'
// file names in order; empty (and a test failure) when the archiver fails.
std::vector<std::string> rarPackage(const std::string& pairFolder, const std::string& base, const PackageFiles& files,
                                    const std::string& switches = "-m0");

// A description file's text: type, version, path (when not empty), each volume, then extra lines.
std::string descriptionText(const std::string& type, const std::string& version, const std::string& path,
                            const std::vector<std::string>& volumes, const std::string& extra = "");

// The sample releases for model KESTRA-M9 and the index pair -1_-1 (what vortel-cli asks by
// default): a map of kSampleMapVersion in several volumes and a program of
// kSampleProgramVersion (kSampleProgram as Navi/Kestra.exe), the placeholder program, and
// builds.txt naming the sample device's older program as "1.0". mapSeed varies the map's bytes.
void writeSampleReleases(const std::string& root, unsigned mapSeed = 1);

// The pair folder of the sample releases.
std::string samplePair(const std::string& root);

// The older program the sample device holds, and the version builds.txt gives it.
inline constexpr const char* kOldProgram = "KESTRA navigation program 1.0\n";
inline constexpr const char* kOldProgramVersion = "1.0";

// SHA-1 of bytes, 40 lower-case hex digits.
std::string sha1OfBytes(const std::string& bytes);

// Runs vortel-publish with already quoted arguments.
CliRun runPublish(const std::string& arguments);

// Publishes releases into output for devices that fetch from baseUrl; a test failure when it fails.
// extra: further options ("--key FILE").
Json publish(const std::string& releases, const std::string& output, const std::string& baseUrl,
             const std::string& extra = "");

}  // namespace vortel::test
