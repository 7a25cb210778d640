#include "gui/step_dialogs.h"

#include "gui/dialog_check_offline_data.h"
#include "gui/dialog_check_updates.h"
#include "gui/dialog_common.h"
#include "gui/dialog_detect_device.h"
#include "gui/dialog_download.h"
#include "gui/dialog_install.h"
#include "gui/dialog_recover.h"
#include "gui/dialog_settings.h"
#include "gui/notice_dialogs.h"
#include "gui/step_host.h"

namespace vortel::gui {
namespace {

// A step without a dialog of its own shows the common face with its name and goes on with
// "Next".
wxDialog* standIn(StepHost& controller, Step step) {
    auto* dialog = new DialogCommon(controller, step);
    dialog->setMessage(stepName(step));
    dialog->hideGauge();
    if (step == Step::settings) dialog->CentreOnScreen();
    return dialog;
}

// The first step comes up where the toolkit puts it, centred on the screen.
wxDialog* settingsDialog(StepHost& controller) {
    auto* dialog = new DialogSettings(controller, wxDefaultPosition, wxDefaultSize);
    dialog->CentreOnScreen();
    return dialog;
}

}  // namespace

wxDialog* makeStepDialog(StepHost& controller, Step step) {
    switch (step) {
        case Step::recoverInstall:
            return new DialogRecoverInstall(controller);
        case Step::settings:
            return settingsDialog(controller);
        case Step::checkForUpdates:
            return new DialogCheckUpdates(controller);
        case Step::detectDevice:
            return new DialogDetectDeviceModal(controller);
        case Step::latestVersion:
            return new DialogHasLatestVersion(controller);
        case Step::offlineData:
            return new DialogCheckOfflineData(controller);
        case Step::download:
            return new DialogDownloadLatestVersion(controller);
        case Step::install:
            return new DialogInstallToDevice(controller);
        case Step::installFinished:
            return new DialogInstallFinished(controller);
    }
    return standIn(controller, step);
}

}  // namespace vortel::gui
