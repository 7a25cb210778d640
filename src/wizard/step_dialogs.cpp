#include "wizard/step_dialogs.h"

#include "wizard/dialog_common.h"
#include "wizard/ui_manager.h"

namespace vortel::wizard {
namespace {

// A step without a dialog of its own shows the common face with its name and goes on with
// "Next".
wxDialog* standIn(UIManager& controller, Step step) {
    auto* dialog = new DialogCommon(controller, step);
    dialog->setMessage(stepName(step));
    dialog->hideGauge();
    if (step == Step::settings) dialog->CentreOnScreen();
    return dialog;
}

}  // namespace

wxDialog* makeStepDialog(UIManager& controller, Step step) {
    switch (step) {
        case Step::settings:
            return standIn(controller, step);
        case Step::checkForUpdates:
            return standIn(controller, step);
        case Step::detectDevice:
            return standIn(controller, step);
        case Step::latestVersion:
            return standIn(controller, step);
        case Step::offlineData:
            return standIn(controller, step);
        case Step::download:
            return standIn(controller, step);
        case Step::install:
            return standIn(controller, step);
        case Step::installFinished:
            return standIn(controller, step);
    }
    return standIn(controller, step);
}

}  // namespace vortel::wizard
