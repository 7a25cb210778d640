// udisks2 on the system D-Bus: the removable volumes it knows, and what it does to them
// (mount, unmount, format, power off). Everything here answers "not there" when the system
// bus or the service is missing, and the callers fall back to the mount table.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortel::platform {

// A file system on a block device of a removable drive, as udisks2 reports it.
struct UdisksVolume {
    std::string block;  // object path of the block device
    std::string drive;  // object path of its drive
    std::string device;  // "/dev/sdb1"
    std::vector<std::string> mountPoints;
    // udisks2 asks that it not be shown (HintIgnore), or the system's root is on it.
    bool hidden = false;
};

class UdisksClient {
public:
    // A client on its own connection to the system bus; nullptr when the bus is missing or
    // no udisks2 service is on it, or when either did not answer in a few seconds (then
    // silent, when given, is set).
    static std::unique_ptr<UdisksClient> connect(bool* silent = nullptr);
    virtual ~UdisksClient() = default;

    // False once a call ran out of its time-out (a few seconds for questions, minutes for
    // unmount, mount and power off, an hour for a format); no further call is made then, and
    // each answers as if it failed.
    virtual bool answering() const = 0;
    // The file systems of removable drives, mounted or not, that are not hidden; nullopt when
    // udisks2 did not answer.
    virtual std::optional<std::vector<UdisksVolume>> removableVolumes() = 0;
    // The file system (of any drive) mounted at mountPoint; nullopt when udisks2 knows none.
    virtual std::optional<UdisksVolume> volumeMountedAt(const std::string& mountPoint) = 0;

    virtual bool unmount(const std::string& block) = 0;
    // Where the file system is mounted now; empty when mounting failed.
    virtual std::string mount(const std::string& block) = 0;
    // A new file system of the type with the label; a slow (not quick) format zeroes the
    // device first.
    virtual bool format(const std::string& block, const std::string& fileSystem, const std::string& label,
                        bool quick) = 0;
    virtual bool powerOff(const std::string& drive) = 0;
};

// The mount points of removable drives' file systems as udisks2 reports them, sorted; nullopt
// when udisks2 cannot be asked or does not answer in a few seconds. An answer, and a service
// that did not answer, is kept while the mount table stays the same (a drive comes or goes
// with a mount): every file operation on a drive path asks this.
std::optional<std::vector<std::string>> udisksRemovableMountPoints();

enum class EjectResult {
    poweredOff = 0,      // unmounted and powered off: the cable may be pulled
    unmountedOnly = 1,   // unmounted, but the drive cannot be powered off: safe to pull too
    busy = 2,            // the file system could not be unmounted (files are open): not safe
    notADevice = 3,      // the drive is absent, or no udisks2 drive is mounted at its folder
    serviceMissing = 4,  // no udisks2 on the system bus
    noAnswer = 5,        // the bus or udisks2 did not answer in time: the drive may still be mounted
};

// Unmounts the file system of a drive ("E:") and powers its drive off.
EjectResult ejectDrive(std::string_view driveRoot);

// What the person is told after an eject with this result, for the wizard and vortel-cli alike;
// untranslated, the front end translates it.
const char* ejectResultText(EjectResult result);

// Whether the user may pull the cable after an eject with this result.
inline bool safeToRemove(EjectResult result) {
    return result == EjectResult::poweredOff || result == EjectResult::unmountedOnly;
}

}  // namespace vortel::platform
