// The wizard controller: the program's hidden main window. It owns the update session and runs
// the step dialogs in the order the session gives; it owns the tray (icon and automatic check),
// the step painter, the dialogs' geometry and the notice, and answers the wake-up of a second
// start. GUI thread only, except queueNotification.
#pragma once

#include <wx/frame.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "discovery/work_folder.h"
#include "install/install_chain.h"
#include "session/update_session.h"
#include "gui/step_painter.h"
#include "gui/step_sequence.h"
#include "gui/tray_host.h"
#include "gui/tray_presence.h"
#include "gui/window_geometry.h"

class wxDialog;
class wxInputStream;
class wxNotificationMessage;

namespace vortel::gui {

class Automation;

// Free space below this on the work folder's drive brings the warning at start.
inline constexpr std::uint64_t kWorkFolderWarningMiB = 999;
bool needsWorkSpaceWarning(std::uint64_t freeMiB);

class UIManager : public wxFrame, public TrayHost, public session::UpdateNoticeListener {
public:
    UIManager(const std::string& instanceName, session::SessionStart start);
    ~UIManager() override;

    // Queued by start-up and by restoreWizard; runs the wizard inside its handler.
    static const wxEventTypeTag<wxCommandEvent> startEvent;
    void queueStart();

    // TrayHost
    void restoreWizard() override;
    void closeProgram() override;
    std::string titleText() const override;
    // session::UpdateNoticeListener, any thread: shows the update notice until it is
    // dismissed; its "Update now" action restores the wizard.
    void queueNotification(const std::string& text) override;

    void endCurrentDialog();
    void setAutoCheckEnabled(bool enabled);
    // A start in the background: the automatic check runs at once and then hourly.
    void startBackgroundCheck();
    // Whether a closed step can wait in the tray. GNOME and a bare X server show no tray: there
    // the close box ends the program, or it would live on where nobody can reach it.
    bool hasTray() const { return hasTray_; }
    wxDialog* currentDialog() const { return currentDialog_; }
    std::optional<Step> currentStep() const { return currentStep_; }
    // The tray icon's picture and tooltip again, after a language change.
    void refreshTrayIcon();

    session::UpdateSession& session() { return session_; }
    discovery::WizardState& state() { return session_.state(); }
    const std::string& workFolder() const { return workFolder_; }
    // The work folder whose install journal is to be finished: the work folder's own, or one
    // that an earlier version left in its old place when it is the user's own.
    std::string journalFolder() const;
    // What the last install put on the device, for the closing page.
    void rememberInstall(install::InstallSummary summary) { lastInstall_ = std::move(summary); }
    const install::InstallSummary& lastInstall() const { return lastInstall_; }
    void setProgramIndex(std::int32_t index);
    void setMapIndex(std::int32_t index);

    WindowGeometry& geometry() { return geometry_; }

    // How the step dialogs look.
    StepPainter& painter() { return painter_; }

    // Test automation, present only when the environment asks for it.
    Automation* automation() const { return automation_.get(); }

private:
    void runWizard();
    void runUpdate();
    bool runUpdateStep(session::UpdateStep step);
    bool runStep(Step step);
    int showStepModally(Step step, wxDialog& dialog);
    void finishRun();
    bool workFolderUsable();
    bool recoverFirst();
    void onCloseRequest();
    void warnWhenWorkSpaceLow();

    session::UpdateSession session_;
    install::InstallSummary lastInstall_;
    std::atomic<std::int32_t> programIndex_{-1};
    std::atomic<std::int32_t> mapIndex_{-1};
    WindowGeometry geometry_;
    std::string workFolder_;
    discovery::WorkFolderResult workFolderState_ = discovery::WorkFolderResult::ready;
    std::unique_ptr<TrayPresence> tray_;  // none in local-update mode
    std::unique_ptr<wxNotificationMessage> notice_;
    wxDialog* currentDialog_ = nullptr;
    std::optional<Step> currentStep_;
    int closeCode_ = 0;
    bool running_ = false;
    bool closeAfterRun_ = false;
    bool hasTray_ = false;
    StepPainter painter_;
    std::unique_ptr<Automation> automation_;
};

}  // namespace vortel::gui
