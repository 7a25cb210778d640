// Download progress for the progress display: on a terminal the download step's bar with the
// file in transfer, elsewhere one line per file. Fed by downloadAll on the thread that runs it.
#pragma once

#include <cstdint>
#include <string>

#include "cli/progress_display.h"
#include "discovery/download.h"
#include "discovery/update_info.h"
#include "cli/status_reporter.h"

namespace vortel::cli {

// Why a download ended with result, in words ("the server did not answer").
std::string downloadProblem(discovery::DownloadResult result);

// Why the downloader gave up with result, naming the file in transfer and its address.
std::string downloadFailure(const discovery::UpdateInfos& list, const discovery::PackageDownloader& downloader,
                            discovery::DownloadResult result);

class DownloadProgress : public RunProgress {
  public:
    // list is the one being downloaded; it is read (for file names) while the object lives.
    // The download step begins now, on display, which must outlive this object, as must run.
    DownloadProgress(const discovery::UpdateInfos& list, ProgressDisplay& display, StatusReporter& run);
    DownloadProgress(const DownloadProgress&) = delete;
    DownloadProgress& operator=(const DownloadProgress&) = delete;

    // The download step ended; succeeded: every file is verified.
    void finish(bool succeeded);

  protected:
    // downloadAll's file number and the bytes of the file in transfer.
    void filesChanged(std::uint64_t current, std::uint64_t total) override;
    void bytesChanged(std::uint64_t done, std::uint64_t size) override;

  private:
    std::string nameOf(std::uint64_t number) const;

    const discovery::UpdateInfos& list_;
    ProgressDisplay& display_;
    std::uint64_t current_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace vortel::cli
