#include "gui/ui_manager.h"

#include <wx/msgdlg.h>
#include <wx/notifmsg.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include <fmt/format.h>

#include <cstdlib>

#include "discovery/server_settings.h"
#include "discovery/work_folder.h"
#include "fileengine/util.h"
#include "gui/automation.h"
#include "gui/dialog_recover.h"
#include "gui/message_box.h"
#include "gui/navigation_type_choice.h"
#include "gui/notice_dialogs.h"
#include "gui/step_dialogs.h"
#include "install/install_journal.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel::gui {
namespace {

constexpr int kUpdateNowAction = wxID_HIGHEST + 1;
constexpr int kShowWindowAction = wxID_HIGHEST + 2;

}  // namespace

const wxEventTypeTag<wxCommandEvent> UIManager::startEvent(wxNewEventType());

UIManager::UIManager(const std::string& instanceName, session::SessionStart start, Automation* automation)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(instanceName), wxDefaultPosition, wxSize(300, 200),
              wxDEFAULT_FRAME_STYLE, "frame"),
      session_(std::move(start)),
      automation_(automation) {
    const bool localUpdateMode = session_.isLocalUpdateMode();
    workFolder_ = discovery::getWorkFolder();
    workFolderState_ = discovery::prepareWorkFolder(workFolder_, discovery::MissingParents::create);
    if (automation_) automation_->drive(this);
    warnWhenWorkSpaceLow();
    hasTray_ = !localUpdateMode && (automation_ ? automation_->standsForTray() : wxTaskBarIcon::IsAvailable());
    if (!localUpdateMode) {
        tray_ = std::make_unique<TrayPresence>(
            *this, *this, session::AutoCheckQuery{session_.state().controlFileName(), &programIndex_, &mapIndex_,
                                       discovery::loadServerSettings()});
        if (!tray_->isChecking()) showMessageBox(this, "Cannot create ThreadAutoCheck", "Message", wxOK | wxCENTRE);
    }
    Bind(startEvent, [this](wxCommandEvent& event) { runWizard(static_cast<RunStart>(event.GetInt())); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { onCloseRequest(); });
    if (automation_) {
        automation_->log(fmt::format("controller title={}", GetTitle().utf8_string()));
        automation_->log(hasTray_ ? "tray shown" : "no tray");
        // A test that presses real keys needs the display the program is on.
        const char* display = std::getenv("DISPLAY");
        const char* authority = std::getenv("XAUTHORITY");
        if (display != nullptr) {
            automation_->log(fmt::format("display DISPLAY={} XAUTHORITY={}", display, authority ? authority : ""));
        }
    }
}

UIManager::~UIManager() {
    if (automation_) automation_->drive(nullptr);
    painter_.removeAnimation();
    if (tray_) tray_->stopChecking();
    notice_.reset();
    workNotice_.reset();
    tray_.reset();
}

std::string UIManager::journalFolder() const {
    return install::journalledWorkFolder(workFolder_, discovery::ownLegacyWorkFolder());
}

void UIManager::warnWhenWorkSpaceLow() {
    if (workFolderState_ != discovery::WorkFolderResult::ready) return;
    std::uint64_t freeMiB = util::getFreeMegabytes(workFolder_);
    if (!discovery::needsWorkSpaceWarning(freeMiB)) return;
    showMessageBox(this,
                   translate("VORTEL needs 1 GB of free space to work properly. Please clean up your temporary "
                             "folder."),
                   translate("Message"), wxOK | wxCENTRE);
}

void UIManager::queueStart(RunStart start) {
    wxCommandEvent* event = new wxCommandEvent(startEvent);
    event->SetInt(static_cast<int>(start));
    QueueEvent(event);
}

void UIManager::openForUpdate() {
    if (currentDialog_ == nullptr) {
        queueStart(RunStart::straightToCheck);
        return;
    }
    restoreMinimisedStep();
}

void UIManager::restoreWizard() {
    if (currentDialog_ == nullptr) {
        queueStart();
        return;
    }
    restoreMinimisedStep();
}

void UIManager::restoreMinimisedStep() {
    // Without a window manager a window is never iconified: the notice says it waits.
    if (currentDialog_ == nullptr || !(currentDialog_->IsIconized() || workNotice_)) return;
    currentDialog_->Reparent(nullptr);
    currentDialog_->Iconize(false);
    currentDialog_->Raise();
    if (automation_) automation_->log("step restored");
    endWorkNotice();
}

// The window went, the work did not: the notice stays on the screen until the window is back,
// so that nobody takes the quiet tray for a finished update and pulls the cable.
void UIManager::showWorkNotice(const std::string& text) {
    if (automation_) automation_->log("work notice " + text);
    if (workNotice_) workNotice_->Close();
    workNotice_ = std::make_unique<wxNotificationMessage>(wxString::FromUTF8(titleText()), wxString::FromUTF8(text),
                                                          nullptr, wxICON_WARNING);
    workNotice_->AddAction(kShowWindowAction, wxString::FromUTF8(translate("Show VORTEL")));
    workNotice_->Bind(wxEVT_NOTIFICATION_MESSAGE_ACTION, [this](wxCommandEvent& event) {
        if (event.GetId() != kShowWindowAction) return;
        if (automation_) automation_->log("work notice action show");
        restoreMinimisedStep();
    });
    workNotice_->Bind(wxEVT_NOTIFICATION_MESSAGE_CLICK, [this](wxCommandEvent&) { restoreMinimisedStep(); });
    workNotice_->Show(wxNotificationMessage::Timeout_Never);
}

// Only while the window waits minimised: an open window says it itself.
void UIManager::setTrayWork(const std::string& work) {
    if (!workNotice_ || work == trayWork_) return;
    trayWork_ = work;
    if (automation_) automation_->log("tray work " + work);
    refreshTrayIcon();
}

void UIManager::endWorkNotice() {
    if (!workNotice_) return;
    workNotice_->Close();
    workNotice_.reset();
    trayWork_.clear();
    refreshTrayIcon();
}

void UIManager::endCurrentDialog() {
    if (currentDialog_ != nullptr && currentDialog_->IsModal()) currentDialog_->EndModal(closeCode_);
}

void UIManager::closeProgram() {
    endCurrentDialog();
    Close(true);
}

// A step's modal loop runs idle work, which would delete a destroyed window at once: while a
// run is on the stack the window goes only once the run has returned.
void UIManager::onCloseRequest() {
    if (running_) {
        closeAfterRun_ = true;
        endCurrentDialog();
        return;
    }
    Destroy();
}

std::string UIManager::titleText() const {
    return translate(session_.isLocalUpdateMode() ? "VORTEL updater" : "VORTEL wizard");
}

// The notice stays until the user acts on it: wxGTK's notification daemons send no click, only
// the action, so "Update now" is what opens the wizard.
void UIManager::queueNotification(const std::string& text) {
    CallAfter([this, text] {
        if (automation_) automation_->log("notification " + text);
        if (notice_) notice_->Close();
        notice_ = std::make_unique<wxNotificationMessage>(wxString::FromUTF8(titleText()), wxString::FromUTF8(text),
                                                          nullptr, wxICON_INFORMATION);
        notice_->AddAction(kUpdateNowAction, wxString::FromUTF8(translate("Update now")));
        notice_->Bind(wxEVT_NOTIFICATION_MESSAGE_ACTION, [this](wxCommandEvent& event) {
            if (event.GetId() != kUpdateNowAction) return;
            if (automation_) automation_->log("notification action update-now");
            openForUpdate();
        });
        notice_->Bind(wxEVT_NOTIFICATION_MESSAGE_CLICK, [this](wxCommandEvent&) { openForUpdate(); });
        notice_->Show(wxNotificationMessage::Timeout_Never);
    });
}

void UIManager::setAutoCheckEnabled(bool enabled) {
    if (tray_) tray_->setAutoCheckEnabled(enabled);
}

void UIManager::startBackgroundCheck() {
    if (tray_) tray_->startBackgroundCheck();
}

void UIManager::refreshTrayIcon() {
    if (tray_) tray_->refreshIcon(trayWork_);
}

void UIManager::setProgramIndex(std::int32_t index) {
    session_.state().setProgramIndex(index);
    programIndex_ = index;
}

void UIManager::setMapIndex(std::int32_t index) {
    session_.state().setMapIndex(index);
    mapIndex_ = index;
}

// One wizard run; each step's dialog decides whether the next one comes.
void UIManager::runWizard(RunStart start) {
    if (running_) return;
    running_ = true;
    if (automation_) automation_->log(start == RunStart::straightToCheck ? "run started straight" : "run started");
    // The notice has done its work once the wizard is open.
    if (notice_) {
        notice_->Close();
        notice_.reset();
    }
    // The summary's "Settings..." begins the run again, from the settings page.
    do {
        settingsAsked_ = false;
        runUpdate(start);
        start = RunStart::withSettings;
    } while (settingsAsked_ && !closeAfterRun_);
    finishRun();
}

void UIManager::runUpdate(RunStart start) {
    if (!workFolderUsable()) return;
    // A run that begins without the settings page still has one height for all of its steps.
    if (!geometry_.sized()) geometry_.setLeastHeight(closingPageHeight(*this));
    if (install::hasJournal(journalFolder()) && !recoverFirst()) return;
    if (!runSettings(start)) return;
    setAutoCheckEnabled(false);
    session_.beginRun(discovery::loadServerSettings());
    lastInstall_ = {};
    std::optional<session::UpdateStep> step = session::UpdateStep::check;
    while (step) {
        const bool goOn = runUpdateStep(*step);
        step = session_.next(*step, goOn ? session::StepResult::done : session::StepResult::stopped);
    }
}

bool UIManager::runSettings(RunStart start) {
    if (start == RunStart::withSettings) return runStep(Step::settings);
    if (programIndex_ == -1) chooseNavigationType(*this);
    return true;
}

// The session's steps as the wizard shows them. Nothing is downloaded or checked on a work
// folder that went away meanwhile; the download step first shows what the update will take.
bool UIManager::runUpdateStep(session::UpdateStep step) {
    switch (step) {
        case session::UpdateStep::check:
            return runStep(Step::checkForUpdates);
        case session::UpdateStep::detect:
            return runStep(Step::detectDevice);
        case session::UpdateStep::upToDate:
            return runStep(Step::latestVersion);
        case session::UpdateStep::checkLocalPackages:
            return workFolderUsable() && runStep(Step::offlineData);
        case session::UpdateStep::download:
            return workFolderUsable() && runStep(Step::download);
        case session::UpdateStep::install:
            return runStep(Step::install);
        case session::UpdateStep::finished:
            runStep(Step::installFinished);
            return false;
    }
    return false;
}

// An install cut off earlier is put right before a new run, postponed (the run ends), or given
// up with its backup kept; false when the run ends here.
bool UIManager::recoverFirst() {
    switch (askAboutRecovery(*this)) {
        case RecoveryChoice::now:
            return runStep(Step::recoverInstall);
        case RecoveryChoice::later:
            return false;
        case RecoveryChoice::giveUp:
            return giveUpRecovery(*this);
    }
    return false;
}

// A refused work folder is never written: there is nowhere to download or back up to.
bool UIManager::workFolderUsable() {
    workFolderState_ = discovery::prepareWorkFolder(workFolder_, discovery::MissingParents::create);
    if (workFolderState_ == discovery::WorkFolderResult::ready) return true;
    showMessageBox(this, discovery::workFolderProblem(workFolderState_, workFolder_), titleText(),
                   wxOK | wxICON_ERROR | wxCENTRE);
    return false;
}

void UIManager::finishRun() {
    currentDialog_ = nullptr;
    currentStep_.reset();
    closeCode_ = 0;
    running_ = false;
    if (automation_) automation_->log("run ended");
    // Without a tray a finished run leaves nothing to wait in: the program ends with it. (A
    // start with --minimize shows no run, so its automatic check goes on in the background.)
    if (closeAfterRun_ || !hasTray_) CallAfter([this] { Destroy(); });
}

bool UIManager::runStep(Step step) {
    if (closeAfterRun_) return false;  // the program is closing: no further step
    wxDialog* dialog = makeStepDialog(*this, step);
    currentDialog_ = dialog;
    currentStep_ = step;
    closeCode_ = kEndStop;
    const int code = showStepModally(step, *dialog);
    painter_.forgetAnimationIn(*dialog);
    dialog->Destroy();
    currentDialog_ = nullptr;
    currentStep_.reset();
    endWorkNotice();
    if (step == Step::installFinished) {
        const std::string unpacked = platform::joinPath(workFolder_, "_decompress_");
        if (platform::isDirectory(unpacked)) {
            platform::debugPrintf("deleteDirectory(%s)=%d\n", unpacked.c_str(),
                                  toInt(util::deleteDirectory(unpacked)));
        }
    }
    if (code == kEndSettings) settingsAsked_ = true;
    StepVerdict verdict = judgeEndCode(step, code);
    if (verdict.debugLine) platform::debugPrintf("%s", verdict.debugLine->c_str());
    if (automation_) automation_->log(fmt::format("step {} ended {}", stepName(step), code));
    return verdict.goOn;
}

int UIManager::showStepModally(Step step, wxDialog& dialog) {
    if (automation_) {
        automation_->log(fmt::format("step {} shown", stepName(step)));
        automation_->noteStepShown(stepName(step));
    }
    int code = dialog.ShowModal();
    while (showsAgain(step, code)) {
        dialog.Reparent(this);
        if (automation_) automation_->log(fmt::format("step {} shown again", stepName(step)));
        code = dialog.ShowModal();
    }
    return code;
}

}  // namespace vortel::gui
