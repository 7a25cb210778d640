/*
 * Asks what to do about an update that was cut off, and carries out the answer. The question
 * offers three ways: put the device back now, leave it for later, or give the recovery up after a
 * second confirmation. They share the journal folder of the controller, whose name plus "_backup_"
 * is the folder of the user's files. The dialog runs one job on its worker: read the journal, wait
 * for the device, withdraw Cancel, restore. The job's result code then reaches onDone on the GUI
 * thread, which picks the message and ends the step.
 */
#include "gui/dialog_recover.h"

#include <fmt/printf.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "discovery/device_detection.h"
#include "gui/message_box.h"
#include "gui/step_host.h"
#include "gui/update_summary.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel::gui {
namespace {

// Waits for the device of the journal to come back, under whatever letter it gets now; empty
// when the dialog went away first.
std::string waitForDevice(const install::JournalEntry& journal, Progress& progress) {
    // Keeps the status from being set again on each turn: any drive change wakes the loop, also
    // one that brings a different device.
    bool asked = false;
    platform::MountWatch watch;
    for (;;) {
        // The search comes before the wait, so a device that is already connected is returned at
        // once, with no prompt.
        std::string drive = install::findRecordedDevice(journal);
        if (!drive.empty()) return drive;
        // Another card of the same kind may be in the reader: the user is told which one.
        if (!asked) {
            progress.setStatus(fmt::sprintf(
                translate("Detecting, please connect the device whose update was cut off (%s)"),
                install::describeRecordedDevice(journal)));
        }
        asked = true;
        // Both a stop request seen here and a wait that returns true end the loop with an empty
        // string; the job turns that into RecoveryResult::failed.
        if (progress.stopRequested() || discovery::waitForDriveChange(watch, progress)) return {};
    }
}

// When the journal was last written: the stage the update had reached when it was cut off.
// Empty when the journal cannot say.
std::string cutOffTime(const std::string& workFolder) {
    struct stat written {};
    if (::stat(install::journalPath(workFolder).c_str(), &written) != 0) return {};
    const std::time_t when = written.st_mtime;
    std::tm local{};
    // localtime_r fills the caller's own struct instead of a shared static one, and gives null
    // when the time cannot be converted.
    if (localtime_r(&when, &local) == nullptr) return {};
    char text[32];
    // The text takes 16 characters for a four-digit year, well within the 32. strftime returns 0
    // when the result does not fit, and the buffer must not be read then.
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) > 0 ? text : std::string();
}

}  // namespace

DialogRecoverInstall::DialogRecoverInstall(StepHost& controller)
    : DialogCommon(controller, Step::recoverInstall), cutOff_(cutOffTime(controller.journalFolder())), worker_(*this) {
    disableNext();
    hideGauge();
    setPicture("image/connect.jpg");
    setMessage(translate("Putting your files back on the device..."));
    // The job captures its own copy of the path, so the worker thread does not go back to the
    // controller for it.
    const std::string workFolder = controller.journalFolder();
    offerCancel(worker_);
    // The job may begin before the constructor returns. Its status texts and its result are queued
    // to this dialog, so they are handled later, from the event loop, on a complete object.
    worker_.start(
        "threadRestoreDeviceFiles",
        [this, workFolder](Progress& progress) {
            std::optional<install::JournalEntry> journal = install::readJournal(workFolder);
            // A damaged journal names no device to wait for; its recovery writes none.
            if (!journal)
                return static_cast<int>(
                    install::recoverInterruptedInstall(workFolder, "", progress));
            const std::string drive = waitForDevice(*journal, progress);
            // An empty drive means the wait was given up, so nothing has been restored; onDone
            // tells this from a real failure by cancelled().
            if (drive.empty()) return static_cast<int>(install::RecoveryResult::failed);
            // Cancel may have been pressed just as the device was found. This is the job's last
            // look at the request before it starts the recovery.
            if (progress.stopRequested()) return static_cast<int>(install::RecoveryResult::failed);
            // Cancel is offered for the wait, not for the restoring. The button belongs to the GUI
            // thread, so the worker queues the change instead of making it.
            CallAfter([this] { withdrawCancel(); });
            progress.setStatus(translate("Putting your files back on the device..."));
            return static_cast<int>(install::recoverInterruptedInstall(workFolder, drive, progress));
        },
        [this](const std::string& text) { setMessage(text); }, [this](int result) { onDone(result); });
}

// Turns the job's result into a message and an end code. Damaged and failed stop the run with
// kEndStop; restored, and any other result that gets past the tests, goes on with kEndGoOn.
void DialogRecoverInstall::onDone(int result) {
    // Both conditions are needed. If Cancel was pressed but the job still came back as restored,
    // the result counts and the user is told that the device is back.
    if (cancelled() && result == static_cast<int>(install::RecoveryResult::failed)) {
        endCancelled();  // postponed: the journal stays for the next start
        return;
    }
    if (result == static_cast<int>(install::RecoveryResult::damaged)) {
        showMessageBox(&controller_, install::damagedJournalNotice(controller_.journalFolder()),
                       controller_.titleText(), wxOK | wxICON_WARNING | wxCENTRE, this);
        endStep(kEndStop);
        return;
    }
    if (result == static_cast<int>(install::RecoveryResult::failed)) {
        showMessageBox(&controller_,
                       translate("The device could not be put back as it was. Your files are kept in the folder "
                                 "below; please start VORTEL again with the device connected.") +
                           "\n" + controller_.journalFolder() + "_backup_",
                       controller_.titleText(), wxOK | wxICON_ERROR | wxCENTRE, this);
        endStep(kEndStop);
        return;
    }
    // Only this result gets the success text; another one that goes on does so without a message
    // box.
    if (result == static_cast<int>(install::RecoveryResult::restored)) {
        const std::string text =
            cutOff_.empty() ? translate("Your device is back as it was before the update.")
                            : fmt::sprintf(translate("Your device is back as it was on %s, before the update."), cutOff_);
        setMessage(text);
        showMessageBox(&controller_, text, controller_.titleText(), wxOK | wxICON_INFORMATION | wxCENTRE, this);
    }
    endStep(kEndGoOn);
}

// The question names the device as a file manager does and when its update was cut off, so
// that the person knows which card to connect.
std::string recoveryQuestion(StepHost& controller) {
    const std::string folder = controller.journalFolder();
    const std::optional<install::JournalEntry> journal = install::readJournal(folder);
    const std::string when = cutOffTime(folder);
    // The detailed sentence needs both the device and the time, so the general one is used as soon
    // as either is lacking.
    if (!journal || when.empty()) {
        return translate("The last update of your device was cut off before it finished. VORTEL can put the device "
                         "back as it was, from the backup of your files. Until then no update is installed.");
    }
    return fmt::sprintf(translate("The update of your device %s was cut off on %s before it finished. VORTEL can put "
                                  "the device back as it was, from the backup of your files. Until then no update is "
                                  "installed."),
                        deviceName(journal->device.label, journal->device.capacityBytes, ""), when);
}

// The first button answers wxYES and the second wxNO; whatever else comes back counts as giveUp.
// That answer changes nothing by itself, since giveUpRecovery asks for its own confirmation first.
RecoveryChoice askAboutRecovery(StepHost& controller) {
    const int answer = showQuestionBox(
        &controller, recoveryQuestion(controller), controller.titleText(),
        {translate("Put it back now"), translate("Later"), translate("Leave the device as it is...")});
    if (answer == wxYES) return RecoveryChoice::now;
    if (answer == wxNO) return RecoveryChoice::later;
    return RecoveryChoice::giveUp;
}

bool giveUpRecovery(StepHost& controller) {
    const std::string workFolder = controller.journalFolder();
    const std::string backup = workFolder + "_backup_";
    const std::string kept = install::keptBackupFolder(workFolder);
    const int answer = showMessageBox(
        &controller,
        fmt::sprintf(translate("Leave the device as it is? It stays as the cut-off update left it, which may not "
                               "work. The backup of your files is kept in this folder:\n%s"),
                     platform::isDirectory(backup) ? kept : backup),
        controller.titleText(), wxYES_NO | wxNO_DEFAULT | wxICON_WARNING | wxCENTRE);
    // "No" is the default button, and every answer but a clear yes leaves both the backup and the
    // journal as they are.
    if (answer != wxYES) return false;
    std::error_code error;
    // With an error code passed in, rename reports a failure there instead of throwing. When there
    // is no backup folder to move, error stays clear and the journal is still closed below.
    if (platform::isDirectory(backup)) std::filesystem::rename(backup, kept, error);
    if (error) {
        showMessageBox(&controller,
                       fmt::sprintf(translate("The backup folder could not be moved to %s, so the recovery was not "
                                              "given up."),
                                    kept),
                       controller.titleText(), wxOK | wxICON_ERROR | wxCENTRE);
        return false;
    }
    // Closed last: had the journal gone first and the move then failed, the backup would still lie
    // under its old name with no journal to recover from.
    install::closeJournal(workFolder);
    return true;
}

}  // namespace vortel::gui
