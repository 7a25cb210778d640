#include "platform/drive_root.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/debug_output.h"
#include "platform/paths.h"

namespace vortel::platform {

struct HeldRoot {
    std::string mountPoint;
    Descriptor root;
    dev_t device = 0;
    ino_t inode = 0;
    std::atomic<bool> reportedGone{false};
};

namespace {

// The holds of every job, oldest first. A few at most.
struct HeldRoots {
    std::mutex lock;
    std::vector<std::shared_ptr<HeldRoot>> roots;
};

HeldRoots& heldRoots() {
    static HeldRoots held;
    return held;
}

std::shared_ptr<HeldRoot> newestHoldOf(const std::string& mountPoint) {
    HeldRoots& held = heldRoots();
    std::lock_guard<std::mutex> guard(held.lock);
    for (auto it = held.roots.rbegin(); it != held.roots.rend(); ++it) {
        if ((*it)->mountPoint == mountPoint) return *it;
    }
    return nullptr;
}

bool showsRoot(const std::string& mountPoint, dev_t device, ino_t inode) {
    struct stat now;
    return ::stat(mountPoint.c_str(), &now) == 0 && now.st_dev == device && now.st_ino == inode;
}

}  // namespace

DriveRootHold::~DriveRootHold() { release(); }

void DriveRootHold::release() {
    if (!held_) return;
    HeldRoots& held = heldRoots();
    std::lock_guard<std::mutex> guard(held.lock);
    held.roots.erase(std::remove(held.roots.begin(), held.roots.end(), held_), held.roots.end());
    held_.reset();
}

void DriveRootHold::suspend() {
    if (!held_) return;
    // A hold without a root shows nowhere: every path below its folder names nothing.
    auto closed = std::make_shared<HeldRoot>();
    closed->mountPoint = held_->mountPoint;
    HeldRoots& held = heldRoots();
    std::lock_guard<std::mutex> guard(held.lock);
    std::replace(held.roots.begin(), held.roots.end(), held_, closed);
    held_ = std::move(closed);
}

bool DriveRootHold::renew(std::string_view drive, const std::function<bool()>& isTheDevice) {
    // A native folder is no drive: nothing to hold, only the question to answer.
    if (!isDrivePath(drive)) return !isTheDevice || isTheDevice();
    const std::optional<std::string> mount = mountPointOf(drive[0]);
    if (!mount) return false;
    auto fresh = std::make_shared<HeldRoot>();
    fresh->mountPoint = *mount;
    // Opened before the drive is asked about, and kept only when the folder still shows it
    // afterwards: the root held is then the one that was found to be the device.
    fresh->root.reset(::open(mount->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat opened;
    if (!fresh->root.valid() || ::fstat(fresh->root.get(), &opened) != 0) return false;
    if (isTheDevice && !isTheDevice()) return false;
    if (!showsRoot(*mount, opened.st_dev, opened.st_ino)) return false;
    fresh->device = opened.st_dev;
    fresh->inode = opened.st_ino;
    release();
    HeldRoots& held = heldRoots();
    std::lock_guard<std::mutex> guard(held.lock);
    held.roots.push_back(fresh);
    held_ = std::move(fresh);
    return true;
}

Descriptor openDriveRoot(const std::string& mountPoint) {
    const std::shared_ptr<HeldRoot> held = newestHoldOf(mountPoint);
    if (!held) return Descriptor(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held->root.valid() || !showsRoot(mountPoint, held->device, held->inode)) {
        if (!held->reportedGone.exchange(true)) {
            debugPrintf("%s no longer shows the device's root; nothing is written through it\n",
                        mountPoint.c_str());
        }
        errno = ENODEV;
        return Descriptor();
    }
    // A description of its own, so that a listing's position is never shared with another.
    return Descriptor(::openat(held->root.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool isHeldRoot(const std::string& mountPoint) { return newestHoldOf(mountPoint) != nullptr; }

std::optional<std::string> heldRootHolding(const std::string& path) {
    HeldRoots& held = heldRoots();
    std::lock_guard<std::mutex> guard(held.lock);
    std::optional<std::string> found;
    for (const std::shared_ptr<HeldRoot>& root : held.roots) {
        const std::string& mount = root->mountPoint;
        if (mount.size() <= 1 || path.compare(0, mount.size(), mount) != 0) continue;
        if (path.size() != mount.size() && path[mount.size()] != '/') continue;
        if (!found || mount.size() > found->size()) found = mount;
    }
    return found;
}

}  // namespace vortel::platform
