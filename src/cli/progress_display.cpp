/*
 * Draws a step's progress on stderr as one line that is rewritten in place. The step calls change
 * the stored name, label, outcome and percentage, and drawBar renders the whole line from them
 * each time. barDrawn_ records whether the cursor stands on an unfinished bar, which decides if
 * other text must clear it first.
 */
#include "cli/progress_display.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "fileengine/progress.h"

namespace vortel::cli {
namespace {

constexpr unsigned kBarWidth = 30;

void write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

ProgressStyle progressStyleFor(bool quiet) {
    if (quiet) return ProgressStyle::quiet;
    return ::isatty(STDERR_FILENO) == 1 ? ProgressStyle::bars : ProgressStyle::lines;
}

ProgressDisplay::~ProgressDisplay() {
    if (barDrawn_) write("\n");
}

void ProgressDisplay::beginStep(const std::string& name) {
    // A step left open is closed as failed, so its line is ended before the new bar is drawn.
    if (stepRunning_) endStep(false);
    stepRunning_ = true;
    name_ = name;
    label_.clear();
    outcome_.clear();
    percent_ = 0;
    if (style_ == ProgressStyle::bars) drawBar();
}

void ProgressDisplay::progress(std::uint64_t done, std::uint64_t total) {
    if (!stepRunning_ || total == 0) return;
    const auto percent = static_cast<unsigned>(percentOf(done, total));
    // Redraws only when the whole percentage changes, however often the caller reports.
    if (percent == percent_) return;
    percent_ = percent;
    if (style_ == ProgressStyle::bars) drawBar();
}

void ProgressDisplay::label(const std::string& text) {
    if (text == label_) return;
    label_ = text;
    if (stepRunning_ && style_ == ProgressStyle::bars) drawBar();
}

void ProgressDisplay::endStep(bool succeeded) {
    if (!stepRunning_) return;
    if (succeeded) {
        percent_ = 100;
    } else {
        outcome_ = "failed";
    }
    if (style_ == ProgressStyle::bars) {
        drawBar();
        write("\n");
        // The finished line now belongs to the scrollback, so neither clearBar nor the destructor
        // may touch it.
        barDrawn_ = false;
    }
    stepRunning_ = false;
}

void ProgressDisplay::line(const std::string& text) {
    if (style_ == ProgressStyle::quiet) return;
    clearBar();
    write(text + '\n');
    if (stepRunning_ && style_ == ProgressStyle::bars) drawBar();
}

void ProgressDisplay::drawBar() {
    // Rounds down: 50% fills 15 of 30 cells and 99% fills 29, so only 100% looks full. percent_
    // must stay within 100, or the unsigned subtraction below would wrap.
    const unsigned filled = percent_ * kBarWidth / 100;
    std::string text = fmt::format("\r[{}{}] {:3}%  {}", std::string(filled, '#'), std::string(kBarWidth - filled, '-'),
                                   percent_, name_);
    if (!label_.empty()) text += "  " + label_;
    if (!outcome_.empty()) text += "  " + outcome_;
    // "\x1b[K" clears what a longer text left on the line.
    write(text + "\x1b[K");
    barDrawn_ = true;
}

void ProgressDisplay::clearBar() {
    if (!barDrawn_) return;
    write("\r\x1b[K");
    barDrawn_ = false;
}

}  // namespace vortel::cli
