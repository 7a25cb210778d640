// vortel-cli update: the whole wizard without dialogs. Finish an interrupted install, check for
// updates, find the device, compare versions, download the packages (or check the local ones
// of a control file), run the install chain, and report what each step did.
#include <fmt/format.h>
#include <fmt/printf.h>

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
#include "discovery/update_query.h"
#include "discovery/device_detection.h"
#include "discovery/download.h"
#include "discovery/offline_check.h"
#include "discovery/work_folder.h"
#include "install/install_chain.h"
#include "install/install_journal.h"
#include "platform/paths.h"
#include "platform/translate.h"
#include "session/update_session.h"

namespace vortel::cli {
namespace {

namespace fs = std::filesystem;

// The update's report: the steps so far and how the whole ended.
class Report {
public:
    explicit Report(Reply& reply) : reply_(reply) {}
    // The result keeps the numbering of whatever made the step: an enum's value, a job's result or
    // a count of failed packages. Steps appear in the order of these calls.
    void step(const char* name, int result) { steps_.push_back({{"name", name}, {"result", result}}); }
    // Writes the report as one document, so a path that ends the run calls it once, after its last
    // step. The exit code tells only zero from non-zero; the number itself goes into the document.
    // Callers that stop before the versions are read pass nullptr for them.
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

// The run's last sentence when the device carries the new versions.
std::string updatedSummary(const session::DeviceVersions& found, const std::string& drive) {
    return fmt::sprintf(translate("Updated: maps %s, program %s. Run `vortel-cli eject --drive %s` before unplugging."),
                        discovery::displayVersion(found.map), discovery::displayVersion(found.program), drive);
}

// What to do after an install that did not end as it should; the reason was printed before.
std::string installSummary(install::ChainOutcome outcome, const session::DeviceVersions& found,
                           const std::string& drive) {
    // An outcome without a case of its own gets the default text, which says that the device was
    // not changed. A new outcome that does change the device therefore needs its own case here.
    switch (outcome) {
        case install::ChainOutcome::succeeded:
            return updatedSummary(found, drive);
        case install::ChainOutcome::restored:
            return translate("Not updated: your device was put back as it was. Run the update again.");
        case install::ChainOutcome::restoreFailed:
            return fmt::sprintf(translate("Not updated, and the device is not whole: your files stay in the work "
                                          "folder. Run `vortel-cli update --drive %s` again to put them back."),
                                drive);
        case install::ChainOutcome::userFilesNotCopied:
            return fmt::sprintf(translate("Updated: maps %s, program %s, but some of your files stayed in the backup: "
                                          "the next `vortel-cli update --drive %s` copies them back."),
                                discovery::displayVersion(found.map), discovery::displayVersion(found.program), drive);
        default:
            return translate("Not updated: the device was not changed. Put right what is said above and run the "
                             "update again.");
    }
}

// The one folder chosen here serves the journal look-up, the downloads and the install chain.
// CliRun keeps a reference to the string, so it must be held by the caller for the whole run.
std::string workFolderFor(const Options& options) {
    return options.work ? discovery::asWorkFolder(*options.work) : discovery::getWorkFolder();
}

// Runs the chain job by job, each as a step of the display with a bar of its own.
install::ChainOutcome runChain(install::InstallChain& chain, StatusReporter& reporter, ProgressDisplay& display,
                               Report& report) {
    // One progress object serves all the jobs; beginStep opens a new bar before each job starts to
    // report to it.
    StepProgress progress(display, reporter);
    std::optional<install::ChainJob> job = chain.start();
    while (job) {
        display.beginStep(install::jobTitle(job->kind));
        // A failed job does not end the loop. The chain learns the result through jobDone and
        // alone decides whether another job follows. jobTitle is what the display shows, jobName
        // what the report records.
        const int result = install::runChainJob(*job, chain.context(), progress);
        display.endStep(result == 0);
        report.step(install::jobName(job->kind), result);
        // Replaces the job last, since the title, the run and the report entry above all read the
        // current one.
        job = chain.jobDone(result);
    }
    return chain.outcome();
}

// The program works from the control file's folder, where a local update's "file://" paths
// point: paths the user gave are made absolute before the working folder changes.
Options fromControlFileFolder(Options options) {
    // Without a control file the working folder stays, so relative paths keep their meaning
    // without being rewritten.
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

// One run of the update session with vortel-cli's own steps: each reports itself and, when it
// ends the run, leaves the exit code.
class CliRun {
public:
    CliRun(const Options& options, Reply& reply, Report& report, ProgressDisplay& display, StatusReporter& reporter,
           const std::string& workFolder)
        : options_(options), reply_(reply), report_(report), display_(display), reporter_(reporter),
          workFolder_(workFolder), servers_(serverSettingsFor(options)), session_(sessionStartFor(options)) {
        // With --xml, the control file has already been read at this point, by sessionStartFor in
        // the initialisers; a bad reading is not reported until the check step.
        session_.beginRun(servers_);
    }

    // The session chooses the order: each step's result goes back to next, which names the
    // following step or ends the loop with none. A step that ends the run must set exitCode_
    // before it returns, or the initial kExitSuccess is what the caller gets.
    int run() {
        std::optional<session::UpdateStep> step = session::UpdateStep::check;
        while (step) step = session_.next(*step, runStep(*step));
        return exitCode_;
    }

private:
    session::StepResult runStep(session::UpdateStep step) {
        switch (step) {
            case session::UpdateStep::check:
                return check();
            case session::UpdateStep::detect:
                return detect();
            case session::UpdateStep::upToDate:
                return upToDate();
            case session::UpdateStep::checkLocalPackages:
                return checkLocalPackages();
            case session::UpdateStep::download:
                return download();
            case session::UpdateStep::install:
                return install();
            case session::UpdateStep::finished:
                // A succeeded install reports 0 whatever number its outcome has; any other outcome
                // reports its own number, kept by the install step.
                return finish(installed_ ? 0 : outcome_);
        }
        // Each case returns, so only a value outside the listed steps gets here, and it ends the
        // run.
        return session::StepResult::stopped;
    }

    // The run ends before the install: message says why, next what to do.
    session::StepResult fail(const std::string& message, const std::string& next) {
        // The caller must have added its failed step to the report already, because finish writes
        // the document below. Returning the result lets a step end with a single return of this
        // call.
        reply_.operationFailed(message);
        reply_.summary(next);
        exitCode_ = report_.finish(1, nullptr, nullptr);
        return session::StepResult::stopped;
    }

    session::StepResult check() {
        // A reference into the session's state: what either branch puts there is the list that the
        // local package check and the download work on later.
        discovery::UpdateInfos& list = session_.state().updateList();
        if (options_.xml) {
            // Takes over the reading made when the session started, and prints what was wrong with
            // it if it was no good.
            if (const int taken = takeControlFileList(session_, *options_.xml, reply_); taken != kExitSuccess) {
                report_.step("check", 1);
                // A refused file (kExitFailure) still closes with a report document. Any other
                // failure is a usage error, which leaves with its message and code alone.
                exitCode_ = taken == kExitFailure ? report_.finish(1, nullptr, nullptr) : taken;
                return session::StepResult::stopped;
            }
        } else {
            std::string reason;
            const discovery::CheckResult result = discovery::doCheck("", options_.programIndex, options_.mapIndex,
                                                                     list, false, servers_, &reason);
            if (result != discovery::CheckResult::ok) {
                report_.step("check", 1);
                return fail(checkFailure(result, servers_, reason),
                            translate("Not updated: the device was not changed. Check the Internet connection and "
                                      "run the update again."));
            }
        }
        report_.step("check", 0);
        return session::StepResult::done;
    }

    session::StepResult detect() {
        discovery::WizardState& state = session_.state();
        if (!findDevice(state)) {
            report_.step("detect", 1);
            return fail("no device found", translate("Not updated: no device was found. Connect it, or name it "
                                                     "with --drive, and run the update again."));
        }
        report_.step("detect", 0);
        return session::StepResult::done;
    }

    bool findDevice(discovery::WizardState& state) {
        // A named drive is not searched for, only tested for being present. It is stored before
        // the test, so the state holds it even when this returns false.
        if (options_.drive) {
            state.setDeviceRoot(platform::driveOf(*options_.drive));
            return !platform::nativePath(state.deviceRoot()).empty();
        }
        std::string drive;
        // Passes the search's status texts to stderr and lets --timeout ask it to stop. No signal
        // is watched here, so only the clock counts.
        RunProgress progress(reporter_);
        if (!discovery::detectDevice(state.naviFolder(), state.modelName(), progress, drive)) return false;
        state.setDeviceRoot(drive);
        return true;
    }

    // Asked for, the update goes on over the versions already there.
    session::StepResult upToDate() {
        // Returning done lets the session go on past this step, and the report gets no upToDate
        // entry. Without --force, finish returns stopped and the run ends with result 0.
        if (options_.has("--force")) return session::StepResult::done;
        report_.step("upToDate", 0);
        const session::DeviceVersions found = session_.deviceVersions();
        reply_.summary(fmt::sprintf(translate("Up to date: maps %s, program %s. Nothing was changed (--force "
                                              "installs anyway)."),
                                    discovery::displayVersion(found.map), discovery::displayVersion(found.program)));
        return finish(0);
    }

    session::StepResult checkLocalPackages() {
        std::vector<std::string> failed;
        RunProgress progress(reporter_);
        discovery::checkAllSources(session_.state().updateList(), progress, &failed);
        // The step's result is the number of packages that failed: 0 when all passed, 2 when two
        // did not. The message below names only the first of them.
        report_.step("checkOfflineData", static_cast<int>(failed.size()));
        if (!failed.empty()) {
            return fail("a local package is missing or damaged: " + failed.front(),
                        translate("Not updated: the device was not changed. Put the packages the control file "
                                  "names beside it and run the update again."));
        }
        return session::StepResult::done;
    }

    session::StepResult download() {
        discovery::WizardState& state = session_.state();
        DownloadProgress progress(state.updateList(), display_, reporter_);
        discovery::DownloadSettings settings;
        settings.servers = servers_;
        discovery::PackageDownloader downloader(settings);
        // Ctrl+C stops the download cleanly; later on, while the device is written, it keeps
        // its usual effect.
        InterruptSignal interrupt;
        reporter_.watch(&interrupt);
        discovery::DownloadResult downloaded = downloader.downloadAll(
            state.updateList(), workFolder_, progress, state.programIndex(), state.mapIndex());
        // The reporter lives on through the install and would ask the signal again, while
        // interrupt ends with this function. The pointer must be dropped before that, and dropping
        // it here also limits the watch to the transfer.
        reporter_.watch(nullptr);
        progress.finish(downloaded == discovery::DownloadResult::ok);
        report_.step("download", static_cast<int>(downloaded));
        // Tested before the interrupt: a Ctrl+C that comes too late to keep the download from
        // completing does not end the run.
        if (downloaded == discovery::DownloadResult::ok) return session::StepResult::done;
        if (interrupt.received()) {
            fail("interrupted; the file in transfer is kept for the next run to resume",
                 translate("Stopped: the device was not changed. The next run goes on with the download."));
            // fail has written the report and set the ordinary failure code, so the interrupt's
            // own code must be set after it. Its returned result is not needed, as this path
            // returns stopped itself.
            exitCode_ = kExitInterrupted;
            return session::StepResult::stopped;
        }
        return fail(downloadFailure(state.updateList(), downloader, downloaded),
                    translate("Not updated: the device was not changed. Run the update again later: what was "
                              "downloaded is kept."));
    }

    session::StepResult install() {
        install::ChainContext context = session_.chainContext(workFolder_);
        context.deviceNamed = options_.drive.has_value();
        // The option can only add to what the session asks for: --format turns formatting on, but
        // leaving it out does not turn off formatting that the session already wants.
        context.formatBeforeInstall = context.formatBeforeInstall || options_.has("--format");
        // The context is moved into the chain, so from here on it must be read through
        // chain.context().
        install::InstallChain chain(std::move(context));
        const install::ChainOutcome outcome = runChain(chain, reporter_, display_, report_);
        // Copied back before the summary, because the drive named there is taken from the state:
        // it is then the one the chain ended with.
        session_.state().setDeviceRoot(chain.context().deviceRoot);
        // Only a full success counts. userFilesNotCopied has a summary that begins with "Updated",
        // yet it is reported under its own outcome number and prints the chain's message.
        installed_ = outcome == install::ChainOutcome::succeeded;
        outcome_ = static_cast<int>(outcome);
        reply_.summary(installSummary(outcome, session_.deviceVersions(), session_.state().deviceRoot()));
        if (!installed_) reply_.operationFailed(chain.message());
        return session::StepResult::done;  // the report closes with the versions either way
    }

    // The report closes with the versions the device carries now.
    session::StepResult finish(int result) {
        const session::DeviceVersions found = session_.deviceVersions();
        exitCode_ = report_.finish(result, versionJson(found.map), versionJson(found.program));
        // Ends the loop after a good run as well as a bad one; the difference between them is in
        // exitCode_ alone.
        return session::StepResult::stopped;
    }

    // The references are to objects of runUpdate or of its caller, which must outlive this one.
    // Nothing here owns or copies them.
    const Options& options_;
    Reply& reply_;
    Report& report_;
    ProgressDisplay& display_;
    StatusReporter& reporter_;
    const std::string& workFolder_;
    const discovery::ServerSettings servers_;
    // A control file is read once, as the session starts: its facts fix the session's mode, its
    // list is the check step's answer.
    session::UpdateSession session_;
    // Set by the install step and read by the finished step, which turns them into the report's
    // result.
    bool installed_ = false;
    int outcome_ = 0;
    int exitCode_ = kExitSuccess;
};

}  // namespace

// The order matters. Paths are made absolute first, then the work folder and the drive are
// checked, so that a mistake in them is a usage error before any report or clock exists. An
// interrupted install is dealt with next, and only then does a session start, so its steps see the
// device after the recovery.
int runUpdate(const Options& given, Reply& reply) {
    const Options options = fromControlFileFolder(given);
    const std::string workFolder = workFolderFor(options);
    // A folder the user named must already have its parents, so a mistyped path is refused instead
    // of being created; for the default folder they are made.
    const discovery::WorkFolderResult prepared = discovery::prepareWorkFolder(
        workFolder, options.work ? discovery::MissingParents::refuse : discovery::MissingParents::create);
    if (prepared != discovery::WorkFolderResult::ready) {
        return reply.usageError(discovery::workFolderProblem(prepared, workFolder));
    }
    // The refusal is decided from the first character, so it is asked for only when the text has
    // the form of a drive path. Other forms go straight to the presence test below.
    if (options.drive && platform::isDrivePath(*options.drive)) {
        if (std::optional<platform::RefusedDrive> refused = platform::refusalOf((*options.drive)[0])) {
            return reply.usageError(platform::refusalMessage(*refused));
        }
    }
    if (options.drive && platform::nativePath(platform::driveOf(*options.drive)).empty()) {
        return reply.usageError(fmt::format("the drive {} is not present", *options.drive));
    }
    Report report(reply);
    ProgressDisplay display(progressStyleFor(options.quiet));
    // The time-out starts here and is not restarted: recovery, device search, download and install
    // share one allowance. With 600 seconds, a download that takes 500 leaves 100 for the rest.
    StatusReporter reporter(display, options.timeoutSeconds);

    // An install cut off earlier is put right before anything else happens, also one that an
    // earlier version journalled in its own work folder.
    const std::string journalFolder = install::journalledWorkFolder(
        workFolder, options.work ? std::nullopt : discovery::ownLegacyWorkFolder());
    // The journal may lie in a folder other than workFolder, so the recovery and its messages use
    // journalFolder throughout. With --work, no legacy folder is offered to the look-up.
    const install::JournalState journal = install::journalState(journalFolder);
    if (journal != install::JournalState::absent) {
        // A damaged journal names no device: it is set aside without one.
        const bool damaged = journal == install::JournalState::damaged;
        // The search for a device belongs to the session, which does not exist yet, so a readable
        // journal can get its device only from --drive.
        if (!damaged && !options.drive) {
            return reply.usageError(
                "an interrupted install must be finished: name the device with --drive");
        }
        RunProgress recovery(reporter);
        install::RecoveryResult recovered = install::recoverInterruptedInstall(
            journalFolder, damaged ? std::string() : platform::driveOf(*options.drive), recovery);
        report.step("recover", static_cast<int>(recovered));
        // This result and failed end the run with a report that holds the recover step alone. Any
        // other result falls through to the normal update, whose steps follow recover in the same
        // report.
        if (recovered == install::RecoveryResult::damaged) {
            // The update does not go on: the user first puts their files back from the kept backup.
            reply.operationFailed(install::damagedJournalNotice(journalFolder));
            reply.summary(translate("Not updated: put your files back from the kept backup first, as said above."));
            return report.finish(1, nullptr, nullptr);
        }
        if (recovered == install::RecoveryResult::failed) {
            reply.operationFailed("the interrupted install could not be put right; the backup is kept in " + journalFolder +
                            "_backup_");
            reply.summary(translate("Not updated: connect the device that was being updated and run the update "
                                    "again with its --drive."));
            return report.finish(1, nullptr, nullptr);
        }
    }

    return CliRun(options, reply, report, display, reporter, workFolder).run();
}

}  // namespace vortel::cli
