// How often a waiting step wakes up: the device detection with no device there, and the wait
// for a failed request's next try. Each wait runs on a thread of its own for a while; the
// thread's voluntary context switches (every return from a sleep) are counted by the kernel.
//
//   wait_bench [seconds]    (default 10; run where no KESTRA device is connected)
//
// As root it runs in a mount namespace of its own, so that a build machine's busy mounts (the
// test suite's) do not wake the detection; a desktop's mounts change only when a card comes.
#include <sched.h>
#include <sys/mount.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "discovery/device_detection.h"
#include "fileengine/progress.h"
#include "platform/mount_watch.h"

namespace {

using namespace std::chrono_literals;

// The calling thread's voluntary context switches so far.
long voluntarySwitches() {
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1;
}

// Runs wait on a thread for the given time, stops it and returns its wake-ups per second.
double wakeUpsPerSecond(std::chrono::seconds duration, const std::function<void(vortel::Progress&)>& wait) {
    vortel::Progress progress;
    long switches = 0;
    std::thread waiter([&] {
        const long before = voluntarySwitches();
        wait(progress);
        switches = voluntarySwitches() - before;
    });
    std::this_thread::sleep_for(duration);
    progress.requestStop();
    waiter.join();
    return static_cast<double>(switches) / static_cast<double>(duration.count());
}

}  // namespace

int main(int argc, char** argv) {
    const std::chrono::seconds duration(argc > 1 ? std::atoi(argv[1]) : 10);
    if (std::getenv("VORTEL_DRIVES") != nullptr || std::getenv("VORTEL_TEST_FOLDER_DRIVES") != nullptr) {
        std::fprintf(stderr, "unset VORTEL_DRIVES and VORTEL_TEST_FOLDER_DRIVES: the detection must watch real drives\n");
        return 2;
    }
    if (::unshare(CLONE_NEWNS) == 0) ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    const double detection = wakeUpsPerSecond(duration, [](vortel::Progress& progress) {
        std::string drive;
        vortel::discovery::scanDrives("/Navi", drive, progress);
    });
    const double nextTry = wakeUpsPerSecond(duration, [](vortel::Progress& progress) {
        progress.waitForNextTry(std::chrono::hours(1));
    });
    // What woke the detection: the table's own changes over the same time.
    const double changes = wakeUpsPerSecond(duration, [](vortel::Progress& progress) {
        vortel::platform::MountWatch watch;
        while (watch.wait(std::chrono::hours(1), progress.stopDescriptor()) == vortel::platform::MountWait::changed) {
        }
    });
    std::printf("over %lld s, wake-ups per second (the stop's own included):\n", static_cast<long long>(duration.count()));
    std::printf("  device detection, no device   %.3f\n", detection);
    std::printf("  wait for the next try          %.3f\n", nextTry);
    std::printf("  a bare watch of the mount table %.3f (its changes: other programs' mounts)\n", changes);
    return 0;
}
