// One update run of the device, as both front ends drive it: the wizard step by step with its
// dialogs, vortel-cli in one go. The session owns what the run works from (the update list and
// the remove mode it asks for, the device, the package indices, the control file's facts) and
// knows the order of the run: given the step that just ended and how, it names the next one.
// The front end runs each step its own way and reports back; the session decides.
//
// Not synchronised: it belongs to the thread that drives the run (the GUI thread, or
// vortel-cli's main thread). Workers are given copies of what they need. Nothing here writes
// to disk; the order looks at the device's files only to tell whether it is up to date.
#pragma once

#include <optional>
#include <string>

#include "discovery/server_settings.h"
#include "discovery/wizard_state.h"
#include "install/install_chain.h"
#include "session/control_file.h"

namespace vortel::session {

// The steps of a run that both front ends have, in the order a run takes them.
enum class UpdateStep {
    check,               // the update list: the server's answer or the control file's
    detect,              // the device
    upToDate,            // the device has the newest versions: the user may end here
    checkLocalPackages,  // a control file's packages are there and whole
    download,            // the server's packages
    install,             // the install chain
    finished,            // the closing report
};

// How a step ended: the run goes on, or ends here (given up, failed, or nothing to do).
enum class StepResult { done, stopped };

// The versions the device carries, as the up-to-date test identifies them; nullopt where they
// cannot be told.
struct DeviceVersions {
    discovery::Version program;
    discovery::Version map;
};

// What the program was started with.
struct SessionStart {
    std::string controlFileName;  // as given, read where the working folder is; empty: "update.xml"
    std::string controlFilePath;  // where it was found; empty when there is none
    ControlFileFacts facts;       // what the front end takes from it for the mode and the model
    ControlFile control = {};     // the control file as start-up read it: the first run's
};

class UpdateSession {
  public:
    explicit UpdateSession(SessionStart start = {});

    // A new run: the list of the last one is dropped and the servers are those in force now.
    // The first run takes the control file as start-up read it; each later one reads it again
    // (a program in the tray outlives edits of it), so that a run reads it once.
    void beginRun(discovery::ServerSettings servers);

    // The step after `last`, given how it ended; nullopt when the run is over. After detect
    // with a device found, the program file name is settled and the device's versions are
    // compared with the list's.
    std::optional<UpdateStep> next(UpdateStep last, StepResult result);

    discovery::WizardState& state() { return state_; }
    const discovery::WizardState& state() const { return state_; }
    const discovery::ServerSettings& servers() const { return servers_; }
    bool isLocalUpdateMode() const { return state_.isLocalUpdateMode(); }
    const ControlFileFacts& controlFileFacts() const { return start_.facts; }
    // The control file as this run read it; no list and "no control file" without one. The
    // check step takes its list from here instead of reading the file again.
    const ControlFile& controlFile() const { return control_; }

    // The versions on the device the state names, identified with the run's servers (the
    // program's server is not asked in local-update mode). Reads the device; may ask the server.
    DeviceVersions deviceVersions() const;

    // How the install clears the device, as the update list asks.
    std::string removeMode() const;

    // Where the packages lie: a local update's beside its control file, else in workFolder.
    std::string packageFolder(const std::string& workFolder) const;

    // The install chain's context for this run's device and list; the caller adds what only
    // it knows (a drive the user named, shorter pauses in tests).
    install::ChainContext chainContext(const std::string& workFolder);

  private:
    std::optional<UpdateStep> afterDetect();
    UpdateStep packageStep() const;

    SessionStart start_;
    discovery::WizardState state_;
    discovery::ServerSettings servers_;
    ControlFile control_;  // this run's reading
    bool begunOnce_ = false;
    std::string toolFolderModel_;
};

}  // namespace vortel::session
