/*
 * Picks a second within the hour, keeps it as a setting, and works out the wait until that moment
 * comes round again. checkSlot is the part that touches the settings; delayUntilSlot is pure
 * arithmetic on its arguments.
 */
#include "session/check_slot.h"

#include <algorithm>
#include <random>

#include "platform/settings_store.h"

namespace vortel::session {

std::chrono::seconds checkSlot(const std::function<double()>& random) {
    constexpr std::int64_t kHour = 3600;
    if (std::optional<std::int64_t> kept = platform::readIntegerSetting(kCheckSlotSettingKey);
        kept && *kept >= 0 && *kept < kHour) {
        return std::chrono::seconds(*kept);
    }
    double unit = 0;
    if (random) {
        unit = random();
    } else {
        std::random_device device;
        unit = std::uniform_real_distribution<double>(0.0, 1.0)(device);
    }
    // 0.5 gives second 1800. The clamp keeps a result of 1.0 at 3599, which the range test above
    // accepts at the next start.
    const std::int64_t slot = std::clamp<std::int64_t>(static_cast<std::int64_t>(unit * kHour), 0, kHour - 1);
    // Written once; should the write fail, the next start draws again.
    platform::writeIntegerSetting(kCheckSlotSettingKey, slot);
    return std::chrono::seconds(slot);
}

std::chrono::milliseconds delayUntilSlot(std::chrono::system_clock::time_point now,
                                         std::chrono::milliseconds interval, std::chrono::seconds slot) {
    // Also keeps the remainders below from dividing by zero.
    if (interval.count() <= 0) return std::chrono::milliseconds(0);
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    const auto offset = std::chrono::duration_cast<std::chrono::milliseconds>(slot) % interval;
    // With an hour's interval and a slot of 900 s, 10:20 is 300 s into its period, so the wait is
    // 3300 s, until 11:15. At exactly 10:15 it is the full hour.
    auto intoPeriod = (sinceEpoch - offset) % interval;
    // The remainder takes the sign of the dividend, which is negative for a time before the
    // offset.
    if (intoPeriod.count() < 0) intoPeriod += interval;
    return interval - intoPeriod;
}

}  // namespace vortel::session
