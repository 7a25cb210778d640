#include "gui/notice_dialogs.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <fmt/printf.h>

#include <algorithm>

#include "discovery/update_info.h"
#include "fileengine/human_names.h"

#include "gui/automation.h"
#include "gui/step_host.h"
#include "platform/translate.h"
#include "session/language.h"

namespace vortel::gui {

// Where the close box sits depends on the desktop; what it does, on whether a tray is there.
std::string latestVersionMessage(bool closes) {
    if (closes) {
        return translate("You have the latest map data and navigation program.\nPress \"Next\" if you still want "
                         "to update, or close this window to end VORTEL.");
    }
    return translate("You have the latest map data and navigation program.\nPress \"Next\" if you still want to "
                     "update, or close this window to minimise it: VORTEL waits in the tray, and its icon brings the "
                     "window back.");
}

std::string removeDevicePicture(int systemLanguage) {
    switch (systemLanguage) {
        case session::kTraditionalChinese:
            return "image/remove-usb-cht.jpg";
        case session::kSimplifiedChinese:
            return "image/remove-usb-chs.jpg";
        case session::kThai:
            return "image/remove-usb-thai.jpg";
        default:
            return "image/remove-usb-en.jpg";
    }
}

DialogHasLatestVersion::DialogHasLatestVersion(StepHost& controller)
    : DialogCommon(controller, Step::latestVersion) {
    setPicture("image/new.jpg");
    setMessage(latestVersionMessage(!controller.hasTray()));
    hideGauge();
    // The page has no Cancel button for the toolkit's Escape to press: Escape stops here.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() != WXK_ESCAPE) {
            event.Skip();
            return;
        }
        EndModal(wxID_CANCEL);
    });
}

void DialogHasLatestVersion::onCloseRequest(wxCloseEvent& event) {
    // A local update ends the program here, so it neither goes to the tray nor turns the automatic
    // check on.
    if (controller_.state().isLocalUpdateMode()) {
        endAndCloseProgram(kEndStop);
        return;
    }
    minimiseToTray(event);
    controller_.setAutoCheckEnabled(true);
}

namespace {

std::string packageKind(std::int32_t type) { return translate(discovery::packageDisplayName(type)); }

}  // namespace

std::string installSummaryText(const install::InstallSummary& summary) {
    std::string text;
    if (!summary.packages.empty()) text += translate("Installed:") + "\n";
    for (const install::InstalledPackage& package : summary.packages) {
        // A package without a description is named by its type, and one without a version shows
        // its name alone. "Map" with version "2.1" becomes the line "    Map  2.1".
        const std::string name = package.description.empty() ? packageKind(package.type) : package.description;
        text += "    " + name + (package.version.empty() ? "" : "  " + package.version) + "\n";
    }
    // With no packages and no left-over files the text is empty, which addSummary takes as the
    // sign to add no list.
    if (summary.filesOnlyInBackup.empty()) return text;
    // The translated text serves as a printf format, so each translation must keep exactly one %s
    // for the folder.
    text += "\n" + fmt::sprintf(translate("These files of yours stayed only in the backup, in %s:"),
                                summary.backupFolder) + "\n";
    for (const std::string& file : summary.filesOnlyInBackup) text += "    " + file + "\n";
    return text;
}

namespace {

constexpr int kMostListLines = 6;

std::string closingMessage(bool everythingBack) {
    if (everythingBack) {
        return translate(
            "The update was installed successfully. You have the latest navigation program and map data.\nPlease "
            "remove the device safely as the picture above shows, then unplug the USB cable and restart the "
            "device.");
    }
    return translate("The update was installed, but some of your files could not be put back on the device. "
                     "They are listed below.");
}

// The list goes under the message, in the same column; tall enough for a few lines, and a
// longer list scrolls.
void addInstalledList(DialogCommon& page, const std::string& text) {
    wxWindow* message = page.FindWindow(XRCID("ID_LABEL"));
    wxSizer* column = message != nullptr ? message->GetContainingSizer() : nullptr;
    if (text.empty() || column == nullptr) return;
    auto* list = new wxTextCtrl(message->GetParent(), XRCID("ID_SUMMARY"), wxString::FromUTF8(text),
                                wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP,
                                wxDefaultValidator, "ID_SUMMARY");
    withoutCaret(*list);
    const int lines = std::min<int>(std::count(text.begin(), text.end(), '\n'), kMostListLines);
    list->SetMinSize(wxSize(-1, list->GetCharHeight() * lines + 16));
    for (std::size_t i = 0; i < column->GetItemCount(); ++i) {
        if (column->GetItem(i)->GetWindow() == message) {
            column->Insert(i + 1, list, 0, wxALL | wxEXPAND, 6);
            return;
        }
    }
    column->Add(list, 0, wxALL | wxEXPAND, 6);
}

// The picture, the message and the list of what was installed.
void fillClosingPage(DialogCommon& page, const install::InstallSummary& summary) {
    page.setMessageInFrame(closingMessage(summary.filesOnlyInBackup.empty()));
    page.setPicture(removeDevicePicture(session::systemLanguage()));
    page.hideGauge();
    addInstalledList(page, installSummaryText(summary));
    page.Layout();
}

}  // namespace

// Measured on a closing page that is never shown, with a list as long as a list is shown
// before it scrolls, in the language and the width of the moment.
int closingPageHeight(StepHost& controller) {
    install::InstallSummary longest;
    for (int line = 1; line < kMostListLines; ++line) longest.packages.push_back({1, "", "2014/8/26"});
    DialogCommon page(controller, Step::installFinished);
    fillClosingPage(page, longest);
    return page.GetSizer() != nullptr ? page.GetSizer()->GetMinSize().y : 0;
}

DialogInstallFinished::DialogInstallFinished(StepHost& controller)
    : DialogCommon(controller, Step::installFinished) {
    fillClosingPage(*this, controller.lastInstall());
    if (wxWindow* close = FindWindow(XRCID("ID_NEXT"))) close->SetLabel(wxString::FromUTF8(translate("Close")));
    addEjectButton();
    // The window is as tall as the pages before it; a list or message longer than an ordinary
    // run's gets room of its own rather than squeezing the message out of sight.
    growToFitContents();
    Layout();
}

// Destroying a joinable std::thread would terminate the program, and the worker still uses this
// object to post its result.
DialogInstallFinished::~DialogInstallFinished() {
    if (ejecting_.joinable()) ejecting_.join();
}

// Without udisks2 there is nothing here that could eject the device: the button is not offered.
void DialogInstallFinished::addEjectButton() {
    wxWindow* close = FindWindow(XRCID("ID_NEXT"));
    wxSizer* row = close != nullptr ? close->GetContainingSizer() : nullptr;
    const bool offered =
        row != nullptr && !controller_.state().deviceRoot().empty() && platform::UdisksClient::connect();
    if (Automation* automation = controller_.automation()) {
        automation->log(offered ? "eject offered" : "eject not offered");
    }
    if (!offered) return;
    // Named as the file manager shows it, so that the right one is ejected.
    const std::string device = util::driveName(controller_.state().deviceRoot(), controller_.state().modelName());
    eject_ = new wxButton(close->GetParent(), XRCID("ID_EJECT"),
                          wxString::FromUTF8(fmt::sprintf(translate("Eject %s"), device)),
                          wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "ID_EJECT");
    for (std::size_t i = 0; i < row->GetItemCount(); ++i) {
        if (row->GetItem(i)->GetWindow() == close) {
            row->Insert(i, eject_, 0, wxALL, 5);
            break;
        }
    }
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onEject(); }, XRCID("ID_EJECT"));
}

// Unmounting waits for the device's caches to be written: off the GUI thread.
void DialogInstallFinished::onEject() {
    if (eject_ == nullptr || ejecting_.joinable()) return;
    eject_->Disable();
    disableNext();  // the page stays until the device has answered
    setMessage(fmt::sprintf(translate("Ejecting %s..."),
                            util::driveName(controller_.state().deviceRoot(), controller_.state().modelName())));
    ejecting_ = std::thread([this, drive = controller_.state().deviceRoot()] {
        const platform::EjectResult result = platform::ejectDrive(drive);
        CallAfter([this, result] { onEjected(result); });
    });
}

void DialogInstallFinished::onEjected(platform::EjectResult result) {
    if (ejecting_.joinable()) ejecting_.join();
    enableNext();
    setMessage(translate(platform::ejectResultText(result)));
    // A busy device may be tried again once its files are closed.
    if (result == platform::EjectResult::busy) eject_->Enable();
    if (Automation* automation = controller_.automation()) {
        automation->log("eject ended " + std::to_string(static_cast<int>(result)));
    }
}

// A close request that may be refused, so that "Close" goes the close box's way.
void DialogInstallFinished::onNext() {
    // Deferred so that the button's event is finished before the page closes. Close sends a close
    // event, which leaves the decision to onCloseRequest.
    CallAfter([this] { Close(); });
}

void DialogInstallFinished::onCloseRequest(wxCloseEvent& event) {
    // A close that cannot be vetoed goes on even while an eject runs; the destructor then waits
    // for the thread.
    if (ejecting_.joinable() && event.CanVeto()) {
        event.Veto();
        return;
    }
    if (controller_.state().isLocalUpdateMode()) {
        endAndCloseProgram(kEndStop);
        return;
    }
    endStep(kEndStop);
    controller_.setAutoCheckEnabled(true);
}

}  // namespace vortel::gui
