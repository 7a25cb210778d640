// vortel-cli update: the whole wizard without dialogs. Finish an interrupted install, check for
// updates, find the device, compare versions, download the packages (or check the local ones
// of a control file), run the install chain, and report what each step did.
#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "cli/command.h"
#include "cli/download_progress.h"
#include "cli/step_progress.h"
#include "cli/interrupt_signal.h"
#include "cli/output.h"
#include "cli/record_json.h"
#include "cli/server_options.h"
#include "cli/status_reporter.h"
#include "cli/update_list.h"
#include "discovery/device_detection.h"
#include "discovery/download.h"
#include "discovery/offline_check.h"
#include "discovery/version_identification.h"
#include "discovery/work_folder.h"
#include "install/install_chain.h"
#include "install/install_journal.h"
#include "platform/paths.h"

namespace vortel::cli {
namespace {

namespace fs = std::filesystem;

// The update's report: the steps so far and how the whole ended.
class Report {
public:
    explicit Report(Reply& reply) : reply_(reply) {}
    void step(const char* name, int result) { steps_.push_back({{"name", name}, {"result", result}}); }
    int finish(int result, const Json& mapVersion, const Json& programVersion) {
        reply_.document({{"result", result},
                         {"steps", steps_},
                         {"mapVersion", mapVersion},
                         {"programVersion", programVersion}});
        return result == 0 ? kExitSuccess : kExitFailure;
    }

private:
    Reply& reply_;
    Json steps_ = Json::array();
};

std::string workFolderFor(const Options& options) {
    return options.work ? discovery::asWorkFolder(*options.work) : discovery::getWorkFolder();
}

// The folder the packages of a control file lie in: the control file's own folder, which the
// program makes its working folder at start-up.
std::string packageFolderFor(const Options& options, const std::string& workFolder, bool localUpdate) {
    if (!localUpdate || !options.xml) return workFolder;
    fs::path folder = fs::absolute(*options.xml).parent_path();
    return discovery::asWorkFolder(folder.string());
}

bool findDevice(const Options& options, discovery::WizardState& state, StatusReporter& reporter) {
    if (options.drive) {
        state.setDeviceRoot(platform::driveOf(*options.drive));
        return !platform::nativePath(state.deviceRoot()).empty();
    }
    std::string drive;
    if (!discovery::detectDevice(state.naviFolder(), state.modelName(), reporter, drive)) return false;
    state.setDeviceRoot(drive);
    return true;
}

install::ChainContext chainContext(const Options& options, discovery::WizardState& state,
                                   const discovery::ServerSettings& servers, const std::string& workFolder) {
    install::ChainContext c = install::chainContextFor(
        state, workFolder, packageFolderFor(options, workFolder, state.isLocalUpdateMode()), servers);
    c.deviceNamed = options.drive.has_value();
    return c;
}

// Runs the chain job by job, each as a step of the display with a bar of its own.
install::ChainOutcome runChain(install::InstallChain& chain, StatusReporter& reporter, ProgressDisplay& display,
                               Report& report) {
    StepProgress progress(display);
    std::optional<install::ChainJob> job = chain.start();
    while (job) {
        display.beginStep(install::jobName(job->kind));
        const int result = install::runChainJob(*job, chain.context(), reporter, &progress);
        display.endStep(result == 0);
        report.step(install::jobName(job->kind), result);
        job = chain.jobDone(result);
    }
    return chain.outcome();
}

// The program works from the control file's folder, where a local update's "file://" paths
// point: paths the user gave are made absolute before the working folder changes.
Options fromControlFileFolder(Options options) {
    if (!options.xml) return options;
    std::error_code ec;
    fs::path control = fs::absolute(*options.xml, ec);
    if (options.work) options.work = fs::absolute(*options.work, ec).string();
    if (options.dest) options.dest = fs::absolute(*options.dest, ec).string();
    if (options.configHome) options.configHome = fs::absolute(*options.configHome, ec).string();
    options.xml = control.string();
    fs::current_path(control.parent_path(), ec);
    return options;
}

}  // namespace

int runUpdate(const Options& given, Reply& reply) {
    const Options options = fromControlFileFolder(given);
    const discovery::ServerSettings servers = serverSettingsFor(options);
    const std::string workFolder = workFolderFor(options);
    const discovery::WorkFolderResult prepared = discovery::prepareWorkFolder(
        workFolder, options.work ? discovery::MissingParents::refuse : discovery::MissingParents::create);
    if (prepared != discovery::WorkFolderResult::ready) {
        return reply.usageError(discovery::workFolderProblem(prepared, workFolder));
    }
    if (options.drive && platform::nativePath(platform::driveOf(*options.drive)).empty()) {
        return reply.usageError(fmt::format("the drive {} is not present", *options.drive));
    }
    Report report(reply);
    ProgressDisplay display(progressStyleFor(options.quiet));
    StatusReporter reporter(display, options.timeoutSeconds);

    // An install cut off earlier is put right before anything else happens, also one that an
    // earlier version journalled in its own work folder.
    const std::string journalFolder = install::journalledWorkFolder(
        workFolder, options.work ? std::nullopt : discovery::ownLegacyWorkFolder());
    if (install::readJournal(journalFolder)) {
        if (!options.drive) return reply.usageError("an interrupted install must be finished: name the device with --drive");
        install::RecoveryResult recovered =
            install::recoverInterruptedInstall(journalFolder, platform::driveOf(*options.drive), reporter);
        report.step("recover", static_cast<int>(recovered));
        if (recovered == install::RecoveryResult::failed) {
            reply.operationFailed("the interrupted install could not be put right; the backup is kept in " + journalFolder +
                            "_backup_");
            return report.finish(1, nullptr, nullptr);
        }
    }

    discovery::UpdateInfos list;
    int exitCode = kExitSuccess;
    if (!loadUpdateList(options, servers, reply, list, exitCode)) {
        report.step("check", 1);
        return exitCode == kExitUsage ? exitCode : report.finish(1, nullptr, nullptr);
    }
    report.step("check", 0);
    discovery::WizardState state = wizardStateFor(options, std::move(list));

    if (!findDevice(options, state, reporter)) {
        report.step("detect", 1);
        reply.operationFailed("no device found");
        return report.finish(1, nullptr, nullptr);
    }
    report.step("detect", 0);
    state.resolveProgramFileName();

    if (discovery::isUpToDate(state, servers) && !options.has("--force")) {
        report.step("upToDate", 0);
        return report.finish(0, versionJson(discovery::identifyMapVersion(state, servers)),
                             versionJson(discovery::identifyProgramVersion(state, servers)));
    }

    if (state.isLocalSource()) {
        std::vector<std::string> failed;
        discovery::checkAllSources(state.updateList(), nullptr, nullptr, &failed);
        report.step("checkOfflineData", static_cast<int>(failed.size()));
        if (!failed.empty()) {
            reply.operationFailed("a local package is missing or damaged: " + failed.front());
            return report.finish(1, nullptr, nullptr);
        }
    } else {
        discovery::DownloadSettings settings;
        settings.servers = servers;
        settings.reporter = &reporter;
        discovery::PackageDownloader downloader(settings);
        DownloadProgress progress(state.updateList(), display);
        // Ctrl+C stops the download cleanly; later on, while the device is written, it keeps
        // its usual effect.
        InterruptSignal interrupt;
        reporter.watch(&interrupt);
        discovery::DownloadResult downloaded = downloader.downloadAll(
            state.updateList(), workFolder, &progress, &progress, state.programIndex(), state.mapIndex());
        reporter.watch(nullptr);
        progress.finish(downloaded == discovery::DownloadResult::ok);
        report.step("download", static_cast<int>(downloaded));
        if (downloaded != discovery::DownloadResult::ok && interrupt.received()) {
            reply.operationFailed("interrupted; the file in transfer is kept for the next run to resume");
            report.finish(1, nullptr, nullptr);
            return kExitInterrupted;
        }
        if (downloaded != discovery::DownloadResult::ok) {
            reply.operationFailed(downloadFailure(state.updateList(), downloader, downloaded));
            return report.finish(1, nullptr, nullptr);
        }
    }

    install::InstallChain chain(chainContext(options, state, servers, workFolder));
    const install::ChainOutcome outcome = runChain(chain, reporter, display, report);
    state.setDeviceRoot(chain.context().deviceRoot);
    const bool succeeded = outcome == install::ChainOutcome::succeeded;
    if (!succeeded) reply.operationFailed(chain.message());
    return report.finish(succeeded ? 0 : static_cast<int>(outcome),
                         versionJson(discovery::identifyMapVersion(state, servers)),
                         versionJson(discovery::identifyProgramVersion(state, servers)));
}

}  // namespace vortel::cli
