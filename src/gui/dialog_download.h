// The download step. Its first page is what the update will take, as a table (the device, the
// versions on it beside the new ones with their sizes, the room on the computer and on the
// device, the backup, the time) with the release notes below; "Next" shows the one page that
// says the next "Next" starts the download; then it fetches every package of the update list
// into the work folder, each proven by its digest, with an animated status line and a gauge.
// Cancel while a download is under way asks first, and says afterwards what was kept. GUI
// thread only; the device is measured and the transfers run on the step's worker, on copies of
// the state and the list; the list goes back to the controller when they are done.
#pragma once

#include <wx/timer.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discovery/server_settings.h"
#include "discovery/update_info.h"
#include "fileengine/progress.h"
#include "gui/dialog_common.h"
#include "gui/job_worker.h"
#include "gui/update_summary.h"
#include "install/update_plan.h"

class wxTextCtrl;

namespace vortel::gui {

// The figures of one moment of a download, all from the same bytes and rate.
struct DownloadFigures {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    double bytesPerSecond = 0;
    std::optional<std::chrono::seconds> left;  // once there is a rate
    int percent = 0;                           // of all bytes, so that it agrees with the MB
};

DownloadFigures downloadFigures(std::uint64_t done, std::uint64_t total, double bytesPerSecond);

class DialogDownloadLatestVersion : public DialogCommon {
  public:
    explicit DialogDownloadLatestVersion(StepHost& controller);
    ~DialogDownloadLatestVersion() override;

  private:
    // Each "Next" moves one stage on; the download starts with the second.
    enum class Stage { planning, summaryShown, readyShown, downloading };

    void onNext() override;
    bool confirmCancel() override;
    void startPlanning();
    void onPlanned();
    // The table of the first page, where the picture is, and the release notes below it.
    void showSummary(const std::vector<SummaryRow>& rows, const std::string& notes);
    void hideSummary();
    void showSettingsButton(bool shown);
    // "80.0 MB": what the work folder holds of the packages now.
    std::string fetchedText() const;
    void startDownload();
    int download(Progress& progress);
    void onDownloaded(int result);
    void onStatus(const std::string& text);
    void onTick();
    // The status line: the dots, the file, MB done and total, speed, time left, and below them
    // why the last try failed while that is news.
    void showProgress();
    void showProgress(const ProgressCounts& now, const DownloadFigures& figures);
    // Bytes of the files before the current one plus the current one's.
    std::uint64_t bytesDone() const;
    std::uint64_t bytesDone(const ProgressCounts& now) const;

    // Name and size of each source in list order, taken before the worker owns the list.
    struct PackageFile {
        std::string name;
        std::uint64_t size = 0;
    };

    Stage stage_ = Stage::planning;
    discovery::WizardState state_;  // the planning worker's copy
    install::UpdatePlan plan_;      // written by the planning worker only while it runs
    DeviceVersions versions_;
    wxWindow* summary_ = nullptr;        // ID_SUMMARY: the table's panel
    wxTextCtrl* notes_ = nullptr;        // ID_RELEASE_NOTES
    discovery::UpdateInfos list_;  // the worker's while it runs
    std::int32_t programIndex_;
    std::int32_t mapIndex_;
    discovery::ServerSettings servers_;
    std::string workFolder_;
    std::vector<PackageFile> packages_;
    std::uint64_t totalBytes_ = 0;
    std::string status_;                // the core's last status text (a retry, a wait)
    std::uint64_t bytesAtStatus_ = 0;   // bytesDone when it came; it goes once bytes move on
    wxTimer timer_;
    JobWorker worker_;  // last: joined before the rest goes
};

// "12.3 of 45.0 MB, 1.2 MB/s, 0:27 left": the speed and time left only once there is a rate.
std::string downloadAmounts(std::uint64_t done, std::uint64_t total, double bytesPerSecond,
                            std::optional<std::chrono::seconds> left);


}  // namespace vortel::gui
