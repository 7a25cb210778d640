// The releases folder that vortel-publish reads: per device model and index pair, the
// descriptions and their package volumes, and the program builds already in the field.
//
//   RELEASES/
//     Fake/Kestra.exe          optional: the placeholder program devices fetch before an install
//     builds.txt               optional: "<40 hex digits of a program file's SHA-1> <version>"
//                              a line, for builds no longer published ('#' starts a comment)
//     KESTRA-M9/               a device model: the first "supporteddevices" entry
//       3_7/                   an index pair "<mapindex>_<apindex>" (signed decimals: -1_-1):
//                              the answer for kestra/vortel.aspx?mapindex=3&apindex=7
//         1-map.desc           descriptions (see release_description.h), in the answer in
//         2-prog.desc          the byte order of their file names
//         eu.part1.rar ...     the volumes they name
//
// Names starting with '.' are passed over; other files beside the model folders are too. An
// index pair belongs to one model only, as a device's query names no model.
//
// Reads only; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "publish/publish_error.h"
#include "publish/release_description.h"

namespace vortel::publish {

struct ReleaseFile {
    std::string name;  // as the publisher reads it: "KESTRA-M9/3_7/2-prog.desc"
    ReleaseDescription description;
};

struct PairRelease {
    std::string model;
    std::string name;    // "KESTRA-M9/3_7"
    std::string folder;  // native path of the pair's folder
    int mapIndex = -1;
    int programIndex = -1;
    std::vector<ReleaseFile> files;
};

struct KnownBuild {
    std::string sha1;  // 40 lower-case hex digits
    std::string version;
    std::string from;  // where it was read: "builds.txt line 3"
};

struct ReleaseTree {
    std::vector<PairRelease> pairs;  // in order of model, then folder name
    std::vector<KnownBuild> builds;
    std::string placeholder;  // native path of Fake/Kestra.exe; empty when there is none
    std::vector<std::string> warnings;  // things that are published anyway, for the publisher
};

// Reads "<mapindex>_<apindex>" (each an int, optionally negative); false for anything else.
bool parseIndexPair(std::string_view name, int& mapIndex, int& programIndex);

// Reads the whole folder. Refuses a description file that does not read, a volume that is not
// a regular file in the description's folder, an index pair folder without descriptions, an
// index pair that two models claim, and a bad line of builds.txt; folderFailed when the folder
// cannot be listed.
Outcome readReleaseTree(const std::string& root, ReleaseTree& out);

}  // namespace vortel::publish
