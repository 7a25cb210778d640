/*
 * Turns the downloader's file numbers, byte counts and result into what the user sees, both while
 * a download runs and after it gave up. The downloader counts files from 1 across the whole list,
 * while the list groups sources by package, so the code walks the packages to find the source
 * behind a number. The progress object keeps the latest file number and total, which each later
 * byte report needs to place itself in the whole.
 */
#include "cli/download_progress.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/translate.h"

namespace vortel::cli {

std::string downloadProblem(discovery::DownloadResult result) {
    using discovery::DownloadResult;
    // There is no default case, so a compiler that checks enum switches can point out a result
    // added later; the line after the switch covers values without a case.
    switch (result) {
        case DownloadResult::ok: return "it arrived whole";
        case DownloadResult::noMemory: return "there was not enough memory";
        case DownloadResult::badAddress: return "its address cannot be used";
        case DownloadResult::noAnswer: return "the server did not answer";
        case DownloadResult::cannotWrite: return "the file cannot be written";
        case DownloadResult::digestMismatch: return "what arrived does not match its digest";
        // runDownload answers Ctrl+C itself before it asks for a failure text, so there this
        // wording is not used for an interrupt.
        case DownloadResult::stopped: return "stopped at the time-out; the partial file is kept for the next run";
        case DownloadResult::tooLong: return "the server sent more than the package's size";
        case DownloadResult::noDigest: return "the update list gives no digest to check it by";
    }
    return "it failed";
}

std::string downloadFailure(const discovery::UpdateInfos& list, const discovery::PackageDownloader& downloader,
                            discovery::DownloadResult result) {
    std::uint32_t seen = 0;
    for (const discovery::UpdateInfo& info : list) {
        for (std::size_t n = 1; n <= info.sources.size(); ++n) {
            // seen grows for every source, skipped ones too. With packages of 2 and 3 sources and
            // current() at 4, the match is the second package with n = 2.
            if (++seen != downloader.current()) continue;
            const discovery::UpdateSource& source = info.sources[n - 1];
            return fmt::format("gave up downloading {} (file {} of {}) from {}: {}",
                               discovery::packageFileName(info, source, static_cast<unsigned>(n)), seen,
                               downloader.total(), source.uri, downloadProblem(result));
        }
    }
    // Reached when current() fits no source, for example 0: seen is already 1 at the first
    // comparison.
    return fmt::format("the download gave up: {}", downloadProblem(result));
}

DownloadProgress::DownloadProgress(const discovery::UpdateInfos& list, ProgressDisplay& display, StatusReporter& run)
    : RunProgress(run), list_(list), display_(display) {
    // finish() is the counterpart that ends this step; the destructor does not.
    display_.beginStep(translate("Downloading the packages"));
}

void DownloadProgress::filesChanged(std::uint64_t current, std::uint64_t total) {
    // Stored before anything is drawn, because bytesChanged computes the percentage from these
    // two.
    current_ = current;
    total_ = total;
    const std::string name = nameOf(current);
    if (display_.style() == ProgressStyle::lines) {
        display_.line(fmt::format("downloading {}/{} {}", current, total, name));
        return;
    }
    // Moves the bar to the start of the new file at once, rather than when its first bytes arrive.
    bytesChanged(0, 0);
    display_.label(fmt::format("{}/{} {}", current, total, name));
}

void DownloadProgress::bytesChanged(std::uint64_t done, std::uint64_t size) {
    // Until filesChanged has given a file number and a total there is nothing to take a share of.
    if (total_ == 0 || current_ == 0) return;
    // Every piece that arrives comes here; the display redraws only when the percent moves.
    display_.progress(percentAcrossFiles(current_, total_, done, size), 100);
}

void DownloadProgress::finish(bool succeeded) { display_.endStep(succeeded); }

std::string DownloadProgress::nameOf(std::uint64_t number) const {
    std::uint64_t seen = 0;
    for (const discovery::UpdateInfo& info : list_) {
        for (std::size_t n = 1; n <= info.sources.size(); ++n) {
            if (++seen == number) {
                return discovery::packageFileName(info, info.sources[n - 1], static_cast<unsigned>(n));
            }
        }
    }
    // A number of 0 or beyond the last source has no name.
    return {};
}

}  // namespace vortel::cli
