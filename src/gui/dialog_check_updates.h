// The check-for-updates step: takes the control file as the session read it for this run, or
// asks the update server until it answers, and hands the descriptions found to the controller. GUI thread only; the query runs
// on the step's worker and fills a list of the dialog's own until it is done.
#pragma once

#include "discovery/update_info.h"
#include "gui/dialog_common.h"
#include "gui/job_worker.h"

namespace vortel::gui {

class DialogCheckUpdates : public DialogCommon {
  public:
    explicit DialogCheckUpdates(StepHost& controller);

  private:
    void startCheck();
    void onChecked(int result);
    void onNext() override {}  // the step goes on by itself once the list is read

    discovery::UpdateInfos found_;  // written by the worker only while it runs
    JobWorker worker_;              // last: joined before the rest goes
};

}  // namespace vortel::gui
