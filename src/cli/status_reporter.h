// How a core job run by vortel-cli reports: its status texts become lines on stderr, and
// --timeout becomes its stop request. Used on the thread that runs the job.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "fileengine/job_reporter.h"

namespace vortel::cli {

class StatusReporter final : public JobReporter {
  public:
    // Without a time-out the job is never asked to stop; with one, the clock starts now.
    explicit StatusReporter(std::optional<int> timeoutSeconds);

    // Prints the text unless it repeats the last one (jobs set the same text while they wait).
    void setStatus(const std::string& text) override;

    // True once the time-out has passed.
    bool stopRequested() override;

  private:
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::string lastStatus_;
};

}  // namespace vortel::cli
