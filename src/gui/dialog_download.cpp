#include "gui/dialog_download.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include "discovery/download.h"
#include "discovery/version_identification.h"
#include "platform/translate.h"
#include "gui/message_box.h"
#include "gui/step_host.h"

namespace vortel::gui {
namespace {

constexpr int kGaugeRange = 100;
constexpr double kMegabyte = 1024.0 * 1024.0;

std::string heading() { return translate("Downloading..."); }

// What to do when the update list itself is at fault: waiting will not mend it.
std::string refusalAdvice() {
    return translate(
        "The update list on the server is faulty, so the download cannot go on. Please try again "
        "later, or contact your dealer if it stays so.\n\nPress \"Cancel\" to end the update.");
}

std::string readyText() {
    return translate(
        "VORTEL wizard is ready to download. How long it takes depends on your connection speed.\n\n"
        "In the meantime you may remove your navigation device. Please do not plug in other USB "
        "devices until you have connected it again, so that the update does not fail.\n\n"
        "Please press \"Next\" to start the download.");
}

}  // namespace

// Speed and time are added together or not at all: with no rate, or no estimate in left, the text
// stops after the megabytes.
std::string downloadAmounts(std::uint64_t done, std::uint64_t total, double bytesPerSecond,
                            std::optional<std::chrono::seconds> left) {
    std::string text = fmt::sprintf(translate("%.1f of %.1f MB"), static_cast<double>(done) / kMegabyte,
                                    static_cast<double>(total) / kMegabyte);
    if (bytesPerSecond > 0 && left) {
        // Split into minutes and two-digit seconds below: 87 becomes 1:27. Minutes do not roll
        // over into hours, so 3700 seconds reads 61:40.
        const auto seconds = static_cast<int>(left->count());
        // A slow line reads better in kilobytes than as "0.0 MB/s".
        text += ", " + (bytesPerSecond < kMegabyte
                            ? fmt::sprintf(translate("%d KB/s, %d:%02d left"),
                                           static_cast<int>(bytesPerSecond / 1024), seconds / 60,
                                           seconds % 60)
                            : fmt::sprintf(translate("%.1f MB/s, %d:%02d left"),
                                           bytesPerSecond / kMegabyte, seconds / 60, seconds % 60));
    }
    return text;
}

DialogDownloadLatestVersion::DialogDownloadLatestVersion(StepHost& controller)
    : DialogCommon(controller, Step::download),
      state_(controller.state()),
      list_(controller.state().updateList()),
      programIndex_(controller.state().programIndex()),
      mapIndex_(controller.state().mapIndex()),
      servers_(discovery::loadServerSettings()),
      workFolder_(controller.workFolder()),
      timer_(this),
      worker_(*this) {
    const discovery::WizardState& state = controller.state();
    versions_ = {discovery::displayVersion(discovery::identifyMapVersion(state, servers_)),
                 discovery::displayVersion(discovery::identifyProgramVersion(state, servers_))};
    setPicture("image/download.jpg");
    showPicture(false);
    hideGauge();
    disableNext();
    setMessage(translate("Working out what the update will take..."));
    offerCancel(worker_);
    setGauge(0, kGaugeRange);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { onTick(); });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { endStep(kEndSettings); }, XRCID("ID_SETTINGS"));
    // Started from the modal loop, so that a quick answer cannot end the dialog before it shows.
    CallAfter([this] { startPlanning(); });
}

// Walking a full device takes a while: it runs on the worker, and Cancel stays live meanwhile.
void DialogDownloadLatestVersion::startPlanning() {
    worker_.start(
        "threadUpdateSummary",
        [this](Progress&) {
            plan_ = install::planUpdate(state_, workFolder_);
            return 0;
        },
        [this](const std::string& text) { setMessage(text); }, [this](int) { onPlanned(); });
}

void DialogDownloadLatestVersion::onPlanned() {
    if (cancelled()) {
        endCancelled();
        return;
    }
    showSummary(summaryRows(plan_, versions_), releaseNotes(list_));
    showSettingsButton(true);
    stage_ = Stage::summaryShown;
    enableNext();
}

// A run may have begun without the settings page: from the summary they are one click away,
// and the run begins again with them.
void DialogDownloadLatestVersion::showSettingsButton(bool shown) {
    auto* settings = dynamic_cast<wxButton*>(FindWindow(XRCID("ID_SETTINGS")));
    if (settings == nullptr) return;
    settings->SetLabel(wxString::FromUTF8(translate("Settings...")));
    settings->Show(shown);
    Layout();
}

// Two columns: the captions as wide as the widest, the values wrapped to the rest of the
// panel's width, so that every line shows and the window grows to hold them all.
void DialogDownloadLatestVersion::showSummary(const std::vector<SummaryRow>& rows, const std::string& notes) {
    wxWindow* label = FindWindow(XRCID("ID_LABEL"));
    wxSizer* sizer = label != nullptr ? label->GetContainingSizer() : nullptr;
    if (sizer == nullptr) return;
    summary_ = new wxPanel(label->GetParent(), XRCID("ID_SUMMARY"));
    auto* table = new wxFlexGridSizer(2, 4, 12);
    table->AddGrowableCol(1, 1);
    std::vector<wxStaticText*> values;
    for (const SummaryRow& row : rows) {
        auto* caption = new wxStaticText(summary_, wxID_ANY, wxString::FromUTF8(row.caption));
        caption->SetFont(caption->GetFont().Bold());
        values.push_back(new wxStaticText(summary_, wxID_ANY, wxEmptyString));
        table->Add(caption, 0, wxALIGN_TOP);
        table->Add(values.back(), 1, wxEXPAND);
    }
    summary_->SetSizer(table);
    std::size_t at = 0;
    while (at < sizer->GetItemCount() && sizer->GetItem(at)->GetWindow() != label) ++at;
    sizer->Insert(at + 1, summary_, 0, wxALL | wxEXPAND, 6);
    // The values are broken into lines once the panel has its width: what the captions leave.
    Layout();
    table->Layout();
    // A label draws a little wider than its text's extent: some room is kept at the edge.
    const int valueWidth = std::max(summary_->GetSize().x - values.front()->GetPosition().x - 24, 120);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        values[row]->SetLabel(wrappedToWidth(*values[row], wxString::FromUTF8(rows[row].value), valueWidth));
    }
    if (!notes.empty()) {
        // The notes take the room the table leaves in the window, a few lines at the least; a
        // longer note scrolls.
        notes_ = new wxTextCtrl(label->GetParent(), XRCID("ID_RELEASE_NOTES"), wxString::FromUTF8(notes),
                                wxDefaultPosition, wxSize(-1, 3 * GetCharHeight() + 12),
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
        withoutCaret(*notes_);
        sizer->Insert(at + 2, notes_, 1, wxALL | wxEXPAND, 6);
    }
    // The heading right above the table, not in the middle of the room it leaves.
    if (wxSizerItem* heading = sizer->GetItem(label)) heading->SetProportion(0);
    setMessage(translate("What the update will take:"));
}

void DialogDownloadLatestVersion::hideSummary() {
    showSettingsButton(false);
    if (summary_ != nullptr) summary_->Hide();
    if (notes_ != nullptr) notes_->Hide();
    wxWindow* label = FindWindow(XRCID("ID_LABEL"));
    wxSizer* sizer = label != nullptr ? label->GetContainingSizer() : nullptr;
    if (wxSizerItem* message = sizer != nullptr ? sizer->GetItem(label) : nullptr) message->SetProportion(1);
    showPicture(true);
}

// onTick reads worker_.progress(), and worker_ is the first member to be destroyed, so the timer
// has to be silent before that.
DialogDownloadLatestVersion::~DialogDownloadLatestVersion() { timer_.Stop(); }

void DialogDownloadLatestVersion::onNext() {
    switch (stage_) {
        case Stage::planning:
            break;
        case Stage::summaryShown:
            hideSummary();
            setMessage(readyText());
            stage_ = Stage::readyShown;
            break;
        case Stage::readyShown:
            disableNext();
            showGauge();
            Layout();
            stage_ = Stage::downloading;
            startDownload();
            break;
        case Stage::downloading:
            break;
    }
}

void DialogDownloadLatestVersion::startDownload() {
    packages_.clear();
    totalBytes_ = 0;
    for (const discovery::UpdateInfo& info : list_) {
        for (std::size_t n = 1; n <= info.sources.size(); ++n) {
            const discovery::UpdateSource& source = info.sources[n - 1];
            packages_.push_back({discovery::packageFileName(info, source, static_cast<unsigned>(n)),
                                 source.size});
            totalBytes_ += source.size;
        }
    }
    setMessage(heading());
    const bool started = worker_.start(
        "threadDownloadLatestVersion", [this](Progress& progress) { return download(progress); },
        [this](const std::string& text) { onStatus(text); },
        [this](int result) { onDownloaded(result); });
    if (started) timer_.Start(1000);
}

// Worker thread. downloadAll retries each file until it is verified; it gives up on Cancel,
// when the dialog goes (what it fetched stays for the next run), or on a list that no retry
// can mend.
int DialogDownloadLatestVersion::download(Progress& progress) {
    discovery::DownloadSettings settings;
    settings.servers = servers_;
    discovery::PackageDownloader downloader(settings);
    discovery::DownloadResult result;
    // The first pass is unconditional, so result is set by downloadAll before it is tested. The
    // same downloader serves the retries.
    do {
        result = downloader.downloadAll(list_, workFolder_, progress, programIndex_, mapIndex_);
    } while (result != discovery::DownloadResult::ok && !progress.stopRequested() &&
             !discovery::isPermanentDownloadFailure(result));
    // The worker's job returns a plain int; onDownloaded casts it back to the enum.
    return static_cast<int>(result);
}

// Asked once, only while bytes are on their way: before that a stop loses nothing.
bool DialogDownloadLatestVersion::confirmCancel() {
    if (stage_ != Stage::downloading || !worker_.isRunning()) return true;
    const int answer = showMessageBox(
        &controller_,
        fmt::sprintf(translate("Stop the download? %s fetched so far are kept, and the next start goes on from "
                               "there."),
                     fetchedText()),
        controller_.titleText(), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION | wxCENTRE, this);
    return answer == wxYES;
}

std::string DialogDownloadLatestVersion::fetchedText() const { return sizeText(bytesDone()); }

void DialogDownloadLatestVersion::onDownloaded(int result) {
    timer_.Stop();
    if (cancelled()) {
        if (stage_ == Stage::downloading) {
            showMessageBox(&controller_,
                           fmt::sprintf(translate("The download was stopped. %s fetched so far are kept in the work "
                                                  "folder; the next start goes on from there."),
                                        fetchedText()),
                           controller_.titleText(), wxOK | wxICON_INFORMATION | wxCENTRE, this);
        }
        endCancelled();
        return;
    }
    const auto outcome = static_cast<discovery::DownloadResult>(result);
    if (discovery::isPermanentDownloadFailure(outcome)) {
        // The core's status says which package and why; Cancel stays as the way out.
        hideGauge();
        setMessage(status_ + "\n\n" + refusalAdvice());
        return;
    }
    if (outcome != discovery::DownloadResult::ok) return;  // stopped: the dialog is going
    // The retries may have read fresh addresses and digests into the list.
    controller_.state().updateList() = std::move(list_);
    if (stage_ == Stage::downloading && IsModal()) endStep(kEndGoOn);
}

// Notes the byte count along with the text, so that onTick can tell when the transfer has moved
// on. Once the timer has stopped the text is only stored, for onDownloaded to use; after a Cancel
// the message is left alone.
void DialogDownloadLatestVersion::onStatus(const std::string& text) {
    status_ = text;
    bytesAtStatus_ = bytesDone();
    if (timer_.IsRunning() && !cancelled()) showProgress();
}

std::uint64_t DialogDownloadLatestVersion::bytesDone() const { return bytesDone(worker_.progress().counts()); }

std::uint64_t DialogDownloadLatestVersion::bytesDone(const ProgressCounts& now) const {
    const std::uint64_t file = now.filesDone;
    if (file == 0 || file > packages_.size()) return 0;
    std::uint64_t done = 0;
    for (std::uint64_t before = 1; before < file; ++before) done += packages_[before - 1].size;
    // A file whose size is wrong never counts past it.
    const std::uint64_t size = packages_[file - 1].size;
    const std::uint64_t current = now.bytesDone;
    return done + (size > 0 ? std::min(current, size) : current);
}

// Every figure of one tick comes from one snapshot of the counts: the bytes, the rate sampled
// with them, the time left and the percent cannot disagree.
void DialogDownloadLatestVersion::showProgress() {
    const ProgressCounts now = worker_.progress().counts();
    showProgress(now, downloadFigures(bytesDone(now), totalBytes_, worker_.progress().bytesPerSecond()));
}

void DialogDownloadLatestVersion::showProgress(const ProgressCounts& now, const DownloadFigures& figures) {
    const std::uint64_t file = now.filesDone;
    std::string text = heading();
    if (file >= 1 && file <= packages_.size()) {
        text += "\n" + fmt::sprintf(translate("%s (file %d of %d)"), packages_[file - 1].name,
                                    static_cast<int>(file), static_cast<int>(now.filesTotal));
    }
    text += "\n" + downloadAmounts(figures.done, figures.total, figures.bytesPerSecond, figures.left);
    text += fmt::format("\n({}%)", figures.percent);
    if (!status_.empty()) text += "\n\n" + status_;
    setMessage(text);
    setGauge(figures.percent, kGaugeRange);
}

void DialogDownloadLatestVersion::onTick() {
    if (cancelled()) return;  // "Stopping" stays until the worker has ended
    const ProgressCounts now = worker_.progress().counts();
    const std::uint64_t done = bytesDone(now);
    worker_.progress().sampleRate(done);
    // A retry's reason is news until the transfer moves on.
    if (!status_.empty() && done != bytesAtStatus_) status_.clear();
    showProgress(now, downloadFigures(done, totalBytes_, worker_.progress().bytesPerSecond()));
}

DownloadFigures downloadFigures(std::uint64_t done, std::uint64_t total, double bytesPerSecond) {
    DownloadFigures figures{done, total, bytesPerSecond, std::nullopt, 0};
    if (total > 0) figures.percent = static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total);
    if (bytesPerSecond > 0) {
        const double rest = static_cast<double>(total > done ? total - done : 0);
        figures.left = std::chrono::seconds(static_cast<std::int64_t>(std::ceil(rest / bytesPerSecond)));
    }
    return figures;
}

}  // namespace vortel::gui
