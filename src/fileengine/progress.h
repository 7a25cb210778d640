// The one object a running job reports to: bytes and files done and in all (64-bit, so a device
// above 4 GiB counts right), the step it is in and where that lies on the run's gauge, its status
// text for the user, and whether it should stop. A reader also finds the rate (speed and time
// left) here.
//
// One job thread writes (counts, step, status) and asks stopRequested; any thread may read and
// may request the stop (the wizard's one-second timer, its Cancel). A front end that draws as the
// job goes (vortel-cli, which runs the jobs in place) or queues the status to its GUI thread
// overrides the change hooks, called on the writer's thread after each value is stored; they must
// return quickly. A helper given a null Progress* has nobody watching its counts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fileengine/transfer_rate.h"
#include "platform/descriptor.h"

namespace vortel {

// Where a step lies on the gauge of a whole run (0..100): the percent before it and the share its
// bytes move the gauge through.
struct GaugeShare {
    int start = 0;
    int share = 0;
};

struct ProgressCounts {
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;  // 0 while not known
    std::uint64_t filesDone = 0;
    std::uint64_t filesTotal = 0;  // 0 for a job that does not count files
};

class Progress {
  public:
    Progress() = default;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    virtual ~Progress() = default;

    // A new step begins: its name and its share of the run's gauge are kept and the counts start
    // from zero.
    void beginStep(const std::string& name, GaugeShare gauge = {0, 100});
    void setBytes(std::uint64_t done, std::uint64_t total);
    void setFiles(std::uint64_t done, std::uint64_t total);
    // File number of files starts, its bytes not yet known: both in one step, so that no reader
    // sees the new number beside the last file's bytes.
    void beginFile(std::uint64_t number, std::uint64_t files);

    // The four counts as one writer call left them, never half of one call and half of another.
    ProgressCounts counts() const;
    std::string stepName() const;
    // The run's gauge: the step's start plus its share times the step's bytes done (0..100 while
    // the run's steps stay within their parts).
    int gaugePercent() const;

    // A translated text for the step's message line (a wait, a retry, what is being done).
    void setStatus(const std::string& text);
    std::string status() const;

    // Asks the job to give up where it waits (detection, retries, a transfer); withdrawn for the
    // next job. Wakes a waitUnlessStopped at once.
    void requestStop();
    void withdrawStop();
    // True once the stop was requested, or the front end's own rule says so (a time-out).
    bool stopRequested() { return stop_ || stopDue(); }

    // The user's "Try now": cuts the job's current wait between two tries short. A request made
    // while no wait runs is kept for the next wait.
    void requestTryNow();

    // One timed wait between two tries, woken by requestStop and requestTryNow (the job's
    // thread only). True when the stop was requested before or meanwhile; false when the time
    // ran out or the user asked to try now.
    bool waitUnlessStopped(std::chrono::milliseconds duration);
    // The wait for a failed request's next try: waitUnlessStopped, with nextTryChanged told as
    // it begins and ends, so that a front end offers "Try now" only meanwhile.
    bool waitForNextTry(std::chrono::milliseconds duration);

    // For a wait in poll() beside other descriptors (the mount table's): a descriptor that is
    // readable while the stop is requested, and how long such a wait may sleep before it looks
    // at the front end's own rule (stopDue), at most longest.
    int stopDescriptor();
    std::chrono::milliseconds stopLookInterval(std::chrono::milliseconds longest);

    // The rate, kept by one reader: it samples the run's bytes done at its ticks (a count below
    // the last starts the measure anew), then reads speed and time left until total.
    void sampleRate(std::uint64_t runBytesDone);
    double bytesPerSecond() const;
    std::optional<std::chrono::seconds> timeLeft(std::uint64_t runBytesTotal) const;

  protected:
    virtual void bytesChanged(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
    virtual void filesChanged(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
    virtual void statusChanged(const std::string& /*text*/) {}
    // A wait for the next try begins (true) or is over (false).
    virtual void nextTryChanged(bool /*waiting*/) {}
    virtual bool stopDue() { return false; }
    // How often a wait looks at stopDue: a front end whose rule cannot signal (a Unix signal,
    // read from a descriptor) names an interval; none (the default) waits for the signal only.
    virtual std::optional<std::chrono::milliseconds> stopDuePollInterval() { return std::nullopt; }

  private:
    struct Snapshot {
        ProgressCounts counts;
        GaugeShare gauge{0, 100};
    };
    void publish();
    Snapshot snapshot() const;

    // A sequence lock: the writer makes the sequence odd, stores, and makes it even again; a
    // reader retries while it was odd or moved. The writer never waits.
    Snapshot written_;  // the writer's own copy
    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::uint64_t> bytesDone_{0};
    std::atomic<std::uint64_t> bytesTotal_{0};
    std::atomic<std::uint64_t> filesDone_{0};
    std::atomic<std::uint64_t> filesTotal_{0};
    std::atomic<int> gaugeStart_{0};
    std::atomic<int> gaugeShare_{100};
    mutable std::mutex textMutex_;  // the step's name and the status
    std::string stepName_;
    std::string status_;
    std::atomic<bool> stop_{false};
    std::mutex waitMutex_;  // with wake_: the stop and the "Try now" reach a wait at once
    std::condition_variable wake_;
    bool tryNow_ = false;
    platform::Descriptor stopSignal_;  // an eventfd, made when a wait first asks for it
    mutable std::mutex rateMutex_;
    TransferRate rate_;
};

// A run's gauge as named parts with weights, each part's weight split evenly among the steps
// that count in it (after rauc's weighted steps). A part's steps need not all run: once the
// part ends, the gauge stands at its end. Integer percent throughout, so that each step starts
// on the same whole percent every run. Owned by whoever orders the run's steps.
class GaugeSteps {
  public:
    struct Part {
        const char* name;
        int weight;  // percent of the gauge
        int steps;   // the most steps that count in it
    };
    // parts in run order; their weights add up to 100. The first part begins at once.
    explicit GaugeSteps(std::initializer_list<Part> parts);

    // The running part's next step begins.
    void nextStep();
    // The running part is over: the gauge stands at its end, and the next part begins.
    void endPart();
    // Where the gauge stands: the step last begun, or the running part's start (share 0)
    // before its first step.
    GaugeShare current() const;

  private:
    std::vector<Part> parts_;
    std::size_t part_ = 0;
    int partStart_ = 0;
    int stepsBegun_ = 0;
};

// Percent (0..100) of done in total; 0 while the total is not known.
int percentOf(std::uint64_t done, std::uint64_t total);

// Percent of a job over several files that counts each file an equal, whole share: the files
// before file (1-based) plus the share done of the current one's size. 0 before the first
// file; a file whose size is wrong never pushes past its share.
int percentAcrossFiles(std::uint64_t file, std::uint64_t files, std::uint64_t bytes, std::uint64_t size);

// "12 of 40 files, 310.5 of 1024.0 MB" (translated); the files part is left out for a job that
// does not count files, the MB part for one whose size is not known. Empty when neither is.
std::string progressAmounts(const ProgressCounts& counts);

}  // namespace vortel
