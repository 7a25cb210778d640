/*
 * Passes status texts to the display, dropping immediate repeats, and answers stop polls from the
 * watched interrupt or the deadline.
 */
#include "cli/status_reporter.h"

namespace vortel::cli {

StatusReporter::StatusReporter(ProgressDisplay& display, std::optional<int> timeoutSeconds)
    : display_(display) {
    if (timeoutSeconds) {
        // A steady clock, so that resetting the system time cannot shift the deadline.
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(*timeoutSeconds);
    }
}

void StatusReporter::setStatus(const std::string& text) {
    if (text == lastStatus_) return;
    lastStatus_ = text;
    display_.line(text);
}

bool StatusReporter::stopRequested() {
    if (interrupt_ != nullptr && interrupt_->received()) return true;
    return deadline_ && std::chrono::steady_clock::now() >= *deadline_;
}

}  // namespace vortel::cli
