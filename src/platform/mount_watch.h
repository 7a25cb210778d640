// Waits for the system's mount table to change (a card mounted or taken away) instead of
// reading it again and again: the kernel marks /proc/self/mountinfo at every mount and unmount.
#pragma once

#include <chrono>

#include "platform/descriptor.h"

namespace vortel::platform {

enum class MountWait {
    changed,  // something was mounted or unmounted since the last wait (or since the watch began)
    woken,    // the wake descriptor became readable: the caller was asked to stop
    timedOut,
    failed,   // the table cannot be watched: the caller looks again on its own
};

class MountWatch {
public:
    MountWatch();
    // False where the table cannot be opened (no /proc): every wait then reports failed.
    bool ok() const { return table_.valid(); }

    // Sleeps until the table changes, wakeDescriptor (when not -1) becomes readable, or timeout
    // passes. The wake descriptor is only looked at, never read.
    MountWait wait(std::chrono::milliseconds timeout, int wakeDescriptor = -1);

private:
    Descriptor table_;
};

}  // namespace vortel::platform
