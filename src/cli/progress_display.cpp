#include "cli/progress_display.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/terminal_text.h"
#include "fileengine/progress.h"
#include "platform/translate.h"

namespace vortel::cli {
namespace {

constexpr std::size_t kBarWidth = 30;
constexpr std::size_t kLeastBarWidth = 10;
// What a line leaves the step's name and amounts besides the bar: on 80 columns a short bar.
constexpr std::size_t kRoomForText = 70;

// One width for every bar of a run on this terminal, so that bars do not change size as texts do.
std::size_t barWidthFor(std::size_t room) {
    return std::clamp(room > kRoomForText ? room - kRoomForText : 0, kLeastBarWidth, kBarWidth);
}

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

void ProgressDisplay::show(unsigned percent, const std::string& text) {
    if (!stepRunning_) return;
    percent = std::min(percent, 100u);
    if (percent == percent_ && text == label_) return;
    percent_ = percent;
    label_ = text;
    if (style_ == ProgressStyle::bars) drawBar();
}

void ProgressDisplay::endStep(bool succeeded) {
    if (!stepRunning_) return;
    if (succeeded) {
        percent_ = 100;
    } else {
        outcome_ = translate("failed");
    }
    if (style_ == ProgressStyle::bars) {
        drawBar();
        write("\n");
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
    std::string text = name_;
    if (!label_.empty()) text += "  " + label_;
    if (!outcome_.empty()) text += "  " + outcome_;
    // The last column stays free: a terminal that wraps on reaching it would start a new line,
    // and the bar could no longer be redrawn in place.
    const std::size_t columns = terminalColumns();
    const std::size_t room = columns > 1 ? columns - 1 : columns;
    const std::size_t width = barWidthFor(room);
    const std::size_t filled = percent_ * width / 100;
    const std::string line =
        fmt::format("[{}{}] {:3}%  {}", std::string(filled, '#'), std::string(width - filled, '-'), percent_, text);
    // "\x1b[K" clears what a longer text left on the line.
    write("\r" + cutToWidth(line, room) + "\x1b[K");
    barDrawn_ = true;
}

void ProgressDisplay::clearBar() {
    if (!barDrawn_) return;
    write("\r\x1b[K");
    barDrawn_ = false;
}

}  // namespace vortel::cli
