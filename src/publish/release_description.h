// The description file of a release: one package of one index pair, in the publisher's own
// words, from which vortel-publish writes an update description. A text file "NAME.desc" in the
// index pair's folder, one "key: value" a line:
//
//   # the Europe maps of the third quarter        (a line starting with '#' is a comment)
//   type: map                     map, prog, voice, mapc, progc (or the number 1..5); required
//   version: 2014/08/26           required
//   releasedate: 2014-08-26
//   description: Europe map data
//   path: Navi/Maps               the package's place on the device (either separator)
//   volume: eu.part1.rar          the RAR volumes in the folder, in order; at least one
//   volume: eu.part2.rar
//   note: New roads in 42 countries.          each "note" is one line of the release notes
//   restore: Navi/Save/KSTPOI17.DAT           each "restore" one file the update puts back
//   device: KESTRA-ROAMER5        a further model; the model folder's name always comes first
//   removemode: DeleteMode        DeleteMode, FormatMode or LowLevelFormat
//   vortelminver: 1.2.0
//   digest: sha1                  sha1 (the default) or md5: what the document proves with
//
// Blanks around keys and values are dropped. Every key but volume, note, restore and device
// may be given once; an unknown key is refused, so that a misspelt one is never lost.
// Any thread; reads nothing but the text it is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/digest.h"
#include "publish/publish_error.h"

namespace vortel::publish {

struct ReleaseDescription {
    std::int32_t type = 0;
    std::string version;
    std::string releasedate;
    std::string description;
    std::string path;
    std::vector<std::string> volumes;  // file names in the description's folder
    std::vector<std::string> notes;
    std::vector<std::string> restoreFiles;
    std::vector<std::string> devices;  // further models
    std::string removeMode;            // empty: none
    std::string vortelminver;
    discovery::DigestAlgorithm digest = discovery::DigestAlgorithm::sha1;
};

// Reads a description file's text. On a refusal the message names the line and says why.
Outcome readReleaseDescription(std::string_view text, ReleaseDescription& out);

// True when a path from a description (a place on the device) stays on the device: no ".."
// component, no drive "X:", no separator doubled up into a network name. A leading separator
// is allowed: descriptions write "/Navi/Maps" as well as "Navi/Maps".
bool isDevicePath(std::string_view path);

}  // namespace vortel::publish
