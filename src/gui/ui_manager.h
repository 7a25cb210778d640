// The wizard controller: the program's hidden main window. It owns the update session and runs
// the step dialogs in the order the session gives; it owns the tray (icon and automatic check),
// the step painter, the dialogs' geometry and the notice, and answers the wake-up of a second
// start. The step dialogs see it only as their StepHost, the tray as its TrayHost, the test
// automation as the AutomatedWizard it drives; only start-up (and a test of the work space rule)
// includes this header. GUI thread only, except queueNotification.
#pragma once

#include <wx/frame.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "discovery/work_folder.h"
#include "gui/automation.h"
#include "gui/step_host.h"
#include "gui/step_painter.h"
#include "gui/step_sequence.h"
#include "gui/tray_host.h"
#include "gui/tray_presence.h"
#include "gui/window_geometry.h"
#include "install/install_chain.h"
#include "session/update_session.h"

class wxDialog;
class wxInputStream;
class wxNotificationMessage;

namespace vortel::gui {

class UIManager : public wxFrame,
                  public StepHost,
                  public TrayHost,
                  public AutomatedWizard,
                  public session::UpdateNoticeListener {
public:
    // automation: null, or start-up's automation host, which must outlive the controller.
    UIManager(const std::string& instanceName, session::SessionStart start, Automation* automation);
    ~UIManager() override;

    // Queued by start-up and by restoreWizard; runs the wizard inside its handler.
    static const wxEventTypeTag<wxCommandEvent> startEvent;
    // How a run begins: with the settings page, or straight with the check, for someone who
    // already asked for the update (the notice's "Update now", the launcher's "Check for
    // updates now"); the summary then offers the settings.
    enum class RunStart { withSettings, straightToCheck };
    void queueStart(RunStart start = RunStart::withSettings);
    // The notice's "Update now": the minimised step back, or a run straight to the check.
    void openForUpdate();

    // TrayHost
    void restoreWizard() override;
    void restoreMinimisedStep() override;
    void closeProgram() override;
    std::string titleText() const override;
    // session::UpdateNoticeListener, any thread: shows the update notice until it is
    // dismissed; its "Update now" action restores the wizard.
    void queueNotification(const std::string& text) override;

    void endCurrentDialog();
    // A start in the background: the automatic check runs at once and then hourly.
    void startBackgroundCheck();

    // AutomatedWizard (restoreWizard and closeProgram above)
    wxDialog* currentDialog() const override { return currentDialog_; }
    std::optional<Step> currentStep() const override { return currentStep_; }

    // StepHost
    session::UpdateSession& session() override { return session_; }
    discovery::WizardState& state() override { return session_.state(); }
    void setProgramIndex(std::int32_t index) override;
    void setMapIndex(std::int32_t index) override;
    const std::string& workFolder() const override { return workFolder_; }
    std::string journalFolder() const override;
    void rememberInstall(install::InstallSummary summary) override { lastInstall_ = std::move(summary); }
    const install::InstallSummary& lastInstall() const override { return lastInstall_; }
    StepPainter& painter() override { return painter_; }
    WindowGeometry& geometry() override { return geometry_; }
    bool hasTray() const override { return hasTray_; }
    void setAutoCheckEnabled(bool enabled) override;
    void refreshTrayIcon() override;
    void showWorkNotice(const std::string& text) override;
    void setTrayWork(const std::string& work) override;
    Automation* automation() const override { return automation_; }
    void closeWizard() override { Close(); }

private:
    void runWizard(RunStart start);
    void runUpdate(RunStart start);
    // The settings page, or in a straight run only the navigation type when none is chosen yet.
    bool runSettings(RunStart start);
    bool runUpdateStep(session::UpdateStep step);
    bool runStep(Step step);
    int showStepModally(Step step, wxDialog& dialog);
    void finishRun();
    bool workFolderUsable();
    bool recoverFirst();
    void onCloseRequest();
    void warnWhenWorkSpaceLow();
    // The work notice and the tray's work line go: the window is back, or its step has ended.
    void endWorkNotice();

    session::UpdateSession session_;
    install::InstallSummary lastInstall_;
    std::atomic<std::int32_t> programIndex_{-1};
    std::atomic<std::int32_t> mapIndex_{-1};
    WindowGeometry geometry_;
    std::string workFolder_;
    discovery::WorkFolderResult workFolderState_ = discovery::WorkFolderResult::ready;
    std::unique_ptr<TrayPresence> tray_;  // none in local-update mode
    std::unique_ptr<wxNotificationMessage> notice_;
    std::unique_ptr<wxNotificationMessage> workNotice_;  // while a minimised step works on
    std::string trayWork_;
    wxDialog* currentDialog_ = nullptr;
    std::optional<Step> currentStep_;
    int closeCode_ = 0;
    bool running_ = false;
    bool closeAfterRun_ = false;
    bool settingsAsked_ = false;  // the summary's "Settings..." ended the download step
    bool hasTray_ = false;
    StepPainter painter_;
    Automation* const automation_;
};

}  // namespace vortel::gui
