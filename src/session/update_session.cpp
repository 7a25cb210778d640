/*
 * Holds the state of an update run and decides the order of its steps. The front end calls
 * beginRun, then passes each ended step to next until that gives nullopt. In between it fills
 * state(), from which the step decisions, the package folder and the install context are derived.
 * The steps themselves run elsewhere.
 */
#include "session/update_session.h"

#include "discovery/remove_mode.h"
#include "discovery/version_identification.h"
#include "discovery/work_folder.h"
#include "platform/settings_store.h"
#include "platform/paths.h"

namespace vortel::session {

// The members are initialised in declaration order: state_ reads start_, and control_ then moves
// the reading out of it. From there on the control file is read through control_, not
// start_.control.
UpdateSession::UpdateSession(SessionStart start)
    : start_(std::move(start)),
      state_(start_.facts.modelName, start_.controlFileName, start_.facts.localUpdate),
      control_(std::move(start_.control)) {}

void UpdateSession::beginRun(discovery::ServerSettings servers) {
    servers_ = std::move(servers);
    state_.clearUpdateList();
    // Uses the new run's trusted keys, so servers_ has to be set first. An empty path gives a
    // reading with the problem "no control file".
    if (begunOnce_) control_ = readControlFile(start_.controlFilePath, servers_.trustedKeys);
    begunOnce_ = true;
}

std::optional<UpdateStep> UpdateSession::next(UpdateStep last, StepResult result) {
    // Applies to every step, so an up-to-date device ends the run when the user stops there; done
    // goes on to the packages all the same.
    if (result == StepResult::stopped) return std::nullopt;
    switch (last) {
        case UpdateStep::check:
            return UpdateStep::detect;
        case UpdateStep::detect:
            return afterDetect();
        case UpdateStep::upToDate:
            return packageStep();
        case UpdateStep::checkLocalPackages:
        case UpdateStep::download:
            return UpdateStep::install;
        case UpdateStep::install:
            return UpdateStep::finished;
        case UpdateStep::finished:
            break;
    }
    return std::nullopt;
}

// Without a device there is nothing to compare: the run goes on to the packages, and the
// install waits for the device.
std::optional<UpdateStep> UpdateSession::afterDetect() {
    if (state_.deviceRoot().empty()) return packageStep();
    // The program file name is settled before the versions are compared, and chainContext hands it
    // on to the install.
    state_.resolveProgramFileName();
    if (discovery::isUpToDate(state_, servers_)) return UpdateStep::upToDate;
    return packageStep();
}

UpdateStep UpdateSession::packageStep() const {
    return state_.isLocalSource() ? UpdateStep::checkLocalPackages : UpdateStep::download;
}

DeviceVersions UpdateSession::deviceVersions() const {
    return {discovery::identifyProgramVersion(state_, servers_), discovery::identifyMapVersion(state_, servers_)};
}

std::string UpdateSession::removeMode() const {
    return discovery::removeModeOf(state_.updateList());
}

std::string UpdateSession::packageFolder(const std::string& workFolder) const {
    // In local-update mode a control file at /media/stick/update.xml makes /media/stick the
    // package folder, in the form asWorkFolder gives it. Without a path the work folder serves.
    if (!state_.isLocalUpdateMode() || start_.controlFilePath.empty()) return workFolder;
    return discovery::asWorkFolder(platform::parentPath(start_.controlFilePath));
}

install::ChainContext UpdateSession::chainContext(const std::string& workFolder) {
    install::ChainContext c;
    // Points into this session, so the context must not outlive it, and a later beginRun clears
    // the list behind the pointer.
    c.updateList = &state_.updateList();
    c.deviceRoot = state_.deviceRoot();
    c.workFolder = workFolder;
    c.packageFolder = packageFolder(workFolder);
    c.modelName = state_.modelName();
    // The placeholder's model folder stays that of the first device the program updated.
    if (toolFolderModel_.empty()) toolFolderModel_ = c.modelName;
    // Keeps the first model name that is not empty, and beginRun does not reset it. After a run
    // for model A and one for B, modelName is B while toolFolderModel is still A.
    c.toolFolderModel = toolFolderModel_;
    c.naviFolder = state_.naviFolder();
    c.mapsFolder = state_.mapsFolder();
    c.programFileName = state_.programFileName();
    c.localUpdateMode = state_.isLocalUpdateMode();
    c.navigationType = state_.navigationType();
    c.navigationTypeChosen = state_.navigationTypeChosen();
    c.removeMode = removeMode();
    // A setting that is absent counts as 0, no formatting; any other number turns it on.
    c.formatBeforeInstall = platform::readIntegerSetting("formatBeforeInstall").value_or(0) != 0;
    c.servers = servers_;
    c.recordVersions = !state_.isLocalUpdateMode();
    return c;
}

}  // namespace vortel::session
