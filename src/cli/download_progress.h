// Download progress on stderr: on a terminal a bar redrawn in place, elsewhere one line per
// file. Fed by downloadAll's callbacks on the thread that runs it.
#pragma once

#include <cstdint>
#include <string>

#include "discovery/update_info.h"

namespace vortel::cli {

// True when stderr is a terminal.
bool stderrIsTerminal();

class DownloadProgress {
  public:
    // list is the one being downloaded; it is read (for file names) while the object lives.
    DownloadProgress(const discovery::UpdateInfos& list, bool terminal);
    DownloadProgress(const DownloadProgress&) = delete;
    DownloadProgress& operator=(const DownloadProgress&) = delete;
    ~DownloadProgress();  // ends the bar's line

    // downloadAll's file and byte callbacks; context is the DownloadProgress.
    static void onFile(std::uint32_t current, std::uint32_t total, void* context);
    static void onBytes(std::uint32_t done, std::uint32_t total, void* context);

    // Every file is verified: the bar shows 100%.
    void complete();

  private:
    void file(std::uint32_t current, std::uint32_t total);
    void bytes(std::uint32_t done, std::uint32_t size);
    unsigned percent() const;
    void drawBar();
    std::string nameOf(std::uint32_t number) const;

    const discovery::UpdateInfos& list_;
    bool terminal_;
    std::uint32_t current_ = 0;
    std::uint32_t total_ = 0;
    std::uint32_t done_ = 0;
    std::uint32_t size_ = 0;
    std::string currentName_;
    bool complete_ = false;
    int shownPercent_ = -1;
    bool barDrawn_ = false;
};

}  // namespace vortel::cli
