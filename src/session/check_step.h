// The check step's job of a run: the update list from the control file as the run read it, or,
// without one, from the update servers, asked until they answer. Runs on the step's worker
// thread with its own copy of the reading; blocks on the network only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "discovery/server_settings.h"
#include "discovery/update_info.h"
#include "discovery/update_query.h"
#include "fileengine/progress.h"
#include "session/control_file.h"

namespace vortel::session {

// Sets the status "Checking" (translated). A control file that read gives its list, with the
// fixed post-action, at once: ok. One that opened but is no update description ends the step
// with unreadable and a status text that names it (controlFileName) and says why: no retry
// mends it; one the trusted keys refuse ends it with untrusted and the verdict in words.
// Without a control file that opens, discovery::runCheckJob asks the servers.
discovery::CheckResult runCheckStep(const ControlFile& control, const std::string& controlFileName,
                                    std::int32_t programIndex, std::int32_t mapIndex,
                                    discovery::UpdateInfos& list, const discovery::ServerSettings& servers,
                                    Progress& progress,
                                    const discovery::CheckRetry& retry = {});

}  // namespace vortel::session
