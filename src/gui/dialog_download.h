// The download step: shows the device's versions beside the latest ones, asks twice, then
// fetches every package of the update list into the work folder, each proven by its digest,
// with an animated status line and a gauge. GUI thread only; the transfers run on the step's
// worker, on a copy of the list that goes back to the controller when they are done.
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

namespace vortel::gui {

class DialogDownloadLatestVersion : public DialogCommon {
  public:
    explicit DialogDownloadLatestVersion(StepHost& controller);
    ~DialogDownloadLatestVersion() override;

  private:
    // Each "Next" moves one stage on; the download starts with the second.
    enum class Stage { showingVersions, readyShown, downloading };

    void onNext() override;
    void startDownload();
    int download(Progress& progress);
    void onDownloaded(int result);
    void onStatus(const std::string& text);
    void onTick();
    // The status line: the dots, the file, MB done and total, speed, time left, and below them
    // why the last try failed while that is news.
    void showProgress();
    // Bytes of the files before the current one plus the current one's.
    std::uint64_t bytesDone() const;

    // Name and size of each source in list order, taken before the worker owns the list.
    struct PackageFile {
        std::string name;
        std::uint64_t size = 0;
    };

    Stage stage_ = Stage::showingVersions;
    discovery::UpdateInfos list_;  // the worker's while it runs
    std::int32_t programIndex_;
    std::int32_t mapIndex_;
    discovery::ServerSettings servers_;
    std::string workFolder_;
    int dots_ = 1;         // the status line's dots: 1, 2, 1, 2 ...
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

// The message of the first stage: the map and program versions, current and latest.
std::string versionTable(const std::string& currentMap, const std::string& latestMap,
                         const std::string& currentProgram, const std::string& latestProgram);

}  // namespace vortel::gui
