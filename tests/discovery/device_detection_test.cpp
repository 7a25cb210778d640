/*
 * Mounts tmpfs volumes of chosen sizes, maps them to drive letters and checks which ones the
 * detection accepts as a device. findCandidateDrives is tested as a single look at the drives,
 * detectDevice and scanDrives as waits that end with a drive or a stop. The waits take a
 * RecordingReporter, which collects status texts and can order the stop; a second thread runs the
 * detection or changes the drives meanwhile, so the reporter's state is shared between threads.
 */
#include "discovery/device_detection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "test_support.h"

namespace vortel::discovery {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using test::DriveMapping;
using test::TmpfsMount;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Records the status texts and stops after a number of stop checks.
class RecordingReporter : public Progress {
public:
    explicit RecordingReporter(int checksBeforeStop = -1) : checksLeft_(checksBeforeStop) {}
    void statusChanged(const std::string& text) override {
        std::lock_guard lock(mutex_);
        statuses_.push_back(text);
    }
    // With 2 the answers are false, false, true; the counter then stands at -1 and later answers
    // are false again, so the stop is reported once. The default of -1 never stops.
    bool stopDue() override { return checksLeft_ >= 0 && checksLeft_-- == 0; }
    // Hands out a copy made under the lock, so a test can read it while the detection thread adds
    // more.
    std::vector<std::string> statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> statuses_;
    std::atomic<int> checksLeft_;
};

// A null folder leaves the volume empty. A failed mount is returned all the same, so callers check
// ok() before using it.
std::unique_ptr<TmpfsMount> driveWithNavi(std::uint64_t megabytes, const char* folder = "Navi") {
    auto mount = std::make_unique<TmpfsMount>(megabytes * kMiB);
    if (mount->ok() && folder != nullptr) fs::create_directories(mount->path() + "/" + folder);
    return mount;
}

TEST(DeviceDetection, TakesOnlyDrivesOf500To16384MebibytesWithTheFolder) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    // The sizes sit on both sides of each limit. Volumes this large are possible because tmpfs
    // reserves no memory in advance.
    auto d = driveWithNavi(499), e = driveWithNavi(500), f = driveWithNavi(16384), g = driveWithNavi(16385),
         h = driveWithNavi(30000), i = driveWithNavi(1000, nullptr);
    ASSERT_TRUE(d->ok() && e->ok() && f->ok() && g->ok() && h->ok() && i->ok());
    DriveMapping drives(
        {{'D', d->path()}, {'E', e->path()}, {'F', f->path()}, {'G', g->path()}, {'H', h->path()}, {'I', i->path()}});
    // D: is one mebibyte too small, G: and H: are too large. I: has a fitting size but no folder,
    // so it only counts when no folder is asked for.
    EXPECT_THAT(findCandidateDrives("/Navi"), ElementsAre("E:", "F:"));
    EXPECT_THAT(findCandidateDrives(""), ElementsAre("E:", "F:", "I:"));
}

TEST(DeviceDetection, FallsBackToANaviFolderAtTheRoot) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    auto e = driveWithNavi(600, "navi");
    ASSERT_TRUE(e->ok());
    DriveMapping drives({{'E', e->path()}});
    // The drive has no Kestra folder; its lower-case navi is accepted instead, so the fallback
    // ignores case.
    EXPECT_THAT(findCandidateDrives("/Kestra"), ElementsAre("E:"));
    EXPECT_THAT(findCandidateDrives("/NAVI"), ElementsAre("E:"));
}

TEST(DeviceDetection, WaitsForADriveAndAsksToRemoveOneOfTwo) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    auto e = driveWithNavi(600), f = driveWithNavi(600);
    ASSERT_TRUE(e->ok() && f->ok());
    DriveMapping drives({{'E', e->path()}, {'F', f->path()}});

    RecordingReporter reporter;
    std::string drive;
    std::thread detection([&] { EXPECT_TRUE(detectDevice("/Navi", "M9", reporter, drive)); });
    // Let it see both drives, then take the card out of one of them.
    for (int i = 0; i < 200 && reporter.statuses().size() < 2; ++i) {
        // Waits at most 200 times 10 ms, about 2 seconds, for the second status. Removing the
        // folder earlier could mean that both cards are never seen together.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fs::remove_all(f->path() + "/Navi");
    // Joined before the first assertion that can leave the test, as destroying a thread still
    // joinable ends the process; it also makes reading drive safe.
    detection.join();
    EXPECT_EQ(drive, "E:");
    std::vector<std::string> statuses = reporter.statuses();
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], "Detecting, please remove the SD card from the device and put it in the card reader.");
    EXPECT_EQ(statuses[1],
              "More than one memory card was found: 600.0 MB volume, 600.0 MB volume. Please take one of them out of "
              "the navigation device or the card reader.");
}

TEST(DeviceDetection, GivesUpWaitingWhenAskedToStop) {
    DriveMapping drives({});
    RecordingReporter reporter(2);
    std::string drive = "unchanged";
    EXPECT_FALSE(detectDevice("/Navi", "", reporter, drive));
    EXPECT_EQ(drive, "unchanged");
    // An empty model counts as direct connect, hence this text instead of the card reader one
    // shown for M9.
    EXPECT_THAT(reporter.statuses(), ElementsAre("Detecting, please connect your device"));
}

// Outside the tests' folder drives the detection sleeps on the mount table: a card mounted while
// it waits (its Navi folder already there, as a card comes) is found, and a stop ends the wait.
TEST(DeviceDetection, SleepsUntilACardIsMountedOrTheStopComes) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    auto card = driveWithNavi(600);
    ASSERT_TRUE(card->ok());
    test::TempDir slot;
    DriveMapping drives({{'E', slot.path()}});
    test::ScopedEnv realDrivesOnly("VORTEL_TEST_FOLDER_DRIVES", nullptr);

    RecordingReporter reporter;
    std::string drive;
    std::thread mounter([&] {
        // Gives the scan time to find the slot empty and start waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::mount(card->path().c_str(), slot.path().c_str(), nullptr, MS_BIND, nullptr);
    });
    const ScanResult found = scanDrives("/Navi", drive, reporter);
    mounter.join();
    ::umount2(slot.path().c_str(), MNT_DETACH);
    EXPECT_EQ(found, ScanResult::found);
    EXPECT_EQ(drive, "E:");

    RecordingReporter waiting;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // This reporter has no check limit, so its stopDue stays false and the wait can only end
        // through requestStop.
        waiting.requestStop();
    });
    EXPECT_EQ(scanDrives("/Navi", drive, waiting), ScanResult::stopped);
    stopper.join();
}

// Case and hyphen matter: KESTRA M9 and V-330 are direct, kestra and V330 are not. The xT2200x
// case shows that a match inside the name is enough.
TEST(DeviceDetection, TellsDirectConnectModels) {
    struct Case {
        const char* model;
        bool direct;
    } cases[] = {{"", true},        {"KESTRA M9", true}, {"V-330", true}, {"xT2200x", true},
                 {"M9", false},     {"kestra", false},   {"V330", false}};
    for (const Case& c : cases) EXPECT_EQ(isDirectConnectModel(c.model), c.direct) << c.model;
}

}  // namespace
}  // namespace vortel::discovery
