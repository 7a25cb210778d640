// Finding the drive that holds the device's navigation files.
//
// A candidate is a drive C: to Z: of 500 to 16,384 MiB (inclusive) on which the navigation
// folder exists. Called on the detection job's worker thread.
#pragma once

#include <string>
#include <vector>

#include "fileengine/progress.h"
#include "platform/mount_watch.h"

namespace vortel::discovery {

// A model detected through the device itself (USB) rather than its card in a card reader:
// an empty model, or one containing "V-330", "T2200" or "KESTRA" (case-sensitive).
bool isDirectConnectModel(const std::string& model);

// The candidate drives ("E:") in letter order for the navigation folder (e.g. "/Navi";
// empty means any drive of a suitable size). When none has that folder and it is not the
// standard one, drives with a "Navi" folder at their root are taken instead.
std::vector<std::string> findCandidateDrives(const std::string& naviFolder);

enum class ScanResult {
    found = 0,    // exactly one candidate; drive holds it
    several = 1,  // more than one candidate
    stopped = 2,  // a stop was requested before any candidate appeared
};

// "More than one memory card was found: NAVI, 600.0 MB volume. ...", translated.
std::string severalCardsText(const std::vector<std::string>& drives);

// Waits until at least one candidate exists, looking again when the mount table changes (and
// every few seconds, for a folder made on a card already there).
// Sleeps until a card may have come or gone: the mount table changed (watch began before the
// last look at the drives), the stop came, or a few seconds passed; true when stopped.
bool waitForDriveChange(platform::MountWatch& watch, Progress& progress);

ScanResult scanDrives(const std::string& naviFolder, std::string& drive, Progress& progress);

// The detection job: takes the one candidate already there at once; else asks the user to
// attach the device (or card) and waits for exactly one candidate, asking to remove the others while there are several. True with the drive text
// once found; false only when a stop was requested.
bool detectDevice(const std::string& naviFolder, const std::string& model, Progress& progress,
                  std::string& drive);

}  // namespace vortel::discovery
