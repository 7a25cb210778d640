/*
 * Tells the user either that nothing newer is on offer or that an install is done, and decides
 * what closing each notice means. In local update mode closing ends the program; otherwise the
 * automatic check is switched back on. Both notices fill in the picture and message of the shared
 * dialog and hide its gauge.
 */
#include "wizard/notice_dialogs.h"

#include <wx/button.h>
#include <wx/xrc/xmlres.h>

#include "app/localisation.h"
#include "platform/translate.h"
#include "wizard/ui_manager.h"

namespace vortel::wizard {

std::string latestVersionMessage(bool closes) {
    return translate(
               "You have the latest map data and navigation program.\nPress the \"Next\" button if still want to "
               "update, or press the top right X button to ") +
           translate(closes ? "close." : "minimise.");
}

std::string removeDevicePicture(int systemLanguage) {
    // Languages without a picture of their own get the English one.
    switch (systemLanguage) {
        case app::kTraditionalChinese:
            return "image/remove-usb-cht.jpg";
        case app::kSimplifiedChinese:
            return "image/remove-usb-chs.jpg";
        case app::kThai:
            return "image/remove-usb-thai.jpg";
        default:
            return "image/remove-usb-en.jpg";
    }
}

DialogHasLatestVersion::DialogHasLatestVersion(UIManager& controller)
    : DialogCommon(controller, Step::latestVersion) {
    setPicture("image/new.jpg");
    // With a tray the text ends in "minimise.", without one in "close.".
    setMessage(latestVersionMessage(!controller.hasTray()));
    hideGauge();
}

void DialogHasLatestVersion::onCloseRequest(wxCloseEvent& event) {
    if (controller_.state().isLocalUpdateMode()) {
        endAndCloseProgram(kEndStop);
        return;
    }
    minimiseToTray(event);
    controller_.setAutoCheckEnabled(true);
}

DialogInstallFinished::DialogInstallFinished(UIManager& controller)
    : DialogCommon(controller, Step::installFinished) {
    setMessage(translate(
        "The update was installed successfully. You have the latest navigation program and map data.\nPlease "
        "remove the device safely as the picture above shows, then unplug the USB cable and restart the device."));
    setPicture(removeDevicePicture(app::systemLanguage()));
    hideGauge();
    // The lookup gives null when the dialog has no such button, and the label is then left alone.
    if (wxWindow* close = FindWindow(XRCID("ID_NEXT"))) close->SetLabel(wxString::FromUTF8(translate("Close")));
}

// A close request that may be refused, so that "Close" goes the close box's way.
void DialogInstallFinished::onNext() {
    // Queued until the button's event has been handled, so the dialog is not closed from inside
    // its own click handler.
    CallAfter([this] { Close(); });
}

void DialogInstallFinished::onCloseRequest(wxCloseEvent&) {
    if (controller_.state().isLocalUpdateMode()) {
        endAndCloseProgram(kEndStop);
        return;
    }
    endStep(kEndStop);
    controller_.setAutoCheckEnabled(true);
}

}  // namespace vortel::wizard
