#include "install/install_chain.h"

#include <fmt/printf.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "discovery/device_detection.h"
#include "discovery/version_identification.h"
#include "discovery/wizard_state.h"
#include "fileengine/install_tree.h"
#include "fileengine/user_data.h"
#include "install/decompression.h"
#include "install/device_format.h"
#include "install/free_space.h"
#include "install/install_journal.h"
#include "install/keep_outside_files.h"
#include "install/navigation_removal.h"
#include "install/package_install.h"
#include "install/placeholder_program.h"
#include "install/update_actions.h"
#include "install/update_delta.h"
#include "install/update_file_check.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/user_settings.h"
#include "platform/translate.h"

namespace vortel::install {
namespace {

using discovery::UpdateInfo;

// On these models the navigation folder is deleted and the device is not formatted, whatever the
// remove mode says. The model name must match an entry whole; a longer name that merely begins
// with one does not count.
constexpr const char* kDeleteModels[] = {"KESTRA-M9", "KESTRA! M4", "KESTRA-ROAMER5"};

InstallInputs installInputs(ChainContext& c) {
    return {c.deviceRoot, c.workFolder,      c.naviFolder,
            c.mapsFolder, c.programFileName, &c.heldBackProgram,
            c.planned && c.delta.made ? &c.delta.unchanged : nullptr};
}

// The name shown to the user: the file name of the first source, or the word for the type when the
// package has no source.
std::string packageName(const UpdateInfo& info) {
    if (!info.sources.empty()) return discovery::packageFileName(info, info.sources.front(), 1);
    return discovery::packageTypeWord(info.type);
}

// The user is told of files kept only in the backup by name; a long list is cut short.
std::string namesOf(const std::vector<std::string>& files) {
    // With seven files the first five are named and " and 2 more" follows; with exactly five
    // nothing is added.
    constexpr std::size_t kNamed = 5;
    std::string names;
    for (std::size_t i = 0; i < files.size() && i < kNamed; ++i) names += (i == 0 ? "" : ", ") + files[i];
    if (files.size() > kNamed) names += fmt::sprintf(translate(" and %d more"), files.size() - kNamed);
    return names;
}

// The device's program folder: the navigation folder, else the model's default.
std::string programFolderFor(const ChainContext& c) {
    if (!c.naviFolder.empty()) return c.naviFolder;
    // An M4 keeps its car navigation in "/CarNavi" when the user chose that type; a device that
    // was never asked has only the default type and its program in "/Navi".
    const bool carNavi = c.modelName.find("M4") != std::string::npos && c.navigationTypeChosen &&
                         c.navigationType == discovery::kCarNavigationType;
    return std::string(1, platform::kPathSeparator) + (carNavi ? "CarNavi" : "Navi");
}

// A closing message followed by what the job found wrong, when it said.
std::string withProblem(const std::string& message, const std::string& problem) {
    return problem.empty() ? message : message + " " + problem;
}

// The package index matters only to the jobs that work on one package; the others leave it at 0
// and do not read it.
ChainJob jobOf(JobKind kind, std::size_t package = 0) {
    ChainJob job;
    job.kind = kind;
    job.package = package;
    return job;
}

}  // namespace

// The gauge is split where the device begins to be changed: afterBackup() ends the first part, and
// the removal, install and check steps fall in the second.
GaugeSteps installGaugeSteps() { return GaugeSteps({{"before the device changes", 50, 4}, {"on the device", 50, 5}}); }

InstallChain::InstallChain(ChainContext context) : context_(std::move(context)) {
    context_.deviceRootHold = &rootHold_;
}

// Packages are listed only for the two outcomes in which the update is on the device; after any
// other outcome, or while the chain still runs, the summary is empty.
InstallSummary InstallChain::summary() const {
    InstallSummary summary;
    if (outcome_ != ChainOutcome::succeeded && outcome_ != ChainOutcome::userFilesNotCopied) return summary;
    if (context_.updateList != nullptr) {
        for (const UpdateInfo& info : *context_.updateList) {
            summary.packages.push_back({info.type, info.description, info.version});
        }
    }
    // The folder named here is the one afterCopyUserFiles() chose: the kept folder when the files
    // were moved out of the backup's way, otherwise the backup itself.
    if (outcome_ == ChainOutcome::userFilesNotCopied) {
        summary.filesOnlyInBackup = context_.userFilesLeftInBackup;
        summary.backupFolder = userFilesKeptIn_;
    }
    return summary;
}

ChainJob InstallChain::start() {
    context_.heldBackProgram = {context_.programFileName, {}};
    if (context_.toolFolderModel.empty()) context_.toolFolderModel = context_.modelName;
    cursor_ = 0;
    gauge_ = installGaugeSteps();
    closeState_ = CloseState::deviceUnchanged;
    outcome_ = ChainOutcome::running;
    failedPackage_.clear();
    restoredMessage_.clear();
    current_ = jobOf(JobKind::detect);
    current_.gauge = gauge_.current();
    return current_;
}

// The result belongs to the job last handed out, which current_ still describes; calling this
// twice for one job would apply the result to the following one. An empty return means the chain
// has ended.
std::optional<ChainJob> InstallChain::jobDone(int result) {
    return onGauge((this->*rowOf(current_.kind).after)(result));
}

// The job handed out learns where it lies on the gauge, once the chain has counted it.
std::optional<ChainJob> InstallChain::onGauge(std::optional<ChainJob> job) {
    // An ended chain has no job to place.
    if (!job) return job;
    job->gauge = gauge_.current();
    // The after functions return a copy of current_, so both copies need the position.
    current_.gauge = job->gauge;
    return job;
}

std::optional<ChainJob> InstallChain::afterDetect(JobResult result) {
    if (result != 0) return finish(ChainOutcome::stopped, translate("The device was not found."));
    isStillTheDevice();
    return nextDecompression();
}

std::optional<ChainJob> InstallChain::afterDecompress(JobResult result) {
    const discovery::UpdateInfos& list = *context_.updateList;
    // A description without a package (no source, no type) has nothing to unpack.
    if (result != 0 && result != DecompressResult::noSource &&
        result != DecompressResult::unknownType) {
        failedPackage_ = packageName(list[current_.package]);
        return finish(ChainOutcome::extractionFailed,
                      withProblem(fmt::sprintf(translate("The package %s could not be unpacked. Your device "
                                                         "was not changed."),
                                               failedPackage_),
                                  context_.jobProblem));
    }
    return nextDecompression();
}

std::optional<ChainJob> InstallChain::afterCheckFreeSpace(JobResult result) {
    if (result == kPackageNotInstallable) {
        failedPackage_ = context_.packageNotInstallable;
        return finish(ChainOutcome::packageNotInstallable,
                      fmt::sprintf(translate("The package %s does not hold what this update installs, so "
                                             "the update was not installed. Your device was not changed."),
                                   failedPackage_));
    }
    if (result == kFileNotStorable) return finish(ChainOutcome::packageNotInstallable, context_.jobProblem);
    if (result != 0) return finish(ChainOutcome::stopped, translate("Your device was not changed."));
    context_.planned = goesThePlannedWay();
    context_.plannedScope = context_.planned ? removalScope() : RemovalScope{};
    context_.saveSystemFolders = hasProgramPackage() && !deletesRatherThanFormats() && !context_.planned;
    journal(JournalStage::backingUp);
    gauge_.nextStep();
    current_ = jobOf(JobKind::backup);
    return current_;
}

std::optional<ChainJob> InstallChain::afterBackup(JobResult result) {
    if (result != 0) {
        closeJournal(context_.workFolder);
        if (result == BackupOutcome::Result::stopped) {
            return finish(ChainOutcome::stopped, translate("Your device was not changed."));
        }
        return finish(ChainOutcome::backupIncomplete,
                      withProblem(translate("Your files could not all be saved to the computer, so the "
                                            "update was not installed. Your device was not changed."),
                                  context_.jobProblem));
    }
    journal(JournalStage::backedUp);
    gauge_.endPart();
    return chooseRemoval();
}

std::optional<ChainJob> InstallChain::afterFormat(JobResult /*result*/) {
    // The new file system has a new identity, which the next start must find: it is journalled
    // before anything is written to it. Unrecorded, the device must stay as the format left it,
    // which the next start still knows as the formatted device.
    formatting_ = false;
    if (!journal(JournalStage::changing)) {
        return finish(
            ChainOutcome::restoreFailed,
            fmt::sprintf(
                translate("The update failed and your device could not be fully restored. Your "
                          "files are kept in %s; connect the device and start again to restore "
                          "it."),
                backupFolder(context_.workFolder)));
    }
    if (!isStillTheDevice()) return stopOnAnotherDevice();
    // A format clears the whole volume; only the navigation folder, which the update
    // replaces, is meant to go. A map folder that an answer places elsewhere may hold the
    // user's own files: it comes back, and the new maps are written over it.
    std::vector<std::string> replaced = {programFolder()};
    current_ = jobOf(JobKind::keepOutsideFiles);
    current_.replacedFolders = std::move(replaced);
    current_.keptFolders = keptMapFolders();
    return current_;
}

// The install must not start while files of the user are missing from the device, so a single file
// that could not be brought back leads to a full restore.
std::optional<ChainJob> InstallChain::afterKeepOutsideFiles(JobResult result) {
    if (result != 0) {
        // Only this path sets restoredMessage_. No package has failed here, so afterRestore() uses
        // this text in place of the one that names a failed package.
        restoredMessage_ = fmt::sprintf(
            translate("Your files %s could not be put back on the device after it was formatted, so the "
                      "update was not installed. Your device was restored to how it was before the update."),
            namesOf(context_.filesNotBroughtBack));
        return restore();
    }
    // Decompression used the same cursor; the installs walk the list from its beginning again.
    cursor_ = 0;
    return nextInstall();
}

// As after the removal of the navigation folder: what did not go is written over.
std::optional<ChainJob> InstallChain::afterRemoveReplaced(JobResult /*result*/) {
    cursor_ = 0;
    return nextInstall();
}

// A removal that reports failure does not stop the chain; the installs and the checks after them
// decide whether the update holds.
std::optional<ChainJob> InstallChain::afterDeleteNavi(JobResult /*result*/) {
    cursor_ = 0;
    return nextInstall();
}

// The install goes on with or without the placeholder.
std::optional<ChainJob> InstallChain::afterPlaceProgram(JobResult /*result*/) { return nextInstall(); }

// The first package that fails ends the installs; packages already on the device are undone with
// it by the restore.
std::optional<ChainJob> InstallChain::afterInstall(JobResult result) {
    return result != 0 ? restoreAfterPackageFailed() : nextInstall();
}

std::optional<ChainJob> InstallChain::afterCheckUpdateFiles(JobResult result) {
    return result != 0 ? restoreAfterPackageFailed() : nextCheck();
}

// A package that did not install or failed its check: the backup goes back.
std::optional<ChainJob> InstallChain::restoreAfterPackageFailed() {
    // As with unpacking, the failed package is the one in the finished job, since cursor_ already
    // points at the next.
    failedPackage_ = packageName((*context_.updateList)[current_.package]);
    return restore();
}

// The update is installed and checked by now, so no branch restores the old state. What differs is
// the journal: it is closed when the files are back or safely set aside, and stays when a later
// start should try again.
std::optional<ChainJob> InstallChain::afterCopyUserFiles(JobResult result) {
    if (!isStillTheDevice()) return stopOnAnotherDevice();
    // Run even when some files could not be copied, because the packages are on the device either
    // way, and before the sync so that their changes are flushed too.
    runPostActions();
    platform::syncVolume(platform::nativePath(context_.deviceRoot));
    // The order of the tests matters: files are set aside only when none of them can have its
    // place back. If one still could, or setting them aside fails, the branch below keeps the
    // journal for another try.
    if (result != 0 && noneHasAPlaceOnDevice(context_.deviceRoot, context_.userFilesLeftInBackup) &&
        keepFromBackup(context_.workFolder, context_.userFilesLeftInBackup)) {
        // A package put a file where their folder was: trying again at every start would
        // only lock the user out, and the next backup would drop them.
        closeJournal(context_.workFolder);
        userFilesKeptIn_ = keptFolder(context_.workFolder);
        return finish(ChainOutcome::userFilesNotCopied,
                      translate("The update was installed.") + " " +
                          fmt::sprintf(translate("Your files %s could not be put back in their place on the "
                                                 "device. They are kept in %s; copy them from there."),
                                       namesOf(context_.userFilesLeftInBackup),
                                       keptFolder(context_.workFolder)));
    }
    if (result != 0) {
        // The journal stays at verified, so that the next start copies the files back
        // before a new backup replaces the only copy of them.
        userFilesKeptIn_ = backupFolder(context_.workFolder);
        return finish(ChainOutcome::userFilesNotCopied,
                      fmt::sprintf(translate("The update was installed, but your own files could not all "
                                             "be copied back to the device. They are kept in %s; connect "
                                             "the device and start again to copy them back."),
                                   backupFolder(context_.workFolder)));
    }
    // Closed only after the sync above: a device pulled out with data still in the cache would
    // otherwise be left without a journal to mend it from.
    closeJournal(context_.workFolder);
    return finish(ChainOutcome::succeeded, translate("OnSuccess"));
}

// On failure the journal and the backup both stay, which is what lets a later start restore again.
std::optional<ChainJob> InstallChain::afterRestore(JobResult result) {
    if (result != 0) {
        return finish(ChainOutcome::restoreFailed,
                      withProblem(fmt::sprintf(translate("The update failed and your device could not be "
                                                         "fully restored. Your files are kept in %s; connect "
                                                         "the device and start again to restore it."),
                                               backupFolder(context_.workFolder)),
                                  context_.jobProblem));
    }
    // A restore that wrote into what was left of a departed device restored nothing.
    if (!isStillTheDevice()) return stopOnAnotherDevice();
    // The post-actions would change the files the restore just put back: they are skipped.
    platform::syncVolume(platform::nativePath(context_.deviceRoot));
    // The sync comes first, so that the journal goes only once the restored files have been
    // flushed to the device.
    closeJournal(context_.workFolder);
    if (!restoredMessage_.empty()) return finish(ChainOutcome::restored, restoredMessage_);
    return finish(ChainOutcome::restored,
                  fmt::sprintf(translate("The update of %s failed to install or to pass its check. Your "
                                         "device was restored to how it was before the update."),
                               failedPackage_));
}

// With two packages, cursor_ goes 0, 1, 2; at 2 it is set back to 0 for the installs and the room
// check follows. An empty list goes straight to that check.
std::optional<ChainJob> InstallChain::nextDecompression() {
    const discovery::UpdateInfos& list = *context_.updateList;
    if (cursor_ >= list.size()) {
        cursor_ = 0;
        gauge_.nextStep();
        current_ = jobOf(JobKind::checkFreeSpace);
        return current_;
    }
    // Must come before the line below, which moves cursor_ past this package.
    countInGauge(list[cursor_], &discovery::PackageTypeRow::unpackOnGauge);
    current_ = jobOf(JobKind::decompress, cursor_++);
    return current_;
}

// A package's job is a step of the gauge when its type's row says it counts.
void InstallChain::countInGauge(const UpdateInfo& info, bool discovery::PackageTypeRow::*counts) {
    // The column to read is passed as a member pointer, so one function serves unpacking,
    // installing and checking. A type without a row, or whose row says no, leaves the gauge where
    // it is.
    const discovery::PackageTypeRow* row = discovery::packageTypeRow(info.type);
    if (row != nullptr && row->*counts) gauge_.nextStep();
}

namespace {

bool modelDeletesRatherThanFormats(const std::string& model, const std::string& removeMode) {
    bool deleteFolder = removeMode == "DeleteMode";
    for (const char* name : kDeleteModels) deleteFolder = deleteFolder || (!model.empty() && model == name);
    return deleteFolder;
}

}  // namespace

bool installFormatsDevice(const std::string& modelName, const std::string& removeMode, bool formatBeforeInstall,
                          bool withProgram) {
    if (!withProgram || modelDeletesRatherThanFormats(modelName, removeMode)) return false;
    return formatBeforeInstall || removeMode == "LowLevelFormat" || removeMode == "FormatMode";
}

bool InstallChain::deletesRatherThanFormats() const {
    return modelDeletesRatherThanFormats(context_.modelName, context_.removeMode);
}

std::optional<ChainJob> InstallChain::chooseRemoval() {
    const bool deleteFolder = deletesRatherThanFormats();
    if (!isStillTheDevice()) return stopOnAnotherDevice();
    formatting_ = !deleteFolder && hasProgramPackage() && !context_.planned;
    // Without the journal a cut-off install could not be put right at the next start, and that
    // start's backup would replace the one that holds the user's files.
    if (!journal(JournalStage::changing)) {
        closeJournal(context_.workFolder);
        return finish(ChainOutcome::backupIncomplete,
                      translate("Your files could not all be saved to the computer, so the update was not "
                                "installed. Your device was not changed."));
    }
    closeState_ = CloseState::deviceChanging;
    if (context_.planned) return removeWhatIsReplaced();
    if (!hasProgramPackage()) return removeReplacedFoldersOnly();
    gauge_.nextStep();
    if (!deleteFolder) {
        current_ = jobOf(JobKind::format);
        current_.quick = context_.removeMode != "LowLevelFormat";
        return current_;
    }
    current_ = jobOf(JobKind::deleteNavi);
    current_.folder = context_.deviceRoot + programFolder();
    for (const std::string& maps : keptMapFolders()) current_.keptFolders.push_back(context_.deviceRoot + maps);
    return current_;
}

// An update without a map package brings no maps: the device's own stay, although they lie in
// the program folder that the removal takes. They are where the map rule puts them by default,
// or in the program folder's own Maps.
std::vector<std::string> InstallChain::keptMapFolders() const {
    if (!context_.mapsFolder.empty()) return {};
    const std::string separator(1, platform::kPathSeparator);
    std::vector<std::string> kept;
    for (const std::string& maps : {separator + "Navi" + separator + "Maps", programFolder() + separator + "Maps"}) {
        if (removalTakesMapFolder(maps, programFolder()) &&
            std::none_of(kept.begin(), kept.end(), [&](const std::string& k) { return liesWithin(maps, k); })) {
            kept.push_back(maps);
        }
    }
    return kept;
}

// Without a program package the device keeps the program it has: no format, no removal of the
// program folder; only the map folder that a map package replaces goes, when it lies inside the
// navigation folder and does not hold the program. A map folder elsewhere (the answer names it)
// may hold the user's own files: the new maps are written over it, nothing is deleted.
std::optional<ChainJob> InstallChain::removeReplacedFoldersOnly() {
    const std::string& maps = context_.mapsFolder;
    if (!removalTakesMapFolder(maps, programFolder())) {
        cursor_ = 0;
        return nextInstall();
    }
    gauge_.nextStep();
    current_ = jobOf(JobKind::deleteNavi);
    current_.folder = context_.deviceRoot + maps;
    return current_;
}

// Today's removal is kept where a format is asked for (by the description or by the user), and
// where the plan could not prove the same end.
bool InstallChain::goesThePlannedWay() {
    if (context_.formatBeforeInstall) return false;
    if (installFormatsDevice(context_.modelName, context_.removeMode, false, hasProgramPackage())) return false;
    return planReachesSameEnd(*context_.updateList, installInputs(context_));
}

// What today's removal would take: the program folder but for the maps an update without any
// keeps, or the map folder that a map update replaces.
RemovalScope InstallChain::removalScope() const {
    RemovalScope scope;
    if (hasProgramPackage()) {
        scope.removed = {programFolder()};
        scope.spared = keptMapFolders();
        scope.byDriveSpelling = deletesRatherThanFormats();
    } else if (removalTakesMapFolder(context_.mapsFolder, programFolder())) {
        scope.removed = {context_.mapsFolder};
    }
    return scope;
}

std::optional<ChainJob> InstallChain::removeWhatIsReplaced() {
    const DeltaPlan& plan = context_.delta;
    const bool nothingToRemove = plan.made ? plan.removedFiles.empty() && plan.removedFolders.empty() &&
                                                 plan.unchanged.empty()
                                           : context_.plannedScope.removed.empty();
    if (nothingToRemove) {
        cursor_ = 0;
        return nextInstall();
    }
    if (!context_.plannedScope.removed.empty()) gauge_.nextStep();
    current_ = jobOf(JobKind::removeReplaced);
    return current_;
}

// Decides both whether the old program is removed and whether a placeholder is placed, so the two
// cannot disagree. A package of unknown type does not count.
bool InstallChain::hasProgramPackage() const {
    for (const UpdateInfo& info : *context_.updateList) {
        const discovery::PackageTypeRow* row = discovery::packageTypeRow(info.type);
        if (row != nullptr && row->replacesProgram) return true;
    }
    return false;
}

std::string InstallChain::programFolder() const { return programFolderFor(context_); }

// Called again after each install, so the device is identified anew before anything more is
// written for the next package.
std::optional<ChainJob> InstallChain::nextInstall() {
    const discovery::UpdateInfos& list = *context_.updateList;
    if (!isStillTheDevice()) return stopOnAnotherDevice();
    if (cursor_ >= list.size()) {
        cursor_ = 0;
        return nextCheck();
    }
    // The placeholder may be a download of minutes: a job of its own, run where the others run.
    if (cursor_ == 0 && hasProgramPackage() && current_.kind != JobKind::placeProgram) {
        // When this job is done cursor_ is still 0, and only current_ being placeProgram keeps it
        // from being handed out again; the next call goes on to the first package.
        current_ = jobOf(JobKind::placeProgram);
        return current_;
    }
    // These run here, between two jobs, so that they are done before the package's own files are
    // written.
    for (const discovery::UpdateAction& action : list[cursor_].preactions) {
        execute(action, context_.deviceRoot, "", nullptr, nullptr);
    }
    countInGauge(list[cursor_], &discovery::PackageTypeRow::installOnGauge);
    current_ = jobOf(JobKind::install, cursor_++);
    return current_;
}

// Checking starts only after every package is installed, so a file that a later package overwrote
// or removed is seen as it finally is.
std::optional<ChainJob> InstallChain::nextCheck() {
    const discovery::UpdateInfos& list = *context_.updateList;
    if (cursor_ >= list.size()) {
        if (!isStillTheDevice()) return stopOnAnotherDevice();
        // A custom program without a program package puts its executable where the program is.
        if (!copyHeldBackProgram(context_.heldBackProgram, context_.deviceRoot, programFolder())) {
            // No single package is at fault here, so the message names the program file.
            failedPackage_ = context_.programFileName;
            return restore();
        }
        // Recorded once the real program is in place: the placeholder has no version.
        recordVersions();
        // The turning point: before this stage a failure restores the backup, after it the new
        // program stays and only the copying of the user's files can be repeated.
        journal(JournalStage::verified);
        current_ = jobOf(JobKind::copyUserFiles);
        return current_;
    }
    countInGauge(list[cursor_], &discovery::PackageTypeRow::checkOnGauge);
    current_ = jobOf(JobKind::checkUpdateFiles, cursor_++);
    return current_;
}

// The identity is tested first, so that the backup is not written to another volume that has taken
// the drive's place.
std::optional<ChainJob> InstallChain::restore() {
    if (!isStillTheDevice()) return stopOnAnotherDevice();
    journal(JournalStage::restoring);
    current_ = jobOf(JobKind::restore);
    return current_;
}

std::optional<ChainJob> InstallChain::finish(ChainOutcome outcome, const std::string& message) {
    outcome_ = outcome;
    message_ = message;
    // Nothing more is written: the device may be ejected.
    rootHold_.release();
    platform::debugPrintf("install chain ended: %s\n", message.c_str());
    return std::nullopt;
}

// The post-actions run after the user's files came back: a deleteAllBut of theirs (the fixed
// one keeps only the POI file in Navi/Save) must not take away a file the run put back.
void InstallChain::runPostActions() {
    const discovery::UpdateInfos& list = *context_.updateList;
    const std::vector<std::string> copiedBack = userFilesOf(list.empty() ? nullptr : &list.front().restoreFiles);
    for (const UpdateInfo& info : list) {
        for (const discovery::UpdateAction& action : info.postactions) {
            executeSparing(action, context_.deviceRoot, copiedBack);
        }
    }
}

// Each call writes a complete entry from the current context, so a later stage also carries a
// newer device identity and the backup's counts. False means the entry could not be written.
bool InstallChain::journal(JournalStage stage) {
    JournalEntry entry;
    entry.stage = stage;
    entry.deviceRoot = context_.deviceRoot;
    entry.device = context_.deviceIdentity;
    entry.formatting = formatting_;
    entry.backupFiles = context_.backupFiles;
    entry.backupBytes = context_.backupBytes;
    // The first package's list stands for the whole update, as it does in runCopyUserFiles(), so a
    // copy resumed from the journal uses the same list.
    if (!context_.updateList->empty()) entry.restoreFiles = context_.updateList->front().restoreFiles;
    return writeJournal(context_.workFolder, entry);
}

bool InstallChain::isStillTheDevice() {
    // Before the device job recorded a volume there is nothing to compare with.
    if (!context_.deviceIdentity.known()) {
        rootHold_.renew(context_.deviceRoot);
        return true;
    }
    // A drive that is not the device keeps the root held before, which its folder no longer
    // shows: nothing reaches the folder through it.
    return rootHold_.renew(context_.deviceRoot,
                           [this] { return platform::driveIsDevice(context_.deviceRoot, context_.deviceIdentity); });
}

// The drive's folder no longer holds the device (it went and left its mount folder, or another
// volume took its place): nothing more is written, and the backup and the journal stay for
// when the device is back.
std::optional<ChainJob> InstallChain::stopOnAnotherDevice() {
    platform::debugPrintf("%s is not the device any more (recorded: %s)\n", context_.deviceRoot.c_str(),
                          platform::describeIdentity(context_.deviceIdentity).c_str());
    const std::string why = fmt::sprintf(
        translate("The drive %s is no longer the device being updated, so nothing more was written to it."),
        context_.deviceRoot);
    if (closeState_ != CloseState::deviceChanging) {
        closeJournal(context_.workFolder);
        return finish(ChainOutcome::stopped, why + " " + translate("Your device was not changed."));
    }
    if (current_.kind == JobKind::copyUserFiles) {
        return finish(ChainOutcome::userFilesNotCopied,
                      fmt::sprintf(translate("The update was installed, but your own files could not all be copied "
                                             "back to the device. They are kept in %s; connect the device and "
                                             "start again to copy them back."),
                                   backupFolder(context_.workFolder)) +
                          " " + why);
    }
    return finish(ChainOutcome::restoreFailed,
                  fmt::sprintf(translate("The update failed and your device could not be fully restored. Your files "
                                         "are kept in %s; connect the device and start again to restore it."),
                               backupFolder(context_.workFolder)) +
                      " " + why);
}

// The version identification works on a wizard state, so one is filled from the context with the
// list, the drive and the program name as they were used for this update.
void InstallChain::recordVersions() {
    if (context_.localUpdateMode || !context_.recordVersions) return;
    discovery::WizardState state(context_.modelName);
    state.updateList() = *context_.updateList;
    state.setDeviceRoot(context_.deviceRoot);
    if (context_.programFileName != state.programFileName()) state.resolveProgramFileName();
    platform::writeMapVersion(discovery::identifyMapVersion(state, context_.servers));
    platform::writeProgramVersion(discovery::identifyProgramVersion(state, context_.servers));
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    platform::writeLastUpdateTime(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

namespace {

// The device is named by what it is from the moment it is found.
int recordFoundDevice(ChainContext& c) {
    // A drive that cannot be identified counts as not found: all later tests for the right device
    // compare with what is recorded here.
    std::optional<platform::DeviceIdentity> identity = platform::identifyDrive(c.deviceRoot);
    if (!identity) return 1;
    c.deviceIdentity = *identity;
    return 0;
}

JobResult runDetect(const ChainJob&, ChainContext& c, Progress& progress) {
    if (c.deviceNamed) {
        platform::MountWatch watch;
        while (platform::nativePath(c.deviceRoot).empty()) {
            if (progress.stopRequested() || discovery::waitForDriveChange(watch, progress)) return 1;
        }
        return recordFoundDevice(c);
    }
    std::string drive;
    if (!discovery::detectDevice(c.naviFolder, c.modelName, progress, drive)) return 1;
    c.deviceRoot = drive;
    return recordFoundDevice(c);
}

JobResult runDecompress(const ChainJob& job, ChainContext& c, Progress& progress) {
    return decompressPackage((*c.updateList)[job.package], c.packageFolder, c.workFolder, progress, &c.jobProblem);
}

JobResult runCheckFreeSpace(const ChainJob&, ChainContext& c, Progress& progress) {
    const discovery::UpdateInfos& list = *c.updateList;
    for (const UpdateInfo& info : list) {
        if (!isInstallable(info, installInputs(c))) {
            c.packageNotInstallable = packageName(info);
            return kPackageNotInstallable;
        }
    }
    c.jobProblem = fileTheDeviceCannotHold({c.deviceRoot, c.workFolder, c.naviFolder, c.mapsFolder, ""}, list);
    if (!c.jobProblem.empty()) return kFileNotStorable;
    return waitForDeviceRoom({c.deviceRoot, c.workFolder, c.naviFolder, c.mapsFolder, programFolderFor(c)}, list,
                             progress, c.roomPause)
               ? 0
               : 1;
}

JobResult runBackup(const ChainJob&, ChainContext& c, Progress& progress) {
    progress.setStatus(translate("Saving your files to the computer..."));
    BackupOutcome outcome =
        backupDevice(c.deviceRoot, c.workFolder, progress, c.roomPause, c.saveSystemFolders, c.planned);
    c.backupFiles = outcome.files;
    c.backupBytes = outcome.bytes;
    c.jobProblem = outcome.problem;
    c.delta = {};
    if (outcome.result == BackupOutcome::Result::complete && c.planned) {
        c.delta = planUpdate(*c.updateList, installInputs(c), c.plannedScope, backupFolder(c.workFolder), progress);
    }
    return outcome.result;
}

// Without a plan (it could not be made) the scope goes whole, as the folder removal takes it.
JobResult runRemoveReplaced(const ChainJob&, ChainContext& c, Progress& progress) {
    if (!c.delta.made) {
        bool whole = true;
        for (const std::string& folder : c.plannedScope.removed) {
            std::vector<std::string> spared;
            for (const std::string& kept : c.plannedScope.spared) spared.push_back(c.deviceRoot + kept);
            whole = removeTree(c.deviceRoot + folder, &progress, spared) && whole;
        }
        return whole ? 0 : 1;
    }
    return removeReplacedFiles(c.deviceRoot, c.delta, backupFolder(c.workFolder), progress) ? 0 : 1;
}

JobResult runFormat(const ChainJob& job, ChainContext& c, Progress& progress) {
    std::unique_ptr<platform::FormatService> system;
    platform::FormatService* service = c.formatService;
    if (service == nullptr) {
        system = platform::systemFormatService();
        service = system.get();
    }
    return formatDeviceJob(c.deviceRoot, job.quick, *service, progress, &c.deviceIdentity, c.deviceRootHold);
}

JobResult runDeleteNavi(const ChainJob& job, ChainContext&, Progress& progress) {
    return removeNavigation(job.folder, progress, job.keptFolders) ? 0 : 1;
}

JobResult runKeepOutsideFiles(const ChainJob& job, ChainContext& c, Progress& progress) {
    OutsideFilesOutcome outcome =
        bringBackOutsideFiles(c.deviceRoot, c.workFolder, job.replacedFolders, progress, job.keptFolders);
    c.filesNotBroughtBack = outcome.notBroughtBack;
    return outcome.notBroughtBack.empty() ? 0 : 1;
}

// Reports 0 whatever happens, as the placeholder is no condition for the install.
JobResult runPlaceProgram(const ChainJob&, ChainContext& c, Progress&) {
    placePlaceholderProgram(c.deviceRoot, c.naviFolder, c.programFileName, c.localUpdateMode, c.toolFolderModel,
                            c.servers, c.placeholderPause);
    copyProgramSupportFiles(c.deviceRoot, c.naviFolder, c.workFolder);
    return 0;
}

JobResult runInstall(const ChainJob& job, ChainContext& c, Progress& progress) {
    return installPackage((*c.updateList)[job.package], installInputs(c), progress);
}

JobResult runCheckUpdateFiles(const ChainJob& job, ChainContext& c, Progress& progress) {
    return checkUpdateFiles((*c.updateList)[job.package], installInputs(c), progress);
}

// An empty update list gives a null pointer instead of a list, so that no first package is read.
JobResult runCopyUserFiles(const ChainJob&, ChainContext& c, Progress& progress) {
    const discovery::UpdateInfos& list = *c.updateList;
    const std::vector<std::string>* restoreFiles = list.empty() ? nullptr : &list.front().restoreFiles;
    // Emptied first, since afterCopyUserFiles() and the summary take the list as what this copy
    // left behind.
    c.userFilesLeftInBackup.clear();
    return static_cast<int>(
        copyUserFiles(c.deviceRoot, c.workFolder, restoreFiles, &progress, &c.userFilesLeftInBackup));
}

// A restore has to pass two steps: writing the backup to the device, then comparing the device
// with it. A failed write skips the comparison and hands its own code on; a difference found
// afterwards becomes differs, with the reason in jobProblem.
JobResult runRestore(const ChainJob&, ChainContext& c, Progress& progress) {
    const RestoreResult result = restoreDevice(c.deviceRoot, c.workFolder, progress);
    if (result != RestoreResult::restored) return result;
    // "Restored" is said only of a device that, read back, holds the backup.
    if (checkRestoredDevice(c.deviceRoot, backupFolder(c.workFolder), c.jobProblem) != FileCheckResult::passed) {
        return RestoreResult::differs;
    }
    return 0;
}

}  // namespace

// One row per job: what it is called, how it runs, and what the chain does with its result.
// A new job is a JobKind, a row here, its run function above and its after function.
const InstallChain::JobRow InstallChain::kJobs[] = {
    {JobKind::detect, "detect", "threadDetectDeviceModal", "Waiting for the device", true, runDetect,
     &InstallChain::afterDetect},
    {JobKind::decompress, "decompress", "threadDecompress", "Unpacking", true, runDecompress,
     &InstallChain::afterDecompress},
    {JobKind::checkFreeSpace, "checkFreespace", "threadCheckFreespace", "Checking the room on the device", true,
     runCheckFreeSpace, &InstallChain::afterCheckFreeSpace},
    {JobKind::backup, "backup", "threadBackupDeviceFiles", "Backing up your files", true, runBackup,
     &InstallChain::afterBackup},
    {JobKind::format, "format", "threadFormatDevice", "Formatting the device", false, runFormat,
     &InstallChain::afterFormat},
    {JobKind::deleteNavi, "deleteNavi", "threadDeleteNavi", "Removing the navigation folder", false, runDeleteNavi,
     &InstallChain::afterDeleteNavi},
    {JobKind::keepOutsideFiles, "keepOutsideFiles", "threadKeepOutsideFiles", "Keeping your other files", false,
     runKeepOutsideFiles, &InstallChain::afterKeepOutsideFiles},
    {JobKind::removeReplaced, "removeReplaced", "threadRemoveReplaced", "Removing what the update replaces", false,
     runRemoveReplaced, &InstallChain::afterRemoveReplaced},
    {JobKind::placeProgram, "placeProgram", "threadPlaceProgram", "Placing the program", false, runPlaceProgram,
     &InstallChain::afterPlaceProgram},
    {JobKind::install, "install", "threadInstall", "Installing", false, runInstall, &InstallChain::afterInstall},
    {JobKind::checkUpdateFiles, "checkUpdateFiles", "threadCheckUpdateFiles", "Checking the installed files", false,
     runCheckUpdateFiles, &InstallChain::afterCheckUpdateFiles},
    {JobKind::copyUserFiles, "copyUserFiles", "threadCopyUserFiles", "Copying your files back", false,
     runCopyUserFiles, &InstallChain::afterCopyUserFiles},
    {JobKind::restore, "restore", "threadRestoreDeviceFiles", "Restoring the backup", false, runRestore,
     &InstallChain::afterRestore},
};

// The search result is used without a test for the end of the table, so every JobKind must have a
// row.
const InstallChain::JobRow& InstallChain::rowOf(JobKind kind) {
    return *std::find_if(std::begin(kJobs), std::end(kJobs), [kind](const JobRow& row) { return row.kind == kind; });
}

const char* jobName(JobKind kind) { return InstallChain::rowOf(kind).name; }

const char* jobThreadName(JobKind kind) { return InstallChain::rowOf(kind).threadName; }

std::string jobTitle(JobKind kind) { return translate(InstallChain::rowOf(kind).title); }

// True for the jobs up to the backup; from the format and the removal on it is false.
bool jobLeavesDeviceAsItWas(JobKind kind) { return InstallChain::rowOf(kind).leavesDeviceAsItWas; }

// Call it with the job as the chain returned it, because the gauge position was filled in there.
// The typed result is reduced to its number, and jobDone() hands that number to the after
// function.
int runChainJob(const ChainJob& job, ChainContext& c, Progress& progress) {
    // A job sets a problem text only when it has one; without this, the text of an earlier job
    // would be added to a later message.
    c.jobProblem.clear();
    progress.beginStep(jobTitle(job.kind), job.gauge);
    return InstallChain::rowOf(job.kind).run(job, c, progress).code();
}

}  // namespace vortel::install
