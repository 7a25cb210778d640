/*
 * Decides whether an update notice is warranted, first by time and then by version. The time test
 * works from stored settings and the clock alone, while the version test runs a query and compares
 * its result with the stored records. Neither writes a setting, so the answers stay the same until
 * something else records an install.
 */
#include "session/auto_check.h"

#include <chrono>

#include "discovery/update_query.h"
#include "discovery/wizard_state.h"
#include "platform/user_settings.h"

namespace vortel::session {

bool isDue(int frequency, std::int64_t lastUpdateMs, std::int64_t nowMs) {
    if (frequency == 0 || frequency == 1) return false;
    const std::int64_t elapsed = nowMs - lastUpdateMs;
    if (elapsed < 0) return false;
    // A week is 604800000 ms: with a last update at 0, that moment is not due and 604800001 is.
    if (frequency == 2) return elapsed > kWeekMilliseconds;
    if (frequency == 3) return elapsed > kMonthMilliseconds;
    return true;
}

bool isDueNow() {
    int frequency = platform::kDefaultUpdateFrequency;
    platform::readUpdateFrequency(frequency);
    std::int64_t last = 0;
    // An unreadable time yields the 2009 default, which counts as long past.
    platform::readLastUpdateTime(last);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return isDue(frequency, last,
                 std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

bool hasNewerVersion(const std::string& controlFile, std::int32_t programIndex,
                     std::int32_t mapIndex, const discovery::ServerSettings& servers) {
    discovery::WizardState own;
    if (discovery::doCheck(controlFile, programIndex, mapIndex, own.updateList(), false, servers) !=
        discovery::CheckResult::ok) {
        return false;
    }
    std::string recordedMap, recordedProgram;
    platform::readMapVersion(recordedMap);
    platform::readProgramVersion(recordedProgram);
    // Any difference counts, not only a higher version; a missing record reads as empty and so
    // differs from kUnknownVersionRecord.
    return recordedMap != own.latestMapVersion().value_or(platform::kUnknownVersionRecord) ||
           recordedProgram != own.latestProgramVersion().value_or(platform::kUnknownVersionRecord);
}

}  // namespace vortel::session
