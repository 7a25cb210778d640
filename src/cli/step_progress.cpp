/*
 * Redraws the step's bar after either kind of count changes, from one whole snapshot rather than
 * the reported pair.
 */
#include "cli/step_progress.h"

#include "cli/human_text.h"

namespace vortel::cli {

void StepProgress::bytesChanged(std::uint64_t, std::uint64_t) { showCounts(); }

void StepProgress::filesChanged(std::uint64_t, std::uint64_t) { showCounts(); }

void StepProgress::showCounts() {
    const ProgressCounts now = counts();
    display_.show(stepPercent(now), amountsText(now));
}

}  // namespace vortel::cli
