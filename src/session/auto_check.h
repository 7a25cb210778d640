// The automatic check's two questions: is a check due, and does the server offer a newer
// map or program than the last install recorded.
#pragma once

#include <cstdint>
#include <string>

#include "discovery/server_settings.h"

namespace vortel::session {

inline constexpr std::int64_t kWeekMilliseconds = 168ll * 3600 * 1000;
inline constexpr std::int64_t kMonthMilliseconds = 4 * kWeekMilliseconds;

// frequency as stored (0 disabled, 1 manual, 2 weekly, 3 monthly); times in milliseconds
// since 1970. A last install in the future (a clock set back) is never due; an interval that
// has passed exactly is not due yet.
bool isDue(int frequency, std::int64_t lastUpdateMs, std::int64_t nowMs);

// isDue with the stored frequency, the stored last-update time and the clock.
bool isDueNow();

// Asks the update server (or reads the control file) with its own list and compares the
// newest map and program versions with the recorded ones. A failed query is no newer version.
bool hasNewerVersion(const std::string& controlFile, std::int32_t programIndex,
                     std::int32_t mapIndex, const discovery::ServerSettings& servers);

}  // namespace vortel::session
