// The running chain job's progress on its step's bar: its files and size done and total beside
// the bar, the bar following the bytes when the job moves data, else its files. Called on the
// thread that runs the job, which is the display's.
#pragma once

#include "cli/progress_display.h"
#include "cli/status_reporter.h"

namespace vortel::cli {

class StepProgress : public RunProgress {
  public:
    StepProgress(ProgressDisplay& display, StatusReporter& run) : RunProgress(run), display_(display) {}

  protected:
    void bytesChanged(std::uint64_t done, std::uint64_t total) override;
    void filesChanged(std::uint64_t done, std::uint64_t total) override;

  private:
    void showCounts();

    ProgressDisplay& display_;
};

}  // namespace vortel::cli
