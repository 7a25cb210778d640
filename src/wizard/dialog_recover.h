// Puts right an install that was cut off (a crash, power loss, a pulled cable): waits for the
// device the journal names and restores it from the backup, or copies the user's files back
// when the install had already passed its checks.
#pragma once

#include "install/install_journal.h"
#include "wizard/dialog_common.h"
#include "wizard/job_worker.h"

namespace vortel::wizard {

class DialogRecoverInstall : public DialogCommon {
public:
    explicit DialogRecoverInstall(UIManager& controller);

private:
    void onDone(int result);
    void onNext() override {}  // nothing to skip: the device comes first

    JobWorker worker_;  // last: joined before the rest goes
};

// Asks whether to put the device right now; true when the run may go on to a new update.
bool offerRecovery(UIManager& controller);

}  // namespace vortel::wizard
