#include "gui/dialog_install.h"

#include <fmt/printf.h>

#include "discovery/server_settings.h"
#include "install/install_journal.h"
#include "platform/debug_output.h"
#include "platform/translate.h"
#include "gui/message_box.h"
#include "gui/step_host.h"
#include "gui/step_painter.h"
#include "session/update_session.h"

namespace vortel::gui {
install::ChainContext chainContextFor(StepHost& controller) {
    return controller.session().chainContext(controller.workFolder());
}

DialogInstallToDevice::DialogInstallToDevice(StepHost& controller)
    : DialogCommon(controller, Step::install), chain_(chainContextFor(controller)), timer_(this), worker_(*this) {
    controller.painter().showAnimation(*this, "ID_BITMAP", "image/install.gif");
    disableNext();
    showGauge();
    setGauge(0, 100);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { onTick(); });
    CallAfter([this] { startJob(chain_.start()); });
}

DialogInstallToDevice::~DialogInstallToDevice() {
    timer_.Stop();
    controller_.painter().removeAnimation();
}

void DialogInstallToDevice::startJob(const install::ChainJob& job) {
    timer_.Stop();
    worker_.progress().beginStep(install::jobTitle(job.kind), job.gauge);
    runningJob_ = job.kind;
    if (install::jobLeavesDeviceAsItWas(job.kind)) {
        offerCancel(worker_);
    } else {
        withdrawCancel();
    }
    if (job.kind == install::JobKind::backup) {
        worker_.progress().setStatus(translate("Saving your files to the computer..."));
        showMessage();
        showText();
        setText(controller_.workFolder() + "_backup_");
        Layout();
    }
    const bool started = worker_.start(
        install::jobThreadName(job.kind),
        [this, job](Progress& progress) {
            return install::runChainJob(job, chain_.context(), progress);
        },
        [this](const std::string&) { showMessage(); }, [this](int result) { onJobDone(result); });
    if (started) timer_.Start(1000);
}

// During the backup the caption belongs to the path shown below it: the job's news goes above.
void DialogInstallToDevice::showMessage() {
    const Progress& progress = worker_.progress();
    const std::string amounts = progressAmounts(progress.counts());
    std::string text = progress.status() + "\n" + (amounts.empty() ? progress.stepName() : progress.stepName() + ": " + amounts);
    if (runningJob_ == install::JobKind::backup) {
        text += "\n\n\n\n" + translate("Your files are backed up to the folder below");
    }
    if (text == shownMessage_) return;
    shownMessage_ = text;
    setMessage(text);
}

void DialogInstallToDevice::onJobDone(int result) {
    timer_.Stop();
    // Only a job up to the backup can be cancelled: the device is as it was, and the journal
    // the backup opened has nothing to put right.
    if (cancelled()) {
        if (runningJob_ == install::JobKind::backup) install::closeJournal(chain_.context().workFolder);
        endCancelled();
        return;
    }
    std::optional<install::ChainJob> next = chain_.jobDone(result);
    if (next) {
        startJob(*next);
        return;
    }
    finish();
}

// A chain that did not install (device unchanged, or put back from the backup) must not be
// followed by the notice that the update succeeded: the user hears what happened, and the run
// stops there.
void DialogInstallToDevice::finish() {
    controller_.state().setDeviceRoot(chain_.context().deviceRoot);
    controller_.rememberInstall(chain_.summary());
    // Installed, but some of the user's files stayed in the backup: the closing page names them.
    if (chain_.outcome() == install::ChainOutcome::userFilesNotCopied) {
        setMessage(chain_.message());
        showMessageBox(&controller_, chain_.message(), controller_.titleText(), wxOK | wxICON_WARNING | wxCENTRE, this);
        endStep(kEndGoOn);
        return;
    }
    if (chain_.outcome() != install::ChainOutcome::succeeded) {
        setMessage(chain_.message());
        showMessageBox(&controller_, chain_.message(), controller_.titleText(), wxOK | wxICON_ERROR | wxCENTRE, this);
        endStep(kEndStop);
        return;
    }
    setGauge(100, 100);
    setMessage(translate("OnSuccess"));
    endStep(kEndGoOn);
}

// While the window waits in the tray its tooltip says how far the install is.
void DialogInstallToDevice::showTrayWork() {
    const Progress& progress = worker_.progress();
    controller_.setTrayWork(fmt::sprintf(translate("Installing to the device: %d%% done"), progress.gaugePercent()) +
                            "\n" + progress.stepName());
}

void DialogInstallToDevice::onTick() {
    showMessage();
    showTrayWork();
    const int value = worker_.progress().gaugePercent();
    if (value == shownGauge_) return;
    shownGauge_ = value;
    setGauge(value, 100);
}

// Closing never cuts a job off: the device is written to the end of the running job, and an
// install left unfinished is put right from the journal at the next start.
void DialogInstallToDevice::onCloseRequest(wxCloseEvent& event) {
    if (controller_.state().isLocalUpdateMode()) {
        endAndCloseProgram(kEndStop);
    } else if (controller_.hasTray()) {
        minimiseToTray(event);
        controller_.showWorkNotice(translate("VORTEL is still installing: do not unplug the device."));
        showTrayWork();
    } else if (!cancelIfOffered()) {
        // No tray to wait in, and the device is being changed: the window stays, with its note
        // saying why, rather than leave the device half updated.
        event.Veto();
    }
}

}  // namespace vortel::gui
