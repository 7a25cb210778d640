// The install step: drives the install chain, one job at a time on a worker thread, with the
// overall gauge and the step's counts on a one-second timer. The chain decides the order; this dialog shows it.
#pragma once

#include <wx/timer.h>

#include "install/install_chain.h"
#include "gui/dialog_common.h"
#include "gui/job_worker.h"

namespace vortel::gui {

class DialogInstallToDevice : public DialogCommon {
public:
    explicit DialogInstallToDevice(StepHost& controller);
    ~DialogInstallToDevice() override;

private:
    void startJob(const install::ChainJob& job);
    void onJobDone(int result);
    // The message: the job's last status, the step's name with its files and MB done and total,
    // and during the backup the caption of the path below.
    void showMessage();
    void finish();
    void onTick();
    void showTrayWork();
    void onNext() override {}  // "Next" stays disabled for the whole install
    void onCloseRequest(wxCloseEvent& event) override;

    install::InstallChain chain_;
    std::string shownMessage_;
    int shownGauge_ = -1;
    install::JobKind runningJob_ = install::JobKind::detect;
    wxTimer timer_;
    JobWorker worker_;  // last: joined before the rest goes
};

// The chain's inputs from the controller's state.
install::ChainContext chainContextFor(StepHost& controller);

}  // namespace vortel::gui
