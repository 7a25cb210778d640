// The device detection step: waits until exactly one drive holds the device's navigation
// folder and makes it the controller's device root. GUI thread only; the scan runs on the
// step's worker.
#pragma once

#include <wx/timer.h>

#include <string>

#include "gui/dialog_common.h"
#include "gui/job_worker.h"

namespace vortel::gui {

class DialogDetectDeviceModal : public DialogCommon {
  public:
    explicit DialogDetectDeviceModal(StepHost& controller);

  private:
    void startDetection();
    void onDetected(int result);
    void onStatus(const std::string& status);
    // The model looked for, the worker's status and, after a while without a device, the hints.
    void showMessage();
    void onNext() override {}  // the step goes on by itself once the device is there

    std::string naviFolder_;
    std::string model_;
    std::string drive_;  // written by the worker only while it runs
    std::string status_;
    bool hintsShown_ = false;
    wxTimer hintTimer_;
    JobWorker worker_;   // last: joined before the rest goes
};

// "Looking for your KESTRA-M9.", translated; the family's name when the model is not known.
std::string lookingFor(const std::string& model);
// The hints shown after a while without a device, translated.
std::string detectionHints();

}  // namespace vortel::gui
