#include "gui/dialog_detect_device.h"

#include "discovery/device_detection.h"
#include "gui/step_host.h"

namespace vortel::gui {

DialogDetectDeviceModal::DialogDetectDeviceModal(StepHost& controller)
    : DialogCommon(controller, Step::detectDevice),
      naviFolder_(controller.state().naviFolder()),
      model_(controller.state().modelName()),
      worker_(*this) {
    setPicture(discovery::isDirectConnectModel(model_) ? "image/connect.jpg"
                                                       : "image/card-reader.jpg");
    hideGauge();
    disableNext();
    offerCancel(worker_);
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
        [this](const std::string& text) { setMessage(text); },
        [this](int result) { onDetected(result); });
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
