/*
 * Puts a device back after an install that was cut off, guided by the journal. offerRecovery only
 * asks the user; the dialog does the work, on a worker that reads the journal again, waits for the
 * recorded device and runs the recovery on it. onDone turns the result into the end of the step:
 * failed stops, any other result goes on.
 */
#include "wizard/dialog_recover.h"

#include <chrono>
#include <thread>

#include "platform/paths.h"
#include "platform/translate.h"
#include "wizard/message_box.h"
#include "wizard/ui_manager.h"

namespace vortel::wizard {
namespace {

// Waits for the device of the journal to come back, under whatever letter it gets now; empty
// when the dialog went away first.
std::string waitForDevice(const install::JournalEntry& journal, JobReporter& reporter) {
    bool asked = false;
    for (;;) {
        // Searched before asking, so a device that is already connected is taken without the
        // request being shown.
        std::string drive = install::findRecordedDevice(journal);
        if (!drive.empty()) return drive;
        if (!asked) reporter.setStatus(translate("Detecting, please connect your device"));
        asked = true;
        // Tested on each pass, so a stop is noticed after at most one pause and one more search.
        if (reporter.stopRequested()) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

}  // namespace

DialogRecoverInstall::DialogRecoverInstall(UIManager& controller)
    : DialogCommon(controller, Step::recoverInstall), worker_(*this) {
    disableNext();
    hideGauge();
    setPicture("image/connect.jpg");
    setMessage(translate("Restore user's data..."));
    const std::string workFolder = controller.journalFolder();
    // The job has its own copy of the folder name and does not touch the dialog; texts and the
    // result come back through the two callbacks.
    worker_.start(
        "threadRestoreDeviceFiles",
        [workFolder](JobReporter& reporter) {
            std::optional<install::JournalEntry> journal = install::readJournal(workFolder);
            // A journal that is gone by now is no failure: nothingToDo lets the wizard go on.
            if (!journal) return static_cast<int>(install::RecoveryResult::nothingToDo);
            const std::string drive = waitForDevice(*journal, reporter);
            // An empty drive means the wait was stopped, not that the device is missing for good.
            if (drive.empty()) return static_cast<int>(install::RecoveryResult::failed);
            // Brings back the first message, which the request to connect may have replaced.
            reporter.setStatus(translate("Restore user's data..."));
            return static_cast<int>(install::recoverInterruptedInstall(workFolder, drive, reporter));
        },
        [this](const std::string& text) { setMessage(text); }, [this](int result) { onDone(result); });
}

void DialogRecoverInstall::onDone(int result) {
    if (result == static_cast<int>(install::RecoveryResult::failed)) {
        // The box has this dialog as its parent, so it is shown before endStep.
        showMessageBox(&controller_,
                       translate("The device could not be put back as it was. Your files are kept in the folder "
                                 "below; please start VORTEL! again with the device connected.") +
                           "\n" + controller_.journalFolder() + "_backup_",
                       controller_.titleText(), wxOK | wxICON_ERROR | wxCENTRE, this);
        endStep(kEndStop);
        return;
    }
    endStep(kEndGoOn);
}

// True means carry on, not that a journal exists. Any answer but Yes leaves the journal in place,
// so a later call asks again.
bool offerRecovery(UIManager& controller) {
    std::optional<install::JournalEntry> journal = install::readJournal(controller.journalFolder());
    if (!journal) return true;
    const int answer = showMessageBox(
        &controller,
        translate("The last update of your device was cut off before it finished. VORTEL! will now put the device "
                  "back as it was, from the backup of your files. Continue?"),
        controller.titleText(), wxYES_NO | wxICON_WARNING | wxCENTRE);
    return answer == wxYES;
}

}  // namespace vortel::wizard
