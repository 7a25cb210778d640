// When in its hour the automatic check asks: a moment drawn at random once per installation
// and kept as a setting, so that a fleet of installations does not ask the server on the same
// second every hour. Any thread.
#pragma once

#include <chrono>
#include <functional>

namespace vortel::session {

// The settings key of the moment, in seconds into the hour.
inline constexpr const char* kCheckSlotSettingKey = "autoCheckSecondOfHour";

// The moment kept; drawn from random (a number in [0, 1); empty: the system's random device)
// and written once when none is kept or the kept one is out of range.
std::chrono::seconds checkSlot(const std::function<double()>& random = {});

// How long from now until the next moment that lies slot past a whole multiple of interval
// (an hour: slot past the full hour); never zero, so a check just made is not made again.
std::chrono::milliseconds delayUntilSlot(std::chrono::system_clock::time_point now,
                                         std::chrono::milliseconds interval, std::chrono::seconds slot);

}  // namespace vortel::session
