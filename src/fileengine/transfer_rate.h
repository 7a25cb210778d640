// Speed and time left of a transfer or copy, from samples of its byte count.
//
// The rate is measured over a sliding window of recent samples, so that it follows a connection
// that speeds up or slows down and forgets a pause once the window has passed it. Plain
// arithmetic on given times: no clock is read here, no thread is involved. A Progress keeps one
// for the reader that samples it (see progress.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace vortel {

class TransferRate {
  public:
    using Clock = std::chrono::steady_clock;

    explicit TransferRate(std::chrono::milliseconds window = std::chrono::seconds(10));

    // done is the job's count of bytes so far. A count below the last one (a file started over)
    // starts the measurement anew.
    void sample(Clock::time_point when, std::uint64_t done);

    // Bytes per second over the window; 0 until two samples lie apart in time.
    double bytesPerSecond() const;
    // Time until done reaches total at the present rate (rounded up to whole seconds); nullopt
    // while there is no rate. Zero once total is reached.
    std::optional<std::chrono::seconds> timeLeft(std::uint64_t total) const;

  private:
    struct Sample {
        Clock::time_point when;
        std::uint64_t done;
    };
    std::chrono::milliseconds window_;
    std::deque<Sample> samples_;
};

}  // namespace vortel
