// vortel-cli check: one update information query (no repetition), from the control file when
// --xml names one, else from the update servers with the two package indices.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "cli/command.h"
#include "cli/human_text.h"
#include "cli/output.h"
#include "cli/record_json.h"
#include "cli/server_options.h"
#include "cli/update_list.h"
#include "discovery/update_query.h"

namespace vortel::cli {

int runCheck(const Options& options, Reply& reply) {
    const discovery::ServerSettings servers = serverSettingsFor(options);
    std::string controlFile;
    if (options.xml) {
        // The query would quietly ask the servers instead of a control file it cannot open.
        std::string problem;
        if (!opensForReading(*options.xml, problem)) {
            return reply.usageError(fmt::format("cannot read {}: {}", *options.xml, problem));
        }
        controlFile = *options.xml;
    }
    discovery::UpdateInfos list;
    std::string reason;
    discovery::QueryLimits limits;
    if (options.timeoutSeconds) {
        limits.timeLimit = std::min(limits.timeLimit, std::chrono::seconds(std::max(1, *options.timeoutSeconds)));
    }
    discovery::CheckResult result = discovery::doCheck(controlFile, options.programIndex, options.mapIndex, list,
                                                       false, servers, &reason, nullptr, limits);
    reply.document({{"result", static_cast<int>(result)}, {"updateinfos", toJson(list)}});
    if (result != discovery::CheckResult::ok) {
        return reply.operationFailed(controlFile.empty() ? checkFailure(result, servers, reason)
                                                         : fmt::format("{} is no update description", controlFile));
    }
    reply.text(updateListText(list));
    return kExitSuccess;
}

}  // namespace vortel::cli
