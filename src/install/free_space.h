// Making sure the device can take the new files before anything on it is saved or removed.
//
// Sizes are counted in whole clusters of the device. Runs on the install chain's worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "discovery/update_info.h"
#include "fileengine/progress.h"

namespace vortel::install {

// Where the room is measured. Folders are device paths ("/Navi", "/Navi/Maps") as the wizard
// state gives them; workFolder ends with a separator.
struct RoomInputs {
    std::string deviceRoot;  // "E:"
    std::string workFolder;
    std::string naviFolder;
    std::string mapsFolder;
    // The folder the removal takes ("/Navi", "/CarNavi"); empty: the navigation folder, or
    // "/Navi" when the list names none.
    std::string programFolder;
};

// Adds what one unpacked tree needs on the device (cluster-rounded new files) to needed, and
// what it frees (the device files it replaces) to freed; an empty targetRoot frees nothing.
void countPackageTree(const std::string& sourceRoot, const std::string& targetRoot, std::uint32_t clusterSize,
                      std::uint64_t& needed, std::uint64_t& freed);

// True when the device has room for every package of the list. False with deficit set when it
// has not; false with deficit 0 when the device's cluster size cannot be read (it is gone).
// A map package frees the whole present map folder only where it goes before the install (the
// removal takes it, or the install empties it first); elsewhere it frees the files it replaces.
bool mapFolderGoesWhole(const RoomInputs& inputs, const discovery::PackageTypeRow& row);
bool checkDeviceRoom(const RoomInputs& inputs, const discovery::UpdateInfos& list, std::uint64_t& deficit);

// What the device's file system cannot hold, found before anything on it changes: on FAT32 a
// file of 4 GiB or more, on FAT32 and exFAT a name with one of : ? * < > " | \ in it. The
// translated sentence names the first such file of the unpacked packages and the file system;
// empty when every file fits (or the file system is neither).
std::string fileTheDeviceCannotHold(const RoomInputs& inputs, const discovery::UpdateInfos& list);

// The deficit as the user is told it: whole MiB plus one.
std::uint64_t deficitMegabytes(std::uint64_t deficit);

// The waiting job: while the device is too full, asks the user to make room and looks again
// after `pause`. True once there is room; false only when a stop was requested.
bool waitForDeviceRoom(const RoomInputs& inputs, const discovery::UpdateInfos& list, Progress& progress,
                       std::chrono::milliseconds pause = std::chrono::milliseconds(3000));

}  // namespace vortel::install
