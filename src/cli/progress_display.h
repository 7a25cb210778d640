// What vortel-cli shows on stderr while it works: the jobs' status texts, and on a terminal
// one line per step with a bar of its own. Main thread only (the jobs report from it too).
//
// On a terminal a step's bar is redrawn in place and cleared before any other text, so that a
// status line never runs into it; a finished step keeps its line. A bar line is cut to the
// terminal's width: one that wrapped could no longer be redrawn in place. Elsewhere (a pipe, a log
// file) only the status lines are written, without carriage returns. Quiet shows nothing.
#pragma once

#include <cstdint>
#include <string>

namespace vortel::cli {

enum class ProgressStyle {
    bars,   // a terminal
    lines,  // a file or a pipe
    quiet,  // --quiet
};

// Bars when stderr is a terminal, else lines; quiet when asked.
ProgressStyle progressStyleFor(bool quiet);

class ProgressDisplay {
  public:
    explicit ProgressDisplay(ProgressStyle style) : style_(style) {}
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;
    ~ProgressDisplay();  // ends a bar still drawn

    ProgressStyle style() const { return style_; }

    // A step starts: on a terminal its bar appears at 0%, named in the user's words.
    void beginStep(const std::string& name);
    // How far the running step is; total 0 means not known yet.
    void progress(std::uint64_t done, std::uint64_t total);
    // A short text after the step's name on its bar (the file in transfer, the amounts done).
    void label(const std::string& text);
    // The percent and the label at once, drawn once, so that no frame shows one without the other.
    void show(unsigned percent, const std::string& text);
    // The step ended: its bar shows 100% when it succeeded, and the line is left as it is.
    void endStep(bool succeeded);

    // A line of its own (a status text); on a terminal it goes above the running bar.
    void line(const std::string& text);

  private:
    void drawBar();
    void clearBar();

    ProgressStyle style_;
    bool stepRunning_ = false;
    bool barDrawn_ = false;
    std::string name_;
    std::string label_;
    std::string outcome_;
    unsigned percent_ = 0;
};

}  // namespace vortel::cli
