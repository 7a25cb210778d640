#include "fileengine/progress.h"

#include <fmt/printf.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <thread>

#include "platform/translate.h"

namespace vortel {

void Progress::requestStop() {
    {
        std::lock_guard lock(waitMutex_);
        stop_ = true;
        if (stopSignal_.valid()) ::eventfd_write(stopSignal_.get(), 1);
    }
    wake_.notify_all();
}

void Progress::withdrawStop() {
    std::lock_guard lock(waitMutex_);
    stop_ = false;
    eventfd_t drained = 0;
    if (stopSignal_.valid()) ::eventfd_read(stopSignal_.get(), &drained);
}

int Progress::stopDescriptor() {
    std::lock_guard lock(waitMutex_);
    if (!stopSignal_.valid()) stopSignal_.reset(::eventfd(stop_ ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK));
    return stopSignal_.get();
}

std::chrono::milliseconds Progress::stopLookInterval(std::chrono::milliseconds longest) {
    const std::optional<std::chrono::milliseconds> poll = stopDuePollInterval();
    return poll ? std::min(*poll, longest) : longest;
}

void Progress::requestTryNow() {
    {
        std::lock_guard lock(waitMutex_);
        tryNow_ = true;
    }
    wake_.notify_all();
}

bool Progress::waitUnlessStopped(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    const std::optional<std::chrono::milliseconds> poll = stopDuePollInterval();
    std::unique_lock lock(waitMutex_);
    for (;;) {
        if (stop_ || stopDue()) return true;
        if (tryNow_) {
            tryNow_ = false;
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return false;
        const auto wakeAt = poll ? std::min(until, now + *poll) : until;
        wake_.wait_until(lock, wakeAt);
    }
}

bool Progress::waitForNextTry(std::chrono::milliseconds duration) {
    nextTryChanged(true);
    const bool stopped = waitUnlessStopped(duration);
    nextTryChanged(false);
    return stopped;
}

void Progress::beginStep(const std::string& name, GaugeShare gauge) {
    {
        // Released before the change calls below, so a handler may call stepName() without waiting
        // on a mutex its own thread holds.
        std::lock_guard<std::mutex> lock(textMutex_);
        stepName_ = name;
    }
    // Counts and gauge change in one publish, so a reader never sees the new step's share with the
    // old step's bytes.
    written_ = {{}, gauge};
    publish();
    filesChanged(0, 0);
    bytesChanged(0, 0);
}

void Progress::setBytes(std::uint64_t done, std::uint64_t total) {
    written_.counts.bytesDone = done;
    written_.counts.bytesTotal = total;
    publish();
    bytesChanged(done, total);
}

void Progress::setFiles(std::uint64_t done, std::uint64_t total) {
    written_.counts.filesDone = done;
    written_.counts.filesTotal = total;
    publish();
    filesChanged(done, total);
}

void Progress::beginFile(std::uint64_t number, std::uint64_t files) {
    // The bytes go back to zero together with the new file number, so the last file's bytes are
    // not shown against this one. Only filesChanged is called for it.
    written_.counts = {0, 0, number, files};
    publish();
    filesChanged(number, files);
}

// A sequence lock for a single writer: the number is odd while values are being stored and even
// once they are complete, for example 4, 5, 6. It is raised by a separate load and store, so two
// threads publishing at once would break it.
void Progress::publish() {
    const std::uint64_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    // Keeps the value stores from being seen ahead of the odd number, so a reader that meets a new
    // value also finds the number changed.
    std::atomic_thread_fence(std::memory_order_release);
    bytesDone_.store(written_.counts.bytesDone, std::memory_order_relaxed);
    bytesTotal_.store(written_.counts.bytesTotal, std::memory_order_relaxed);
    filesDone_.store(written_.counts.filesDone, std::memory_order_relaxed);
    filesTotal_.store(written_.counts.filesTotal, std::memory_order_relaxed);
    gaugeStart_.store(written_.gauge.start, std::memory_order_relaxed);
    gaugeShare_.store(written_.gauge.share, std::memory_order_relaxed);
    // Release order makes the values visible to a reader that loads this even number with acquire.
    sequence_.store(sequence + 2, std::memory_order_release);
}

Progress::Snapshot Progress::snapshot() const {
    for (;;) {
        const std::uint64_t before = sequence_.load(std::memory_order_acquire);
        Snapshot now;
        now.counts.bytesDone = bytesDone_.load(std::memory_order_relaxed);
        now.counts.bytesTotal = bytesTotal_.load(std::memory_order_relaxed);
        now.counts.filesDone = filesDone_.load(std::memory_order_relaxed);
        now.counts.filesTotal = filesTotal_.load(std::memory_order_relaxed);
        now.gauge.start = gaugeStart_.load(std::memory_order_relaxed);
        now.gauge.share = gaugeShare_.load(std::memory_order_relaxed);
        // Holds the second look at the number behind the value loads; without it the check could
        // pass on a mix of old and new values.
        std::atomic_thread_fence(std::memory_order_acquire);
        // Odd means a write was under way, changed means one began meanwhile. Either way the set
        // may be mixed and is read again.
        if ((before & 1) == 0 && sequence_.load(std::memory_order_relaxed) == before) return now;
        std::this_thread::yield();
    }
}

ProgressCounts Progress::counts() const { return snapshot().counts; }

std::string Progress::stepName() const {
    std::lock_guard<std::mutex> lock(textMutex_);
    return stepName_;
}

// A total of zero gives the start of the share and avoids the division. With start 40, share 20
// and 1 of 4 bytes done the result is 40 + 5 = 45.
int Progress::gaugePercent() const {
    const Snapshot now = snapshot();
    int value = now.gauge.start;
    if (now.counts.bytesTotal != 0) {
        value += static_cast<int>(static_cast<double>(now.counts.bytesDone) /
                                  static_cast<double>(now.counts.bytesTotal) * now.gauge.share);
    }
    return value;
}

void Progress::setStatus(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(textMutex_);
        status_ = text;
    }
    statusChanged(text);
}

std::string Progress::status() const {
    std::lock_guard<std::mutex> lock(textMutex_);
    return status_;
}

void Progress::sampleRate(std::uint64_t runBytesDone) {
    std::lock_guard<std::mutex> lock(rateMutex_);
    rate_.sample(TransferRate::Clock::now(), runBytesDone);
}

double Progress::bytesPerSecond() const {
    std::lock_guard<std::mutex> lock(rateMutex_);
    return rate_.bytesPerSecond();
}

std::optional<std::chrono::seconds> Progress::timeLeft(std::uint64_t runBytesTotal) const {
    std::lock_guard<std::mutex> lock(rateMutex_);
    return rate_.timeLeft(runBytesTotal);
}

GaugeSteps::GaugeSteps(std::initializer_list<Part> parts) : parts_(parts) {}

// Call it before a step's work: until the first call in a part, current() gives a share of zero.
// After the last part it changes nothing.
void GaugeSteps::nextStep() {
    if (part_ < parts_.size()) ++stepsBegun_;
}

// Adds the part's whole weight, so the gauge reaches the part's end even if fewer steps were begun
// than it names.
void GaugeSteps::endPart() {
    if (part_ >= parts_.size()) return;
    partStart_ += parts_[part_].weight;
    ++part_;
    stepsBegun_ = 0;
}

GaugeShare GaugeSteps::current() const {
    if (part_ >= parts_.size() || stepsBegun_ == 0) return {partStart_, 0};
    const Part& part = parts_[part_];
    // With partStart_ 10, weight 60 and 3 steps, the second step starts at 10 + 1 * 60 / 3 = 30
    // and has a share of 20.
    return {partStart_ + (stepsBegun_ - 1) * part.weight / part.steps, part.weight / part.steps};
}

// Capping done at total keeps the result within 100, and the division rounds down: 1 of 3 gives
// 33.
int percentOf(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 0;
    return static_cast<int>(std::min(done, total) * 100 / total);
}

// Files count from 1, and 0 means none has begun. File 2 of 4 with half its bytes done gives 25 +
// 12 = 37. Above 100 files perFile is 0, so only the file number moves the result.
int percentAcrossFiles(std::uint64_t file, std::uint64_t files, std::uint64_t bytes, std::uint64_t size) {
    if (files == 0 || file == 0) return 0;
    const std::uint64_t perFile = 100 / files;
    std::uint64_t percent = (file - 1) * 100 / files;
    if (size != 0) percent += static_cast<std::uint64_t>(static_cast<double>(std::min(bytes, size)) /
                                                         static_cast<double>(size) * static_cast<double>(perFile));
    return static_cast<int>(std::min<std::uint64_t>(percent, 100));
}

// An amount whose total is zero is left out, and the comma with it; with both zero the text is
// empty. Untranslated, 3 of 10 files with 1572864 of 3145728 bytes reads "3 of 10 files, 1.5 of
// 3.0 MB".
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
