#include "cli/status_reporter.h"

#include <iostream>

namespace vortel::cli {

StatusReporter::StatusReporter(std::optional<int> timeoutSeconds) {
    if (timeoutSeconds) {
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(*timeoutSeconds);
    }
}

void StatusReporter::setStatus(const std::string& text) {
    if (text == lastStatus_) return;
    lastStatus_ = text;
    std::cerr << text << '\n';
    std::cerr.flush();
}

bool StatusReporter::stopRequested() {
    if (interrupt_ != nullptr && interrupt_->received()) return true;
    return deadline_ && std::chrono::steady_clock::now() >= *deadline_;
}

}  // namespace vortel::cli
