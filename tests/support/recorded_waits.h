// A retry wait for tests: records each wait the job asks for and returns at once (or reports
// the stop the job's progress asked for), so no test sleeps through a back-off.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "discovery/retry_schedule.h"
#include "fileengine/progress.h"

namespace vortel::test {

class RecordedWaits {
  public:
    discovery::RetryWait wait() const {
        return [log = log_](std::chrono::milliseconds duration, Progress& progress) {
            log->push_back(duration);
            return progress.stopRequested();
        };
    }
    // A random source that always draws the same: waits are then the base of the schedule.
    static discovery::RandomUnit fixed(double unit = 0.0) {
        return [unit] { return unit; };
    }
    const std::vector<std::chrono::milliseconds>& waits() const { return *log_; }

  private:
    std::shared_ptr<std::vector<std::chrono::milliseconds>> log_ =
        std::make_shared<std::vector<std::chrono::milliseconds>>();
};

// A check retry that waits 1 s (as the schedule counts) between tries without sleeping.
inline discovery::CheckRetry instantCheckRetry(RecordedWaits& waits) {
    discovery::CheckRetry retry;
    retry.policy = {std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)};
    retry.random = RecordedWaits::fixed();
    retry.wait = waits.wait();
    return retry;
}

}  // namespace vortel::test
