// vortel-cli detect: the device detection job. Waits, as the wizard does, until exactly one
// drive holds the navigation folder; --timeout bounds the wait.
#include <fmt/printf.h>

#include "cli/command.h"
#include "cli/output.h"
#include "cli/server_options.h"
#include "cli/status_reporter.h"
#include "cli/update_list.h"
#include "discovery/device_detection.h"
#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel::cli {
namespace {

// Where detection looks: the program description's folder when a control file gives one.
struct Target {
    std::string naviFolder = std::string(1, platform::kPathSeparator) + "Navi";
    std::string model;
};

Target targetFor(const Options& options, session::UpdateSession& session) {
    Target target;
    if (!options.xml) return target;
    target.naviFolder = session.state().naviFolder();
    target.model = session.state().modelName();
    return target;
}

// Why no drive was taken: several still qualify, or none appeared in time.
discovery::ScanResult reasonNotFound(const Target& target) {
    return discovery::findCandidateDrives(target.naviFolder).size() > 1
               ? discovery::ScanResult::several
               : discovery::ScanResult::stopped;
}

}  // namespace

int runDetect(const Options& options, Reply& reply) {
    useSettingsHome(options);
    session::UpdateSession session(sessionStartFor(options));
    if (options.xml) {
        if (const int taken = takeControlFileList(session, *options.xml, reply); taken != kExitSuccess) return taken;
    }
    const Target target = targetFor(options, session);

    ProgressDisplay display(progressStyleFor(options.quiet));
    StatusReporter reporter(display, options.timeoutSeconds);
    RunProgress progress(reporter);
    std::string drive;
    if (discovery::detectDevice(target.naviFolder, target.model, progress, drive)) {
        session.state().setDeviceRoot(drive);
        reply.document({{"result", static_cast<int>(discovery::ScanResult::found)}, {"drive", drive}});
        reply.text(fmt::sprintf(translate("The device is drive %s."), drive) + '\n');
        return kExitSuccess;
    }
    discovery::ScanResult reason = reasonNotFound(target);
    reply.document({{"result", static_cast<int>(reason)}, {"drive", nullptr}});
    return reply.operationFailed(reason == discovery::ScanResult::several
                               ? "several drives hold the navigation folder"
                               : "no drive with the navigation folder appeared in time");
}

}  // namespace vortel::cli
