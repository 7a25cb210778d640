#include "cli/status_reporter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace vortel::cli {
namespace {

bool debugWanted() {
    const char* flag = std::getenv("VORTEL_DEBUG");
    return flag != nullptr && std::string_view(flag) == "1";
}

// "result=0": a job's bare result code, which the jobs show for debugging.
bool isResultCode(std::string_view text) {
    constexpr std::string_view kPrefix = "result=";
    if (!text.starts_with(kPrefix) || text.size() == kPrefix.size()) return false;
    text.remove_prefix(kPrefix.size());
    if (text.front() == '-') text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

StatusReporter::StatusReporter(ProgressDisplay& display, std::optional<int> timeoutSeconds)
    : display_(display), debug_(debugWanted()) {
    if (timeoutSeconds) {
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(*timeoutSeconds);
    }
}

void StatusReporter::setStatus(const std::string& text) {
    if (text == lastStatus_) return;
    if (!debug_ && isResultCode(text)) return;
    lastStatus_ = text;
    display_.line(text);
}

bool StatusReporter::stopRequested() {
    if (interrupt_ != nullptr && interrupt_->received()) return true;
    return deadline_ && std::chrono::steady_clock::now() >= *deadline_;
}

}  // namespace vortel::cli
