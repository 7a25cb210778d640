#include "discovery/retry_schedule.h"

#include <fmt/printf.h>

#include <algorithm>
#include <ctime>

#include "platform/translate.h"

namespace vortel::discovery {

RetrySchedule::RetrySchedule(RetryPolicy policy, RandomUnit random)
    : policy_(policy), random_(std::move(random)), generator_(std::random_device{}()) {}

double RetrySchedule::unit() {
    const double drawn = random_ ? random_() : std::uniform_real_distribution<double>(0.0, 1.0)(generator_);
    return std::clamp(drawn, 0.0, 1.0);
}

std::chrono::milliseconds RetrySchedule::next(int tries, std::optional<std::chrono::seconds> retryAfter) {
    auto base = policy_.first;
    for (int n = 1; n < tries && base < policy_.most; ++n) base *= 2;
    base = std::min(base, policy_.most);
    auto wait = base + std::chrono::milliseconds(static_cast<long long>(base.count() * 0.5 * unit()));
    if (retryAfter) {
        const auto asked = std::chrono::milliseconds(std::min(*retryAfter, kMostRetryAfter));
        wait = std::max(wait, asked);
    }
    return wait;
}

RetryWait realRetryWait() {
    return [](std::chrono::milliseconds duration, Progress& progress) {
        return progress.waitForNextTry(duration);
    };
}

std::string nextTryText(std::chrono::milliseconds duration) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(duration);
    const std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + seconds);
    std::tm local{};
    localtime_r(&at, &local);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    return fmt::sprintf(translate("in %d s (at %s)"), static_cast<int>(seconds.count()), clock);
}

}  // namespace vortel::discovery
