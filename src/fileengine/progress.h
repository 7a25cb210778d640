// How far a running job is: bytes and files done and in all (64-bit, so a device above 4 GiB
// counts right) and the name of the step it is in.
//
// One job thread writes; any thread may read (the wizard's one-second timer). A front end that
// draws as the job goes (vortel-cli, which runs the jobs in place) overrides the change hooks,
// called on the writer's thread after each count is stored; they must return quickly. A null
// Progress* given to a job means nobody watches.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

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
    // The run's gauge: the step's start plus its share times the step's bytes done (0..100).
    int gaugePercent() const;

  protected:
    virtual void bytesChanged(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
    virtual void filesChanged(std::uint64_t /*done*/, std::uint64_t /*total*/) {}

  private:
    void publish();

    // A sequence lock: the writer makes the sequence odd, stores, and makes it even again; a
    // reader retries while it was odd or moved. The writer never waits.
    ProgressCounts written_;  // the writer's own copy
    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::uint64_t> bytesDone_{0};
    std::atomic<std::uint64_t> bytesTotal_{0};
    std::atomic<std::uint64_t> filesDone_{0};
    std::atomic<std::uint64_t> filesTotal_{0};
    mutable std::mutex nameMutex_;
    std::string stepName_;
    std::atomic<int> gaugeStart_{0};
    std::atomic<int> gaugeShare_{100};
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
