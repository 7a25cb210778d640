#include "fileengine/progress.h"

#include <fmt/printf.h>

#include <algorithm>

#include "platform/translate.h"

namespace vortel {

void Progress::beginStep(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(nameMutex_);
        stepName_ = name;
    }
    setFiles(0, 0);
    setBytes(0, 0);
}

void Progress::setBytes(std::uint64_t done, std::uint64_t total) {
    bytesTotal_ = total;
    bytesDone_ = done;
    bytesChanged(done, total);
}

void Progress::setFiles(std::uint64_t done, std::uint64_t total) {
    filesTotal_ = total;
    filesDone_ = done;
    filesChanged(done, total);
}

ProgressCounts Progress::counts() const {
    ProgressCounts counts;
    counts.bytesDone = bytesDone_;
    counts.bytesTotal = bytesTotal_;
    counts.filesDone = filesDone_;
    counts.filesTotal = filesTotal_;
    return counts;
}

std::string Progress::stepName() const {
    std::lock_guard<std::mutex> lock(nameMutex_);
    return stepName_;
}

int percentOf(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 0;
    return static_cast<int>(std::min(done, total) * 100 / total);
}

int percentAcrossFiles(std::uint64_t file, std::uint64_t files, std::uint64_t bytes, std::uint64_t size) {
    if (files == 0 || file == 0) return 0;
    const std::uint64_t perFile = 100 / files;
    std::uint64_t percent = (file - 1) * 100 / files;
    if (size != 0) percent += static_cast<std::uint64_t>(static_cast<double>(std::min(bytes, size)) /
                                                         static_cast<double>(size) * static_cast<double>(perFile));
    return static_cast<int>(std::min<std::uint64_t>(percent, 100));
}

std::string progressAmounts(const ProgressCounts& counts) {
    constexpr double kMiB = 1024.0 * 1024.0;
    std::string text;
    if (counts.filesTotal > 0) {
        text = fmt::sprintf(translate("%d of %d files"), static_cast<long long>(counts.filesDone),
                            static_cast<long long>(counts.filesTotal));
    }
    if (counts.bytesTotal > 0) {
        if (!text.empty()) text += ", ";
        text += fmt::sprintf(translate("%.1f of %.1f MB"), static_cast<double>(counts.bytesDone) / kMiB,
                             static_cast<double>(counts.bytesTotal) / kMiB);
    }
    return text;
}

}  // namespace vortel
