// When the next try of a failed request comes: exponential back-off with jitter, so that a
// fleet whose server went down does not come back in step, and a server's own "Retry-After"
// (on 503 and 429) honoured.
//
// One object per job; not shared between threads. The random source is injectable for tests.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <random>

#include "fileengine/progress.h"

namespace vortel::discovery {

struct RetryPolicy {
    std::chrono::milliseconds first{3000};  // the base wait after the first failed try
    std::chrono::milliseconds most{std::chrono::minutes(4)};  // the base wait never grows past it
};

// The check job's and the downloads' policies.
inline constexpr RetryPolicy kCheckRetryPolicy{std::chrono::milliseconds(3000), std::chrono::minutes(4)};
inline constexpr RetryPolicy kDownloadRetryPolicy{std::chrono::milliseconds(5000), std::chrono::minutes(5)};

// The longest a server's Retry-After is waited for: a wrong one must not park the job for days.
inline constexpr std::chrono::seconds kMostRetryAfter{std::chrono::hours(1)};

// A number in [0, 1).
using RandomUnit = std::function<double()>;

class RetrySchedule {
  public:
    // random empty: a generator seeded from the system's random device.
    explicit RetrySchedule(RetryPolicy policy, RandomUnit random = {});

    // The wait after failed try number tries (1-based): the base doubles from policy.first up
    // to policy.most, and the wait lies between the base and half as much again (never sooner
    // than the base, so the first wait is no shorter than a fixed pause was). A server's
    // retryAfter, when longer, is waited instead, up to kMostRetryAfter.
    std::chrono::milliseconds next(int tries, std::optional<std::chrono::seconds> retryAfter = {});

  private:
    double unit();

    RetryPolicy policy_;
    RandomUnit random_;
    std::mt19937_64 generator_;
};

// How a job waits between tries: true when a stop was requested before or meanwhile. The real
// one is Progress::waitForNextTry; a test's records the waits and returns at once.
using RetryWait = std::function<bool(std::chrono::milliseconds, Progress&)>;

// Progress::waitForNextTry.
RetryWait realRetryWait();

// "in 24 s (at 14:03:12)", translated: when a wait of duration that starts now ends.
std::string nextTryText(std::chrono::milliseconds duration);

}  // namespace vortel::discovery
