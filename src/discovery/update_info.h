// Update records: what an update description says about one package, read from the control
// file or the update server's answer, and worked from by download, check and install.
//
// Plain values. The list that holds them belongs to whoever reads them (the wizard controller
// owns the running wizard's list); only one thread writes a list at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "discovery/digest.h"
#include "discovery/package_type.h"

namespace vortel::discovery {

// The type's word (packageTypeRow), "default" for a number that names no type.
const char* packageTypeWord(std::int32_t type);

// What a file action does on the device (carried out by the update actions).
enum class ActionKind : std::int32_t {
    unknown = 0,  // kept, but carrying it out fails
    rename = 1,
    deleteAllBut = 2,
    copy = 3,
};

// One file action. Parameters are paths relative to the folder the executor is given, as
// written in the document (either separator).
struct UpdateAction {
    ActionKind kind = ActionKind::unknown;
    std::optional<std::string> parameter1;
    std::optional<std::string> parameter2;

    friend bool operator==(const UpdateAction&, const UpdateAction&) = default;
};

// One package file: where to fetch it, its byte count (the download's progress total) and the
// digest that proves it.
struct UpdateSource {
    std::string uri;  // an HTTP address, or "file://" and a local path
    std::uint64_t size = 0;
    PackageDigest hash;
    // Set when the source comes from a list signed by a trusted key: then size is the signed
    // byte count too, and a file of any other size is not the package.
    bool sizeIsSigned = false;

    friend bool operator==(const UpdateSource&, const UpdateSource&) = default;
};

using SupportedDevices = std::vector<std::string>;
using UpdateSources = std::vector<UpdateSource>;
using UpdateActions = std::vector<UpdateAction>;

// One update description. A fresh record has type 0, size 0, empty texts and empty lists.
struct UpdateInfo {
    std::vector<std::string> restoreFiles;
    std::int32_t type = 0;  // a PackageType number as written; 0 when the description gave none
    std::string releasedate;
    std::string description;
    std::string version;
    std::string releasenote;
    std::string vortelminver;
    std::string path;  // place on the device, as written (either separator); empty: default
    std::uint64_t size = 0;
    SupportedDevices supporteddevices;
    UpdateSources sources;
    UpdateActions preactions;
    UpdateActions postactions;
    UpdateActions actions;
    // The text of the description's "RemoveMode" element, when it has one.
    std::optional<std::string> removeMode;

    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

// The update list, in document order. A deque, so that appending never moves the records
// already in it: a record (or a reference to it) held across a refreshing re-read stays valid.
using UpdateInfos = std::deque<UpdateInfo>;

// Empties every list of the record, for a description read again in place. Texts, type and
// size keep their old values until the new reading overwrites them.
void clearUpdateInfo(UpdateInfo& info);

// Local file name of the n-th source (1-based) of info. A "file://" address names a local file:
// the address without that prefix, separators made native. Otherwise the type word, ".part",
// n and ".rar" ("prog.part2.rar"), which the caller places in the download folder.
std::string packageFileName(const UpdateInfo& info, const UpdateSource& source, unsigned n);

// A version text, or nullopt when it could not be identified (no such package in the list,
// nothing readable on the device). An unknown version is never a text standing in for one.
using Version = std::optional<std::string>;

// The version of the first record of the given type; nullopt when the list has none.
Version findVersion(const UpdateInfos& list, PackageType type);

// The version as the user reads it: its text, or the translated "unknown".
std::string displayVersion(const Version& version);

}  // namespace vortel::discovery
