#include "gui/dialog_check_updates.h"

#include "discovery/server_settings.h"
#include "discovery/update_query.h"
#include "gui/step_host.h"
#include "platform/translate.h"
#include "session/check_step.h"
#include "session/update_session.h"

namespace vortel::gui {

DialogCheckUpdates::DialogCheckUpdates(StepHost& controller)
    : DialogCommon(controller, Step::checkForUpdates), worker_(*this) {
    setPicture("image/magnifier.jpg");
    setMessage(translate("Check for updates"));
    hideGauge();
    disableNext();
    offerCancel(worker_);
    // Started from the modal loop, so that a quick answer cannot end the dialog before it shows.
    CallAfter([this] { startCheck(); });
}

// The query is repeated until it succeeds; only Cancel or closing the program ends it otherwise.
void DialogCheckUpdates::startCheck() {
    discovery::WizardState& state = controller_.state();
    worker_.start(
        "threadCheckUpdates",
        [this, control = controller_.session().controlFile(), controlFile = state.controlFileName(),
         programIndex = state.programIndex(), mapIndex = state.mapIndex(),
         servers = discovery::loadServerSettings()](Progress& progress) {
            return static_cast<int>(session::runCheckStep(control, controlFile, programIndex, mapIndex,
                                                          found_, servers, progress));
        },
        [this](const std::string& text) { setMessageInFrame(text); },
        [this](int result) { onChecked(result); });
}

void DialogCheckUpdates::onChecked(int result) {
    if (cancelled()) {
        endCancelled();
        return;
    }
    if (result != static_cast<int>(discovery::CheckResult::ok))
        return;  // stopped: the dialog is going
    controller_.state().updateList() = std::move(found_);
    if (IsModal()) endStep(kEndGoOn);
}

}  // namespace vortel::gui
