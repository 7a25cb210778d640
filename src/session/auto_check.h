// The automatic check's two questions: is a check due, and does the server offer a newer
// map or program than the last install recorded.
#pragma once

#include <chrono>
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

// What one automatic check has to tell the user, the text translated; empty for nothing.
struct AutoCheckNotice {
    enum class Kind { nothing, newerVersion, staleList };
    Kind kind = Kind::nothing;
    std::string text;
};

// Asks the update server (or reads the control file) with its own list and compares the
// newest map and program versions with the recorded ones. A failed query is no newer version;
// but a trusted list that has been expired for a week or more (the servers, or someone in
// their place, hold back new lists) is told as staleList. today is the UTC date.
AutoCheckNotice checkForNotice(const std::string& controlFile, std::int32_t programIndex,
                               std::int32_t mapIndex, const discovery::ServerSettings& servers,
                               std::chrono::sys_days today);

// checkForNotice found a newer version.
bool hasNewerVersion(const std::string& controlFile, std::int32_t programIndex,
                     std::int32_t mapIndex, const discovery::ServerSettings& servers);

}  // namespace vortel::session
