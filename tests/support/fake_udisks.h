// A private message bus standing in for the system bus, with udisks2 on it: the real udisksd
// (which knows loop devices, but as drives of no Drive, so neither removable nor able to power
// off), or a small udisks2 service (fake_udisks.py) that serves real loop devices as removable
// drives: it mounts, unmounts, formats and "powers off" for real, and logs each call.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace vortel::test {

// A dbus-daemon of its own; DBUS_SYSTEM_BUS_ADDRESS (or the variable given, such as
// DBUS_SESSION_BUS_ADDRESS) names it while it lives. Stopped by its pid.
class PrivateSystemBus {
public:
    explicit PrivateSystemBus(std::string variable = "DBUS_SYSTEM_BUS_ADDRESS");
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;
    ~PrivateSystemBus();
    bool ok() const { return pid_ > 0 && !address_.empty(); }
    const std::string& address() const { return address_; }
    pid_t pid() const { return pid_; }

private:
    std::string variable_;
    pid_t pid_ = -1;
    std::string address_;
    bool hadOld_ = false;
    std::string old_;
};

struct FakeVolume {
    FakeVolume(std::string name_, std::string device_, std::string mountAt_, bool removable_ = true)
        : name(std::move(name_)), device(std::move(device_)), mountAt(std::move(mountAt_)), removable(removable_) {}

    std::string name;    // object path element of its block device and drive
    std::string device;  // the loop device
    std::string mountAt;  // where Mount puts it
    bool removable = true;
    bool hintIgnore = false;  // udisks2's "do not show it"
    bool failFormat = false;
    bool failUnmount = false;
    std::string mountAfterFormatAt;  // where the first Mount after a format puts it instead
    // A method that never returns once called for this volume ("GetAll", "Unmount"; or
    // "GetBlockDevices"): the whole service then stops answering, as a hung daemon does.
    std::string hangOn;
};

// The fake udisks2 service on the bus DBUS_SYSTEM_BUS_ADDRESS names; ok() once it owns its
// name. Stopped by its pid; mounts it moved to mountAfterFormatAt are undone at the end.
class FakeUdisks {
public:
    explicit FakeUdisks(std::vector<FakeVolume> volumes);
    FakeUdisks(const FakeUdisks&) = delete;
    FakeUdisks& operator=(const FakeUdisks&) = delete;
    ~FakeUdisks();
    bool ok() const { return ready_; }
    // The methods called so far, one line each: "Unmount card", "Format card ext4 NAVI".
    std::vector<std::string> calls() const;

private:
    std::vector<FakeVolume> volumes_;
    TempDir work_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The real udisksd on the bus DBUS_SYSTEM_BUS_ADDRESS names, with systemd-udevd (when none
// runs) to tell it about the given block devices. ok() once udisksd serves every one of them;
// false when the programs are missing. Both are stopped by their pid; file systems of the
// devices that udisksd mounted under /media are unmounted at the end. A udevd started here
// leaves /dev/disk and /run/udev as it found them: links it made while it ran would go stale
// and name other file systems on a reused loop device. One at a time across processes.
class RealUdisks {
public:
    explicit RealUdisks(std::vector<std::string> devices);
    RealUdisks(const RealUdisks&) = delete;
    RealUdisks& operator=(const RealUdisks&) = delete;
    ~RealUdisks();
    bool ok() const { return ready_; }
    // Whether systemd-udevd and udisksd are installed.
    static bool installed();

private:
    std::vector<std::string> devices_;
    int lock_ = -1;
    bool hadDevDisk_ = true;
    bool hadRunUdev_ = true;
    bool hadMediaFolder_ = true;  // udisksd's own mount folder, /media/root
    pid_t udevd_ = -1;
    pid_t udisksd_ = -1;
    bool ready_ = false;
};

}  // namespace vortel::test
