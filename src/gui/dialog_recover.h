// Puts right an install that was cut off (a crash, power loss, a pulled cable): waits for the
// device the journal names and restores it from the backup, or copies the user's files back
// when the install had already passed its checks.
#pragma once

#include <string>

#include "gui/dialog_common.h"
#include "gui/job_worker.h"
#include "install/install_journal.h"

namespace vortel::gui {

class DialogRecoverInstall : public DialogCommon {
public:
    explicit DialogRecoverInstall(StepHost& controller);

private:
    void onDone(int result);
    void onNext() override {}  // nothing to skip: the device comes first

    std::string cutOff_;  // when the journal was last written, read before the recovery closes it
    JobWorker worker_;  // last: joined before the rest goes
};

// What the user makes of an install that was cut off: put the device back now, later (no
// update meanwhile), or give the recovery up, keeping the backup.
enum class RecoveryChoice { now, later, giveUp };
RecoveryChoice askAboutRecovery(StepHost& controller);

// After a confirmation that names the backup folder, ends the recovery: the backup is moved
// aside so that no later backup replaces it, and the journal is closed. True when given up.
bool giveUpRecovery(StepHost& controller);

}  // namespace vortel::gui
