// vortel-cli eject --drive E:: unmounts the device's file system and powers its drive off
// through udisks2, and says whether the cable may be pulled.
#include <fmt/format.h>
#include <fmt/printf.h>

#include "cli/command.h"
#include "cli/output.h"
#include "platform/paths.h"
#include "platform/translate.h"
#include "platform/udisks.h"

namespace vortel::cli {
namespace {

// The drive text "E:" of "E:", "e:" or "E:/"; empty for anything else.
std::string driveText(std::string text) {
    while (text.size() > 2 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    return text.size() == 2 ? platform::driveOf(text) : std::string();
}

}  // namespace

int runEject(const Options& options, Reply& reply) {
    if (!options.drive) return reply.usageError("eject needs --drive E:");
    const std::string drive = driveText(*options.drive);
    if (drive.empty()) return reply.usageError(fmt::format("{} is not a drive such as E:", *options.drive));
    if (!platform::mountPointOf(drive.front())) return reply.usageError(fmt::format("drive {} is not present", drive));

    const platform::EjectResult result = platform::ejectDrive(drive);
    const bool safe = platform::safeToRemove(result);
    reply.document({{"result", static_cast<int>(result)}, {"drive", drive}, {"safeToRemove", safe}});
    if (safe) reply.text(fmt::sprintf(translate("Drive %s can be unplugged now."), drive) + '\n');
    return safe ? kExitSuccess : reply.operationFailed(translate(platform::ejectResultText(result)));
}

}  // namespace vortel::cli
