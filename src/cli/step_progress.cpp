/*
 * Moves the step's bar by the byte counts and rebuilds its label when bytes or files change.
 */
#include "cli/step_progress.h"

namespace vortel::cli {

void StepProgress::bytesChanged(std::uint64_t done, std::uint64_t total) {
    display_.progress(done, total);
    showAmounts();
}

// The parameters go unused: showAmounts takes its amounts from counts().
void StepProgress::filesChanged(std::uint64_t, std::uint64_t) { showAmounts(); }

void StepProgress::showAmounts() {
    const std::string amounts = progressAmounts(counts());
    const std::string name = stepName();
    display_.label(amounts.empty() ? name : name + "  " + amounts);
}

}  // namespace vortel::cli
