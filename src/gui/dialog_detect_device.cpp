#include "gui/dialog_detect_device.h"

#include <fmt/printf.h>

#include "discovery/device_detection.h"
#include "gui/automation.h"
#include "platform/translate.h"
#include "gui/step_host.h"

namespace vortel::gui {
namespace {

constexpr std::chrono::seconds kHintDelay{30};

std::chrono::milliseconds hintDelay(StepHost& controller) {
    return controller.automation() != nullptr ? controller.automation()->detectionHintDelay() : kHintDelay;
}

}  // namespace

std::string lookingFor(const std::string& model) {
    return model.empty() ? translate("Looking for your KESTRA device.")
                         : fmt::sprintf(translate("Looking for your %s."), model);
}

// What the user's guide says to check when the device is not found.
std::string detectionHints() {
    return translate("Still not found? Check that:\n- the device is switched on and in USB mass-storage mode, or its "
                     "card is in the card reader;\n- it shows in the file manager;\n- it has the Navi folder at its "
                     "root.");
}

DialogDetectDeviceModal::DialogDetectDeviceModal(StepHost& controller)
    : DialogCommon(controller, Step::detectDevice),
      naviFolder_(controller.state().naviFolder()),
      model_(controller.state().modelName()),
      hintTimer_(this),
      worker_(*this) {
    setPicture(discovery::isDirectConnectModel(model_) ? "image/connect.jpg"
                                                       : "image/card-reader.jpg");
    hideGauge();
    disableNext();
    offerCancel(worker_);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        hintsShown_ = true;
        if (controller_.automation() != nullptr) controller_.automation()->log("detection hints shown");
        showMessage();
    });
    hintTimer_.StartOnce(static_cast<int>(hintDelay(controller).count()));
    // The worker's first words (attach the device, or the card) follow at once.
    CallAfter([this] { startDetection(); });
}

// The scan waits for as long as no single drive qualifies; Cancel, or closing the program,
// asks it to stop.
void DialogDetectDeviceModal::startDetection() {
    worker_.start(
        "threadDetectDeviceModal",
        [this](Progress& progress) {
            const bool found = discovery::detectDevice(naviFolder_, model_, progress, drive_);
            return static_cast<int>(found ? discovery::ScanResult::found
                                          : discovery::ScanResult::stopped);
        },
        [this](const std::string& text) { onStatus(text); },
        [this](int result) { onDetected(result); });
}

void DialogDetectDeviceModal::onStatus(const std::string& status) {
    status_ = status;
    showMessage();
}

void DialogDetectDeviceModal::showMessage() {
    std::string text = lookingFor(model_) + "\n\n" + status_;
    if (hintsShown_) text += "\n\n" + detectionHints();
    setMessageInFrame(text);
}

void DialogDetectDeviceModal::onDetected(int result) {
    if (cancelled()) {
        endCancelled();
        return;
    }
    if (result != static_cast<int>(discovery::ScanResult::found))
        return;  // stopped: the dialog is going
    controller_.state().setDeviceRoot(drive_);
    if (IsModal()) endStep(kEndGoOn);
}

}  // namespace vortel::gui
