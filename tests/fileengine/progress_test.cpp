#include "fileengine/progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vortel {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(Progress, KeepsCountsAboveFourGibibytesAndStartsEachStepFromZero) {
    Progress progress;
    progress.beginStep("Backing up your files");
    progress.setFiles(7, 9);
    progress.setBytes(5120 * kMiB, 6144 * kMiB);
    EXPECT_EQ(progress.stepName(), "Backing up your files");
    EXPECT_EQ(progressAmounts(progress.counts()), "7 of 9 files, 5120.0 of 6144.0 MB");

    progress.beginStep("Installing");
    const ProgressCounts counts = progress.counts();
    EXPECT_EQ(progress.stepName(), "Installing");
    EXPECT_EQ(counts.bytesDone + counts.bytesTotal + counts.filesDone + counts.filesTotal, 0u);
}

// A download starts each file with its number, then learns its size: the dialog's timer must
// never pair the new number with the last file's bytes.
TEST(Progress, AReaderSeesTheCountsOfOneWriterCallTogether) {
    constexpr std::uint64_t kFiles = 2000000;
    Progress progress;
    std::atomic<bool> reading{false};
    std::atomic<bool> written{false};
    std::thread writer([&] {
        while (!reading) std::this_thread::yield();
        for (std::uint64_t file = 1; file <= kFiles; ++file) {
            progress.beginFile(file, kFiles);
            progress.setBytes(file * 500, file * 1000);
            progress.setBytes(file * 1000, file * 1000);
        }
        written = true;
    });
    std::uint64_t mixed = 0;
    std::uint64_t reads = 0;
    reading = true;
    while (!written) {
        const ProgressCounts now = progress.counts();
        ++reads;
        if (now.bytesTotal != 0 && now.bytesTotal != now.filesDone * 1000) ++mixed;
        if (now.bytesDone > now.bytesTotal) ++mixed;
    }
    writer.join();
    EXPECT_EQ(mixed, 0u) << "of " << reads << " reads";
    EXPECT_EQ(progress.counts().filesDone, kFiles);
}

// The job's one object: what it says reaches the front end's hook, and a stop asked from another
// thread, or by the front end's own rule, reaches the job until it is withdrawn.
TEST(Progress, CarriesTheStatusAndTheStopRequest) {
    class Watched : public Progress {
      public:
        std::vector<std::string> shown;
        bool timeIsUp = false;

      protected:
        void statusChanged(const std::string& text) override { shown.push_back(text); }
        bool stopDue() override { return timeIsUp; }
    } progress;
    progress.setStatus("Checking");
    EXPECT_EQ(progress.status(), "Checking");
    EXPECT_EQ(progress.shown, std::vector<std::string>{"Checking"});
    EXPECT_FALSE(progress.stopRequested());
    std::thread([&] { progress.requestStop(); }).join();
    EXPECT_TRUE(progress.stopRequested());
    progress.withdrawStop();
    EXPECT_FALSE(progress.stopRequested());
    progress.timeIsUp = true;
    EXPECT_TRUE(progress.stopRequested());
}

TEST(ProgressAmounts, LeavesOutWhatTheJobDoesNotCount) {
    struct Case {
        ProgressCounts counts;
        const char* text;
    } cases[] = {
        {{0, 0, 0, 0}, ""},
        {{3 * kMiB / 2, 10 * kMiB, 0, 0}, "1.5 of 10.0 MB"},
        {{0, 0, 2, 5}, "2 of 5 files"},
        {{kMiB, 2 * kMiB, 1, 2}, "1 of 2 files, 1.0 of 2.0 MB"},
    };
    for (const Case& c : cases) EXPECT_EQ(progressAmounts(c.counts), c.text) << c.text;
}

TEST(PercentOf, StaysInRangeForCountsOverTwoGibibytes) {
    EXPECT_EQ(percentOf(0, 0), 0);
    EXPECT_EQ(percentOf(3'000'000'000u, 4'000'000'000u), 75);
    EXPECT_EQ(percentOf(4'000'000'000u, 4'000'000'000u), 100);
    EXPECT_EQ(percentOf(5, 4), 100);
}

// The download's percentage, from the file number and the current file's bytes.
TEST(PercentAcrossFiles, CountsTheFilesBeforeAndTheShareOfTheCurrentOne) {
    struct Case {
        std::uint64_t file, files, bytes, size;
        int percentage;
    } cases[] = {
        {0, 0, 0, 0, 0},              // before the first file
        {1, 1, 500000, 1000000, 50},  // half of the only file
        {1, 3, 0, 1000, 0},           // each of three files is worth 33 points
        {3, 3, 999, 1000, 98},        // and the last one never reaches 100
        {2, 3, 1000, 1000, 66},
        {2, 4, 1, 0, 25},  // a source of size 0 adds nothing
        {1, 2, 3 * kMiB, kMiB, 50},  // a source whose size is wrong stays within its share
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percentAcrossFiles(c.file, c.files, c.bytes, c.size), c.percentage)
            << c.file << "/" << c.files << " " << c.bytes << "/" << c.size;
    }
}

}  // namespace
}  // namespace vortel
