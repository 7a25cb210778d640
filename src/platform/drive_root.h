// The root folder of a drive that a job writes to, held open while the job runs.
//
// A drive's path names the device only while the device is mounted there: once it goes (pulled,
// or unmounted with umount -l), the same path is a bare folder of the computer's disk, and
// anything written through it lands there. While a drive's root is held, every path on that drive
// (a drive path "E:/...", or a native path below its mount point) is resolved beneath the held
// descriptor, and only while the drive's folder still shows that same root: otherwise the path
// names nothing (nativePath gives an empty string, and file_system.h's functions fail with
// ENODEV), so a write fails as for a device that went and never reaches the folder left behind.
// Without a hold, paths are resolved by their text as before (detection, the versions, reads).
// Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/descriptor.h"

namespace vortel::platform {

struct HeldRoot;

// One job's hold on a drive's root; released when it goes. Holds of the same mount point nest:
// the newest one is used.
class DriveRootHold {
  public:
    DriveRootHold() = default;
    DriveRootHold(const DriveRootHold&) = delete;
    DriveRootHold& operator=(const DriveRootHold&) = delete;
    ~DriveRootHold();

    // Opens the root of drive ("E:") as the drive's folder shows it now and holds it from then
    // on, when isTheDevice (asked after the open) says the drive is the device and the folder
    // still shows the root opened. Otherwise false, and the root held before (if any) stays
    // held: a device that went stays unreachable through its folder until it is found again.
    // A native folder (no drive text) is not held; only isTheDevice is asked.
    bool renew(std::string_view drive, const std::function<bool()>& isTheDevice = {});
    bool holding() const { return held_ != nullptr; }
    // Closes the root held but keeps the drive unreachable until the next renew: for a service
    // that must unmount the volume (a format), which an open root would keep busy.
    void suspend();
    // Lets the root go when the job is over, so that the device can be ejected: paths on the drive
    // are resolved by their text again.
    void release();

  private:
    std::shared_ptr<HeldRoot> held_;
};

// The root folder at mountPoint, opened anew for the caller: beneath the held root when the
// mount point's drive is held (invalid, errno ENODEV, when its folder no longer shows that root),
// else opened by its path.
Descriptor openDriveRoot(const std::string& mountPoint);

// True when mountPoint is the mount point of a held drive root.
bool isHeldRoot(const std::string& mountPoint);

// The mount point of the held root whose folder holds native path (the longest), when one does:
// such a path stays a device's path when the drive table no longer lists the drive.
std::optional<std::string> heldRootHolding(const std::string& path);

}  // namespace vortel::platform
