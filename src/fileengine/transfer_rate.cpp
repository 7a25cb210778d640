/*
 * Keeps time and byte samples in a deque, oldest first; the rate is the slope between its two
 * ends, and the time left is the remaining bytes divided by that rate.
 */
#include "fileengine/transfer_rate.h"

#include <cmath>

namespace vortel {

TransferRate::TransferRate(std::chrono::milliseconds window) : window_(window) {}

void TransferRate::sample(Clock::time_point when, std::uint64_t done) {
    // Clearing here keeps counts and times from falling along the deque, so the unsigned
    // subtraction in bytesPerSecond cannot wrap.
    if (!samples_.empty() && (done < samples_.back().done || when < samples_.back().when)) {
        samples_.clear();
    }
    samples_.push_back({when, done});
    // Keep one sample at or before the window's start, so the window is always spanned.
    while (samples_.size() > 2 && when - samples_[1].when >= window_) samples_.pop_front();
}

double TransferRate::bytesPerSecond() const {
    if (samples_.size() < 2) return 0;
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    const double seconds = std::chrono::duration<double>(last.when - first.when).count();
    if (seconds <= 0) return 0;
    return static_cast<double>(last.done - first.done) / seconds;
}

std::optional<std::chrono::seconds> TransferRate::timeLeft(std::uint64_t total) const {
    // Tested before the rate, so a finished job gets zero even from a single sample and the
    // subtraction below cannot wrap.
    if (!samples_.empty() && samples_.back().done >= total) return std::chrono::seconds(0);
    const double rate = bytesPerSecond();
    if (rate <= 0 || samples_.empty()) return std::nullopt;
    const double left = static_cast<double>(total - samples_.back().done) / rate;
    return std::chrono::seconds(static_cast<std::int64_t>(std::ceil(left)));
}

}  // namespace vortel
