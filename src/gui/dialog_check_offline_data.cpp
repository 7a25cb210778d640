#include "gui/dialog_check_offline_data.h"

#include <fmt/printf.h>

#include <algorithm>

#include "discovery/offline_check.h"
#include "gui/message_box.h"
#include "gui/step_host.h"
#include "platform/translate.h"

namespace vortel::gui {
namespace {

constexpr int kGaugeRange = 100;

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace

DialogCheckOfflineData::DialogCheckOfflineData(StepHost& controller)
    : DialogCommon(controller, Step::offlineData),
      list_(controller.state().updateList()),
      timer_(this, wxWindow::NewControlId()),
      closeTimer_(this, wxWindow::NewControlId()),
      worker_(*this) {
    setPicture("image/magnifier.jpg");
    setMessage(translate("Check for offline data"));
    disableAbout();
    disableNext();
    hideGauge();
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { onTick(); }, timer_.GetId());
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { endAndClose(); }, closeTimer_.GetId());
    CallAfter([this] { startCheck(); });
}

DialogCheckOfflineData::~DialogCheckOfflineData() {
    timer_.Stop();
    closeTimer_.Stop();
}

void DialogCheckOfflineData::startCheck() {
    const bool started = worker_.start(
        "threadCheckOfflineData",
        [this](Progress& progress) {
            progress.setStatus(translate("Checking"));
            return static_cast<int>(discovery::checkAllSources(list_, progress, &failing_));
        },
        [this](const std::string& text) { setMessage(text); },
        [this](int failures) { onChecked(failures); });
    if (!started) return;
    timer_.Start(1000);
    setGauge(0, kGaugeRange);
    showGauge();
    Layout();
}

void DialogCheckOfflineData::onChecked(int failures) {
    timer_.Stop();
    onTick();  // the last file and its bytes, which the timer may not have shown yet
    if (!IsModal()) return;
    if (failures == 0) {
        endStep(kEndGoOn);
        return;
    }
    reportFailures();
}

// Installing from a damaged package would fail half-way on the device: the user hears which
// packages to copy again, and the wizard stops before anything is changed. A local update has
// no tray to wait in, so the program ends there.
void DialogCheckOfflineData::reportFailures() {
    const std::string text =
        fmt::sprintf(translate("These packages are missing or damaged:\n\n%s\n"
                               "Please copy them again and restart the update."),
                     joinedLines(failing_));
    setMessage(text);
    showMessageBox(&controller_, text, controller_.titleText(), wxOK | wxICON_ERROR | wxCENTRE,
                   this);
    if (controller_.state().isLocalUpdateMode()) {
        closeTimer_.StartOnce(1);
    } else {
        endStep(kEndStop);
    }
}

// Closing the main window from a queued call (the worker's completion) lets the same idle pass
// delete the controller while the wizard still runs on the stack; a timer event, like a click on
// the close box, is handled outside that pass.
void DialogCheckOfflineData::endAndClose() {
    if (IsModal()) endAndCloseProgram(kEndStop);
}

void DialogCheckOfflineData::onTick() {
    const ProgressCounts now = worker_.progress().counts();
    if (const std::uint64_t file = now.filesDone; file != shownFile_) {
        shownFile_ = file;
        setMessage(fmt::sprintf(translate("Total files are %u, check %u now."), now.filesTotal, file) +
                   "\n" + translate("Checking"));
    }
    if (const std::uint64_t bytes = now.bytesDone; bytes != shownBytes_) {
        shownBytes_ = bytes;
        // A percentage rather than the byte counts themselves: the gauge's range is an int, and a
        // package over 2 GiB would overflow it.
        setGauge(percentOf(bytes, now.bytesTotal), kGaugeRange);
    }
}

}  // namespace vortel::gui
