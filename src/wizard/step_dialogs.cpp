#include "wizard/step_dialogs.h"

#include "wizard/dialog_common.h"
#include "wizard/ui_manager.h"

namespace vortel::wizard {

// Until each step has its own dialog, a step shows the common face with its name and goes on
// with "Next".
wxDialog* makeStepDialog(UIManager& controller, Step step) {
    auto* dialog = new DialogCommon(controller, step);
    dialog->setMessage(stepName(step));
    dialog->hideGauge();
    if (step == Step::settings) dialog->CentreOnScreen();
    return dialog;
}

}  // namespace vortel::wizard
