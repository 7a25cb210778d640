// How a core job run by vortel-cli reports: its status texts become lines on stderr (through
// the progress display, so that they never run into a bar), and --timeout, and Ctrl+C while an
// InterruptSignal is watched, become its stop request. One StatusReporter per run keeps the
// clock and the last line; each job reports to a RunProgress on it. Used on the thread that runs
// the jobs.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "cli/interrupt_signal.h"
#include "cli/progress_display.h"
#include "fileengine/progress.h"

namespace vortel::cli {

class StatusReporter {
  public:
    // Without a time-out the job is never asked to stop; with one, the clock starts now. The
    // display must outlive the reporter.
    StatusReporter(ProgressDisplay& display, std::optional<int> timeoutSeconds);

    // Shows the text unless it repeats the last one (jobs set the same text while they wait).
    void setStatus(const std::string& text);

    // True once the time-out has passed, or once the watched signal has arrived.
    bool stopRequested();

    // Also stops on interrupt (nullptr: no longer); it must outlive the watch.
    void watch(InterruptSignal* interrupt) { interrupt_ = interrupt; }

  private:
    ProgressDisplay& display_;
    InterruptSignal* interrupt_ = nullptr;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::string lastStatus_;
};

// A job's Progress under vortel-cli: its status and stop request are the run's.
class RunProgress : public Progress {
  public:
    // run must outlive this object.
    explicit RunProgress(StatusReporter& run) : run_(run) {}

  protected:
    void statusChanged(const std::string& text) override { run_.setStatus(text); }
    bool stopDue() override { return run_.stopRequested(); }
    // Ctrl+C arrives on a descriptor and the time-out on the clock: neither can wake a wait.
    std::optional<std::chrono::milliseconds> stopDuePollInterval() override {
        return std::chrono::milliseconds(200);
    }

  private:
    StatusReporter& run_;
};

}  // namespace vortel::cli
