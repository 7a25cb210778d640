#include "platform/mount_watch.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>

namespace vortel::platform {

MountWatch::MountWatch() : table_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {
    // The first poll reports the table's state at open as a change; take it now, so that a
    // wait reports only what happens after the watch began.
    if (table_.valid()) {
        pollfd first{table_.get(), POLLPRI, 0};
        ::poll(&first, 1, 0);
    }
}

MountWait MountWatch::wait(std::chrono::milliseconds timeout, int wakeDescriptor) {
    if (!ok()) return MountWait::failed;
    pollfd watched[2] = {{table_.get(), POLLPRI, 0}, {wakeDescriptor, POLLIN, 0}};
    const nfds_t count = wakeDescriptor >= 0 ? 2 : 1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(watched, count, static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return MountWait::failed;
        if (ready == 0) return MountWait::timedOut;
        if (count == 2 && (watched[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) return MountWait::woken;
        if ((watched[0].revents & (POLLPRI | POLLERR)) != 0) return MountWait::changed;
        return MountWait::failed;
    }
}

}  // namespace vortel::platform
