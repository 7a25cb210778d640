#include "platform/mount_watch.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "test_support.h"

namespace vortel::platform {
namespace {

using namespace std::chrono_literals;

// Runs in a mount namespace of its own, so that the mounts of tests running beside it are not
// seen; the exit code names the first wait that went wrong.
int watchInPrivateNamespace(const std::string& point) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 10;
    MountWatch watch;
    if (!watch.ok()) return 11;
    if (watch.wait(50ms) != MountWait::timedOut) return 1;

    std::thread mounter([&] {
        std::this_thread::sleep_for(100ms);
        ::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m");
    });
    const MountWait mounted = watch.wait(10s);
    mounter.join();
    if (mounted != MountWait::changed) return 2;
    ::umount2(point.c_str(), MNT_DETACH);
    if (watch.wait(10s) != MountWait::changed) return 3;
    if (watch.wait(50ms) != MountWait::timedOut) return 4;  // each change is reported once

    Descriptor wake(::eventfd(0, EFD_CLOEXEC));
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        const std::uint64_t one = 1;
        if (::write(wake.get(), &one, sizeof one) < 0) return;
    });
    const MountWait stopped = watch.wait(10s, wake.get());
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
