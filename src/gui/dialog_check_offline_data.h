// The offline data step of a local update: reads every local package once and proves it by
// its digest before the install starts, showing which file is being read and how far. A
// package that is missing or damaged is named to the user and the wizard stops there, before
// the device is touched. GUI thread only; the reading runs on the step's worker.
#pragma once

#include <wx/timer.h>

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/update_info.h"
#include "gui/dialog_common.h"
#include "gui/job_worker.h"

namespace vortel::gui {

class DialogCheckOfflineData : public DialogCommon {
  public:
    explicit DialogCheckOfflineData(StepHost& controller);
    ~DialogCheckOfflineData() override;

  private:
    void startCheck();
    void onChecked(int failures);
    void reportFailures();
    void endAndClose();
    void onTick();
    void onNext() override {}  // the step goes on by itself once every package is read
    // Closing only minimises, in every mode: the packages are being read.
    void onCloseRequest(wxCloseEvent& event) override { minimiseToTray(event); }

    discovery::UpdateInfos list_;
    std::uint64_t shownFile_ = 0;
    std::uint64_t shownBytes_ = 0;
    std::vector<std::string> failing_;  // written by the worker only while it runs
    wxTimer timer_;
    wxTimer closeTimer_;  // closes a local update after a failure, once the completion is over
    JobWorker worker_;    // last: joined before the rest goes
};

}  // namespace vortel::gui
