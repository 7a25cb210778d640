#include "cli/download_progress.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace vortel::cli {
namespace {

constexpr unsigned kBarWidth = 30;

}  // namespace

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

DownloadProgress::DownloadProgress(const discovery::UpdateInfos& list, bool terminal)
    : list_(list), terminal_(terminal) {}

DownloadProgress::~DownloadProgress() {
    if (barDrawn_) std::cerr << '\n' << std::flush;
}

void DownloadProgress::onFile(std::uint32_t current, std::uint32_t total, void* context) {
    static_cast<DownloadProgress*>(context)->file(current, total);
}

void DownloadProgress::onBytes(std::uint32_t done, std::uint32_t total, void* context) {
    static_cast<DownloadProgress*>(context)->bytes(done, total);
}

void DownloadProgress::file(std::uint32_t current, std::uint32_t total) {
    current_ = current;
    total_ = total;
    done_ = 0;
    size_ = 0;
    currentName_ = nameOf(current);
    if (terminal_) {
        drawBar();
        return;
    }
    std::cerr << fmt::format("downloading {}/{} {}\n", current, total, currentName_) << std::flush;
}

void DownloadProgress::bytes(std::uint32_t done, std::uint32_t size) {
    done_ = done;
    size_ = size;
    if (terminal_ && static_cast<int>(percent()) != shownPercent_) drawBar();
}

void DownloadProgress::complete() {
    complete_ = true;
    if (terminal_) drawBar();
}

// Each file is worth an equal share; a source whose size is wrong never pushes past its share.
unsigned DownloadProgress::percent() const {
    if (complete_) return 100;
    if (total_ == 0 || current_ == 0) return 0;
    std::uint64_t share = 0;
    if (size_ > 1) share = std::min<std::uint64_t>(done_, size_) * 100 / size_;
    std::uint64_t whole = (std::uint64_t{current_ - 1} * 100 + share) / total_;
    return static_cast<unsigned>(std::min<std::uint64_t>(whole, 100));
}

void DownloadProgress::drawBar() {
    unsigned value = percent();
    unsigned filled = value * kBarWidth / 100;
    std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '-');
    // "\x1b[K" clears what a longer file name left on the line.
    std::cerr << fmt::format("\r[{}] {:3}%  {}/{} {}\x1b[K", bar, value, current_, total_,
                             currentName_)
              << std::flush;
    shownPercent_ = static_cast<int>(value);
    barDrawn_ = true;
}

std::string DownloadProgress::nameOf(std::uint32_t number) const {
    std::uint32_t seen = 0;
    for (const discovery::UpdateInfo& info : list_) {
        for (std::size_t n = 1; n <= info.sources.size(); ++n) {
            if (++seen == number) {
                return discovery::packageFileName(info, info.sources[n - 1],
                                                  static_cast<unsigned>(n));
            }
        }
    }
    return {};
}

}  // namespace vortel::cli
