#include "session/check_step.h"

#include <fmt/printf.h>

#include "platform/translate.h"

namespace vortel::session {

discovery::CheckResult runCheckStep(const ControlFile& control, const std::string& controlFileName,
                                    std::int32_t programIndex, std::int32_t mapIndex,
                                    discovery::UpdateInfos& list, const discovery::ServerSettings& servers,
                                    Progress& progress, const discovery::CheckRetry& retry) {
    if (control.result == discovery::DocumentResult::unreadable) {
        return discovery::runCheckJob(programIndex, mapIndex, list, servers, progress, retry);
    }
    progress.setStatus(translate("Checking"));
    // Refused by the trusted keys: the reason is the verdict, and no retry mends it either.
    if (control.result == discovery::DocumentResult::untrusted) {
        progress.setStatus(fmt::sprintf(translate("The control file %s is refused: %s."), controlFileName,
                                        control.problem));
        return discovery::CheckResult::untrusted;
    }
    // A control file that opened but is no update description stays so: no retry mends it.
    if (control.result != discovery::DocumentResult::ok) {
        progress.setStatus(fmt::sprintf(translate("The control file %s is not a valid update description: %s"),
                                        controlFileName, control.problem));
        return discovery::CheckResult::unreadable;
    }
    list = updateListOf(control);
    return discovery::CheckResult::ok;
}

}  // namespace vortel::session
