/*
 * Decides whether an automatic check is due and turns the answer of one check into a notice.
 * isDueNow feeds the stored settings and the clock into isDue, which is plain arithmetic.
 * checkForNotice runs a query into a WizardState of its own, so no list of the caller is touched,
 * and then compares the versions found with the recorded ones. It does not test whether a check is
 * due; the caller asks that first.
 */
#include "session/auto_check.h"

#include <chrono>

#include <fmt/printf.h>

#include "discovery/update_query.h"
#include "discovery/wizard_state.h"
#include "session/human_text.h"
#include "platform/translate.h"
#include "platform/user_settings.h"

namespace vortel::session {

bool isDue(int frequency, std::int64_t lastUpdateMs, std::int64_t nowMs) {
    // Disabled and manual come first, so neither is due however old the last update is.
    if (frequency == 0 || frequency == 1) return false;
    const std::int64_t elapsed = nowMs - lastUpdateMs;
    if (elapsed < 0) return false;
    // A week is 604,800,000 ms: an elapsed time of exactly that is not due, one millisecond more
    // is. A month counts as four weeks, 28 days.
    if (frequency == 2) return elapsed > kWeekMilliseconds;
    if (frequency == 3) return elapsed > kMonthMilliseconds;
    // A number outside 0 to 3 is due at every call unless the last update lies in the future.
    return true;
}

bool isDueNow() {
    int frequency = platform::kDefaultUpdateFrequency;
    platform::readUpdateFrequency(frequency);
    // With 0 the elapsed time is the whole span since 1970, so a weekly or monthly check is due.
    std::int64_t last = 0;
    platform::readLastUpdateTime(last);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return isDue(frequency, last,
                 std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

AutoCheckNotice checkForNotice(const std::string& controlFile, std::int32_t programIndex,
                               std::int32_t mapIndex, const discovery::ServerSettings& servers,
                               std::chrono::sys_days today) {
    discovery::WizardState own;
    trust::TrustOutcome trusted;
    const discovery::CheckResult result =
        discovery::doCheck(controlFile, programIndex, mapIndex, own.updateList(), false, servers, nullptr, &trusted);
    // Must stand before the general test for ok below, which would swallow an untrusted result
    // without a notice.
    if (result == discovery::CheckResult::untrusted && trust::isStaleForAWeek(trusted, today)) {
        return {AutoCheckNotice::Kind::staleList,
                fmt::sprintf(translate("Your KESTRA device may be missing updates: %s."), trust::describeVerdict(trusted))};
    }
    if (result != discovery::CheckResult::ok) return {};
    std::string recordedMap, recordedProgram;
    platform::readMapVersion(recordedMap);
    platform::readProgramVersion(recordedProgram);
    // A version the list lacks is compared as kUnknownVersionRecord, so it matches a record
    // holding that same text. The test is for equality, not order: any difference in either
    // version leads to a notice.
    if (recordedMap == own.latestMapVersion().value_or(platform::kUnknownVersionRecord) &&
        recordedProgram == own.latestProgramVersion().value_or(platform::kUnknownVersionRecord)) {
        return {};
    }
    return {AutoCheckNotice::Kind::newerVersion, newVersionNotice(own.updateList(), recordedMap, recordedProgram)};
}

bool hasNewerVersion(const std::string& controlFile, std::int32_t programIndex,
                     std::int32_t mapIndex, const discovery::ServerSettings& servers) {
    return checkForNotice(controlFile, programIndex, mapIndex, servers, trust::todayUtc()).kind ==
           AutoCheckNotice::Kind::newerVersion;
}

}  // namespace vortel::session
