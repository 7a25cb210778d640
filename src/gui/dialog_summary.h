// The page before the download: the device, each package with its version and size, the room
// the update needs on the computer and on the device (and by how much either is short), the
// backup, and an estimate of the time. "Next" goes on to the download; Cancel (or Escape) ends
// the run with nothing changed. GUI thread only; the device is measured on the step's worker.
#pragma once

#include <string>

#include "discovery/wizard_state.h"
#include "gui/dialog_common.h"
#include "gui/job_worker.h"

class wxTextCtrl;

namespace vortel::gui {

class DialogUpdateSummary : public DialogCommon {
  public:
    explicit DialogUpdateSummary(StepHost& controller);

  private:
    void startPlanning();
    void onPlanned();
    void onNext() override;
    void addSummaryText();

    discovery::WizardState state_;  // the worker's copy while it runs
    std::string workFolder_;
    std::string summary_;  // written by the worker only while it runs
    bool ready_ = false;
    wxTextCtrl* summaryText_ = nullptr;  // ID_SUMMARY: scrolls where the window is too small
    JobWorker worker_;  // last: joined before the rest goes
};

}  // namespace vortel::gui
