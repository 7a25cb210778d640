/*
 * Shows the versions, then a notice, then fetches the packages on a worker while a one-second
 * timer shows the progress. onNext moves stage_ forward through these three, and its last move
 * starts the worker. The worker's counts go into files_ and bytes_, where onTick reads them.
 * onDownloaded stops the timer, hands the list back to the wizard's state and ends the step; until
 * then list_ is the worker's to change.
 */
#include "wizard/dialog_download.h"

#include <fmt/format.h>

#include <algorithm>

#include "discovery/download.h"
#include "discovery/version_identification.h"
#include "platform/translate.h"
#include "wizard/ui_manager.h"

namespace vortel::wizard {
namespace {

constexpr int kGaugeRange = 100;

std::string statusLine(int percentage, int dots) {
    std::string line = translate("Downloading.");
    // Filled up with spaces to three places, so the text keeps its length as the dots change.
    for (int position = 0; position < 3; ++position) line += position < dots ? '.' : ' ';
    return line + fmt::format("\n({}%)", percentage);
}

std::string readyText() {
    return translate(
        "VORTEL wizard is ready to download, the time is depending on your connection speed.\n\n"
        "In the meantime, you can remove the your navigation device temporary. However, please do "
        "not plug in other USB devices before connect again later to prevent update fail.\n\n"
        "Please press \"Next\" to start download.");
}

}  // namespace

// file counts from 1, so the files before it make the base. File 2 of 3 with 500 of 1000 bytes:
// (200 - 100) / 3 = 33, plus half of 100 / 3 = 33, cut to 16, gives 49. Whole-number division lets
// the last of 3 files end at 66 + 33 = 99. With file 0 the base is negative and the clamp lifts it
// to 0.
int downloadPercentage(std::uint32_t file, std::uint32_t files, std::uint32_t bytes,
                       std::uint32_t size) {
    if (files == 0) return 0;
    std::int64_t percentage = (static_cast<std::int64_t>(file) * 100 - 100) / files;
    // A size of 0 adds nothing and must stay out of the division.
    if (size != 0)
        percentage += static_cast<std::int64_t>(static_cast<double>(bytes) / size * (100 / files));
    return static_cast<int>(std::clamp<std::int64_t>(percentage, 0, kGaugeRange));
}

std::string versionTable(const std::string& currentMap, const std::string& latestMap,
                         const std::string& currentProgram, const std::string& latestProgram) {
    const std::string current = translate("Current");
    const std::string latest = translate("Latest");
    return translate("Map version") + "\n" + current + "\t" + currentMap + "\n" + latest + "\t" +
           latestMap + "\n\n" + translate("Program version") + "\n" + current + "\t" +
           currentProgram + "\n" + latest + "\t" + latestProgram + "\n\n" +
           translate("If you want to update, please press \"Next\"");
}

// Gathers the list, indices, servers and folder up front: download runs on the worker and reads
// these members instead of the controller. The version table uses the same servers.
DialogDownloadLatestVersion::DialogDownloadLatestVersion(UIManager& controller)
    : DialogCommon(controller, Step::download),
      list_(controller.state().updateList()),
      programIndex_(controller.state().programIndex()),
      mapIndex_(controller.state().mapIndex()),
      servers_(discovery::loadServerSettings()),
      workFolder_(controller.workFolder()),
      timer_(this),
      worker_(*this) {
    const discovery::WizardState& state = controller.state();
    setPicture("image/download.jpg");
    hideGauge();
    setMessage(versionTable(discovery::displayVersion(discovery::identifyMapVersion(state, servers_)),
                            discovery::displayVersion(state.latestMapVersion()),
                            discovery::displayVersion(discovery::identifyProgramVersion(state, servers_)),
                            discovery::displayVersion(state.latestProgramVersion())));
    enableNext();
    offerCancel(worker_);
    setGauge(0, kGaugeRange);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { onTick(); });
}

DialogDownloadLatestVersion::~DialogDownloadLatestVersion() { timer_.Stop(); }

void DialogDownloadLatestVersion::onNext() {
    switch (stage_) {
        case Stage::showingVersions:
            setMessage(readyText());
            stage_ = Stage::readyShown;
            break;
        case Stage::readyShown:
            disableNext();
            showGauge();
            Layout();
            // Set before the start, because onDownloaded ends the step only in this stage.
            stage_ = Stage::downloading;
            startDownload();
            break;
        case Stage::downloading:
            break;
    }
}

void DialogDownloadLatestVersion::startDownload() {
    const bool started = worker_.start(
        "threadDownloadLatestVersion", [this](JobReporter& reporter) { return download(reporter); },
        [this](const std::string& text) { setMessage(text); },
        [this](int result) { onDownloaded(result); });
    // Ticks run only with a worker, whose end stops them again in onDownloaded.
    if (started) timer_.Start(1000);
}

// Worker thread. downloadAll retries each file until it is verified; it gives up only on
// Cancel or when the dialog goes, and what it fetched stays for the next run.
int DialogDownloadLatestVersion::download(JobReporter& reporter) {
    reporter.setStatus(translate("Downloading, please wait"));
    discovery::DownloadSettings settings;
    settings.servers = servers_;
    settings.reporter = &reporter;
    discovery::PackageDownloader downloader(settings);
    discovery::DownloadResult result;
    do {
        result = downloader.downloadAll(list_, workFolder_, ProgressCells::store, &files_,
                                        ProgressCells::store, &bytes_, programIndex_, mapIndex_);
        // Shows the result of each pass as its number; anything but ok leads to another pass
        // unless a stop was asked for.
        reporter.setStatus(fmt::format("result={}", static_cast<int>(result)));
    } while (result != discovery::DownloadResult::ok && !reporter.stopRequested());
    return static_cast<int>(result);
}

void DialogDownloadLatestVersion::onDownloaded(int result) {
    timer_.Stop();
    // Tested before the result: Cancel wins even when the last file has just arrived, and the list
    // is then not handed back.
    if (cancelled()) {
        endCancelled();
        return;
    }
    if (result != static_cast<int>(discovery::DownloadResult::ok))
        return;  // stopped: the dialog is going
    // The retries may have read fresh addresses and digests into the list.
    controller_.state().updateList() = std::move(list_);
    // Ends the step only while the dialog runs modally; otherwise the list has been handed back
    // and nothing more happens.
    if (stage_ == Stage::downloading && IsModal()) endStep(kEndGoOn);
}

void DialogDownloadLatestVersion::onTick() {
    const int percentage = downloadPercentage(files_.done, files_.total, bytes_.done, bytes_.total);
    setMessage(statusLine(percentage, dots_));
    // Swaps between one and two added dots, so the text moves even while the percentage stands
    // still.
    dots_ = dots_ == 1 ? 2 : 1;
    setGauge(percentage, kGaugeRange);
}

}  // namespace vortel::wizard
