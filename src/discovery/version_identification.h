// The versions already on the device: the navigation program's (from its file's SHA-1, looked
// up in a table of old builds, then asked of the update server) and the map data's (from the
// map header file, else from the names of the map's key files).
//
// A version that cannot be identified is nullopt; nothing reaches the user. These block the
// calling thread while they hash the program file and, for an unknown build, while the server
// answers (the URL reader's time-outs bound that). They read the device only. Any thread, as
// long as the WizardState is not changed meanwhile.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "discovery/digest.h"
#include "discovery/server_settings.h"
#include "discovery/wizard_state.h"

namespace vortel::discovery {

// One known program build: the version name it carries and the SHA-1 of its file.
struct OldVersionRow {
    const char* name;
    std::array<std::uint8_t, 20> sha1;
};

// The 24 known builds, in the order they are compared.
std::span<const OldVersionRow> oldVersionTable();

// The name of the first row whose digest equals sha1 (a SHA-1 digest); nullopt when none does.
std::optional<std::string> findOldVersion(const PackageDigest& sha1);

// The address that asks the server for a build's version: the main base address followed by
// "kestra/CharckVersion.aspx?sha1hash=" and 40 lower-case hex digits.
std::string versionQueryUrl(const std::string& mainServerUrl, const PackageDigest& sha1);

// Asks the server once for the version of the build with that digest. The "version" attribute
// of the answer's "device" root when it is not empty; nullopt otherwise. Writes the address
// ("%s\n") and, on failure, "ddlvis=null\n" (no answer), "ddlvdocload error\n" (not an XML
// document) or "ddlvno device\n" (another root) to the debug output. With trustedKeys set
// (the setting), an answer that is not signed by one of them for this very digest is no
// answer ("ddlvuntrusted\n"): the version stays unknown, so the device is not taken as up to date.
std::optional<std::string> queryProgramVersion(const std::string& mainServerUrl,
                                               const PackageDigest& sha1,
                                               const std::string& trustedKeys = {});

// The map version a key file's name carries: fields split at "_", the year after the first,
// then "month-day" ("2012/5/3") or the month followed by a label after the third "_" up to the
// next "." ("2012/6 (B3)"). Numbers are unsigned decimals read from the start of their field.
// nullopt for a name that lacks those fields or a number (such a file is passed over).
std::optional<std::string> versionFromKeyFileName(const std::string& name);

// The program version of the file at programFile (a device path). The server is asked only
// when askServer is set and the build is not in the table.
Version programVersionOf(const std::string& programFile, bool askServer, const ServerSettings& settings);

// The map version found in mapFolder (a device path): the header's date as "%d/%d/%d" when
// its text has "/" as fifth character; without a readable header, the last key file (in
// listing order) whose name carries a version.
Version mapVersionOf(const std::string& mapFolder, const ServerSettings& settings);

// The map folder on the device: the device root followed by state.mapsFolder().
std::string mapFolderPath(const WizardState& state);

// The device's program version, from state.programFilePath(); the server is never asked in
// local-update mode.
Version identifyProgramVersion(const WizardState& state, const ServerSettings& settings);

// The device's map version, from mapFolderPath(state).
Version identifyMapVersion(const WizardState& state, const ServerSettings& settings);

// The comparison of the up-to-date test. Map texts are read as "%d/%d/%d" (what cannot be read
// counts as 0); with a current day in 1..31 year, month and day must match, otherwise year and
// month. The program texts must be equal. An unknown current version is never up to date: the
// update is needed; an unknown latest map reads as 0/0/0 and an unknown latest program equals
// no current one.
bool versionsAreUpToDate(const Version& currentMap, const Version& currentProgram, const Version& latestMap,
                         const Version& latestProgram);

// True when the device already carries the update list's latest map and program versions.
bool isUpToDate(const WizardState& state, const ServerSettings& settings);

}  // namespace vortel::discovery
