// A private message bus standing in for the system bus, and a small udisks2 service on it
// (fake_udisks.py) that serves real loop devices: mounts, unmounts, formats and "powers off"
// for real, and logs each call.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace vortel::test {

// A dbus-daemon of its own; DBUS_SYSTEM_BUS_ADDRESS names it while it lives. Stopped by its pid.
class PrivateSystemBus {
public:
    PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;
    ~PrivateSystemBus();
    bool ok() const { return pid_ > 0 && !address_.empty(); }
    const std::string& address() const { return address_; }

private:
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
    bool failFormat = false;
    bool failUnmount = false;
    std::string mountAfterFormatAt;  // where the first Mount after a format puts it instead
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

}  // namespace vortel::test
