// The two step dialogs that do no job of their own: the notice that the device already has the
// newest map and program (the user may still update), and the notice that closes a successful
// run and shows how to remove the device. GUI thread only.
#pragma once

#include <string>
#include <thread>

#include "gui/dialog_common.h"
#include "install/install_chain.h"
#include "platform/udisks.h"

class wxButton;
class wxTextCtrl;

namespace vortel::gui {

// The latest-version notice's message, translated; its ending names what the close box does
// (closes: there is no tray to minimise to).
std::string latestVersionMessage(bool closes);

// The picture that shows how to remove the device, chosen by the system's language (not the one
// chosen in the settings step): the picture shows the system's own dialogs.
std::string removeDevicePicture(int systemLanguage);

// Ends with 0 from "Next" (update anyway), 5101 from Escape or 1 when the program is closed;
// the controller stops the wizard on both.
class DialogHasLatestVersion : public DialogCommon {
public:
    explicit DialogHasLatestVersion(StepHost& controller);

protected:
    void onCloseRequest(wxCloseEvent& event) override;
};

// The closing page's list: each package with its version, then the user's files that stayed
// only in the backup and where they are. Translated.
std::string installSummaryText(const install::InstallSummary& summary);

// The height inside of the tallest closing page an ordinary run shows (its picture, message and
// a list as long as it gets before it scrolls): the tallest page of a run, which the wizard's
// steps take as their one height. GUI thread only.
int closingPageHeight(StepHost& controller);

// Always ends with 1; its "Close" button takes the same way as the close box. Where udisks2 is
// on the system bus it offers to eject the device.
class DialogInstallFinished : public DialogCommon {
public:
    explicit DialogInstallFinished(StepHost& controller);
    // Waits for an eject still running; while one runs the page refuses to close.
    ~DialogInstallFinished() override;

protected:
    void onNext() override;
    void onCloseRequest(wxCloseEvent& event) override;

private:
    void addEjectButton();
    void onEject();
    void onEjected(platform::EjectResult result);

    wxButton* eject_ = nullptr;
    std::thread ejecting_;
};

}  // namespace vortel::gui
