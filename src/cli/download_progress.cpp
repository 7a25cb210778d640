#include "cli/download_progress.h"

#include <fmt/format.h>

#include <algorithm>

namespace vortel::cli {

DownloadProgress::DownloadProgress(const discovery::UpdateInfos& list, ProgressDisplay& display)
    : list_(list), display_(display) {
    display_.beginStep("download");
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
    const std::string name = nameOf(current);
    if (display_.style() == ProgressStyle::lines) {
        display_.line(fmt::format("downloading {}/{} {}", current, total, name));
        return;
    }
    bytes(0, 0);
    display_.label(fmt::format("{}/{} {}", current, total, name));
}

// Each file is worth an equal share; a source whose size is wrong never pushes past its share.
void DownloadProgress::bytes(std::uint32_t done, std::uint32_t size) {
    if (total_ == 0 || current_ == 0) return;
    std::uint64_t share = 0;
    if (size > 1) share = std::min<std::uint64_t>(done, size) * 1000 / size;
    display_.progress(std::uint64_t{current_ - 1} * 1000 + share, std::uint64_t{total_} * 1000);
}

void DownloadProgress::finish(bool succeeded) { display_.endStep(succeeded); }

std::string DownloadProgress::nameOf(std::uint32_t number) const {
    std::uint32_t seen = 0;
    for (const discovery::UpdateInfo& info : list_) {
        for (std::size_t n = 1; n <= info.sources.size(); ++n) {
            if (++seen == number) {
                return discovery::packageFileName(info, info.sources[n - 1], static_cast<unsigned>(n));
            }
        }
    }
    return {};
}

}  // namespace vortel::cli
