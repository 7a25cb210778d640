// The running chain job's progress on its step's bar: the step's name for the user and its files
// and MB done and total beside the bar, the bar following the bytes. Called on the thread that
// runs the job, which is the display's.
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
    void showAmounts();

    ProgressDisplay& display_;
};

}  // namespace vortel::cli
