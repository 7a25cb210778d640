/*
 * Checks the speed and remaining time worked out from samples of a time and a count of bytes done.
 * The samples carry made-up times, so no test waits for a real clock. The rate comes from the
 * samples within a time window, and the time left from that rate and the total.
 */
#include "fileengine/transfer_rate.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace vortel {
namespace {

using namespace std::chrono_literals;
using Clock = TransferRate::Clock;

TEST(TransferRate, HasNoRateOrTimeLeftUntilTwoSamplesLieApart) {
    TransferRate rate;
    const Clock::time_point start{};
    EXPECT_EQ(rate.bytesPerSecond(), 0);
    EXPECT_FALSE(rate.timeLeft(1000).has_value());
    rate.sample(start, 100);
    // Same instant as the sample before: no time has passed to divide by, so the rate stays 0 and
    // no time left is given.
    rate.sample(start, 200);
    EXPECT_EQ(rate.bytesPerSecond(), 0);
    EXPECT_FALSE(rate.timeLeft(1000).has_value());
}

TEST(TransferRate, MeasuresOverTheWindowAndGivesTheTimeLeftRoundedUp) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::uint64_t>> samples;  // seconds from the start, bytes done
        std::uint64_t total;
        double rate;
        std::optional<std::int64_t> left;
    } cases[] = {
        {"steady", {{0, 0}, {1, 1000}, {2, 2000}}, 10'000, 1000, 8},
        {"rounded up", {{0, 0}, {3, 1000}}, 2'000, 1000.0 / 3, 3},
        {"done", {{0, 0}, {1, 500}}, 500, 500, 0},
        // The first 10 s ran at 100 B/s; the window has forgotten them.
        {"window", {{0, 0}, {10, 1000}, {20, 21000}}, 41'000, 2000, 10},
        // A file that starts over starts the measurement over.
        {"start over", {{0, 0}, {1, 5000}, {2, 100}, {4, 2100}}, 3'100, 1000, 1},
        {"stalled", {{0, 1000}, {5, 1000}}, 2'000, 0, std::nullopt},
    };
    // In the window case the samples at 10 s and 20 s count: 20000 bytes in 10 s give 2000 B/s,
    // and the 20000 bytes left take 10 s.
    for (const Case& c : cases) {
        TransferRate rate(10s);
        for (const auto& [second, done] : c.samples) {
            rate.sample(Clock::time_point{} + std::chrono::seconds(second), done);
        }
        EXPECT_DOUBLE_EQ(rate.bytesPerSecond(), c.rate) << c.name;
        const auto left = rate.timeLeft(c.total);
        ASSERT_EQ(left.has_value(), c.left.has_value()) << c.name;
        if (left) {
            EXPECT_EQ(left->count(), *c.left) << c.name;
        }
    }
}

}  // namespace
}  // namespace vortel
