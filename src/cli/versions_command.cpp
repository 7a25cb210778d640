// vortel-cli versions --drive E:: the program and map versions on the device beside the
// latest ones of the update list, and the up-to-date test's answer.
#include <fmt/format.h>
#include <fmt/printf.h>

#include <cctype>

#include "cli/command.h"
#include "cli/human_text.h"
#include "cli/output.h"
#include "cli/record_json.h"
#include "cli/server_options.h"
#include "cli/update_list.h"
#include "discovery/version_identification.h"
#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel::cli {
namespace {

// The drive text "E:" from "E:", "e:" or "E:/"; false for anything else.
bool driveText(std::string text, std::string& drive) {
    while (text.size() > 2 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    if (text.size() != 2 || text[1] != ':' || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    drive = {static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))), ':'};
    return true;
}

bool presentDrive(const Options& options, Reply& reply, std::string& drive, int& exitCode) {
    if (!options.drive) {
        exitCode = reply.usageError("versions needs --drive E:");
        return false;
    }
    if (!driveText(*options.drive, drive)) {
        exitCode = reply.usageError(fmt::format("{} is not a drive such as E:", *options.drive));
        return false;
    }
    if (std::optional<platform::RefusedDrive> refused = platform::refusalOf(drive.front())) {
        exitCode = reply.usageError(platform::refusalMessage(*refused));
        return false;
    }
    if (!platform::mountPointOf(drive.front())) {
        exitCode = reply.usageError(fmt::format("drive {} is not present", drive));
        return false;
    }
    return true;
}

// The two versions side by side, whether an update is due, and what the update brings.
std::string versionsText(const session::DeviceVersions& device, const discovery::Version& latestProgram,
                         const discovery::Version& latestMap, bool upToDate, const discovery::UpdateInfos& list) {
    const std::string line = translate("%s: %s on the device, %s the latest");
    std::string text = fmt::sprintf(line, translate("Navigation program"), discovery::displayVersion(device.program),
                                    discovery::displayVersion(latestProgram)) +
                       '\n' +
                       fmt::sprintf(line, translate("Maps"), discovery::displayVersion(device.map),
                                    discovery::displayVersion(latestMap)) +
                       '\n';
    if (upToDate) return text + translate("The device is up to date.") + '\n';
    return text + translate("An update is available:") + '\n' + updateListText(list);
}

}  // namespace

int runVersions(const Options& options, Reply& reply) {
    const discovery::ServerSettings servers = serverSettingsFor(options);
    std::string drive;
    int exitCode = kExitSuccess;
    if (!presentDrive(options, reply, drive, exitCode)) return exitCode;
    session::UpdateSession session(sessionStartFor(options));
    session.beginRun(servers);
    if (!loadUpdateList(options, session, reply, exitCode)) return exitCode;

    discovery::WizardState& state = session.state();
    state.setDeviceRoot(drive);
    const session::DeviceVersions device = session.deviceVersions();
    const auto& [program, map] = device;
    discovery::Version latestProgram = state.latestProgramVersion();
    discovery::Version latestMap = state.latestMapVersion();
    // The up-to-date test on the versions printed beside it: asking the device and the server
    // a second time could give an answer that contradicts them.
    bool upToDate = discovery::versionsAreUpToDate(map, program, latestMap, latestProgram);
    reply.document({{"program", versionJson(program)},
                    {"map", versionJson(map)},
                    {"latestProgram", versionJson(latestProgram)},
                    {"latestMap", versionJson(latestMap)},
                    {"upToDate", upToDate}});
    reply.text(versionsText(device, latestProgram, latestMap, upToDate, state.updateList()));
    return kExitSuccess;
}

}  // namespace vortel::cli
