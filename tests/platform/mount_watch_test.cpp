#include "platform/mount_watch.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/mount_table.h"
#include "test_support.h"

namespace vortel::platform {
namespace {

using namespace std::chrono_literals;

// Mounts of tests running beside this one stay out of its own mount namespace, but a folder
// they remove still detaches its copy here, which the table reports as a change too; so a wait
// may wake for a change that is not the one looked for, and is then repeated.
bool isMounted(const std::string& point) { return mountRootAt(point) == "/"; }

bool changeSeenUntil(MountWatch& watch, const std::string& point, bool mounted) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const MountWait result = watch.wait(10s);
        if (result == MountWait::changed && isMounted(point) == mounted) return true;
        if (result != MountWait::changed) return false;
    }
    return false;
}

bool sleepsWhileNothingChanges(MountWatch& watch) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (watch.wait(50ms) == MountWait::timedOut) return true;
    }
    return false;
}

// The exit code names the first wait that went wrong.
int watchInPrivateNamespace(const std::string& point) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 10;
    MountWatch watch;
    if (!watch.ok()) return 11;
    if (!sleepsWhileNothingChanges(watch)) return 1;

    std::thread mounter([&] {
        std::this_thread::sleep_for(100ms);
        ::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m");
    });
    const bool mountSeen = changeSeenUntil(watch, point, true);
    mounter.join();
    if (!mountSeen) return 2;
    ::umount2(point.c_str(), MNT_DETACH);
    if (!changeSeenUntil(watch, point, false)) return 3;
    if (!sleepsWhileNothingChanges(watch)) return 4;  // each change is reported once

    Descriptor wake(::eventfd(0, EFD_CLOEXEC));
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        const std::uint64_t one = 1;
        if (::write(wake.get(), &one, sizeof one) < 0) return;
    });
    MountWait stopped = MountWait::changed;
    while (stopped == MountWait::changed) stopped = watch.wait(10s, wake.get());
    stopper.join();
    return stopped == MountWait::woken ? 0 : 5;
}

TEST(MountWatch, WakesForAMountAnUnmountAndAStopAndSleepsOtherwise) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    test::TempDir dir;
    const std::string point = dir / "card";
    std::filesystem::create_directories(point);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(watchInPrivateNamespace(point));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no timeout; 2: mount not seen; 3: unmount not seen; 4: a change seen "
                                         "twice; 5: the wake descriptor not seen; 10, 11: no namespace or table";
}

}  // namespace
}  // namespace vortel::platform
