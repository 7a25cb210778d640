// The device detection step: waits until exactly one drive holds the device's navigation
// folder and makes it the controller's device root. GUI thread only; the scan runs on the
// step's worker.
#pragma once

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
    void onNext() override {}  // the step goes on by itself once the device is there

    std::string naviFolder_;
    std::string model_;
    std::string drive_;  // written by the worker only while it runs
    JobWorker worker_;   // last: joined before the rest goes
};

}  // namespace vortel::gui
