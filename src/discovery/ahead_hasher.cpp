#include "discovery/ahead_hasher.h"

#include <system_error>

#include "discovery/hash_file.h"
#include "platform/debug_output.h"

namespace vortel::discovery {

AheadHasher::AheadHasher(std::vector<FileToHash> files)
    : files_(std::move(files)), stages_(files_.size(), Stage::waiting), digests_(files_.size()) {
    if (files_.size() < 2) return;  // nothing to share
    try {
        thread_ = std::jthread([this] { run(); });
    } catch (const std::system_error&) {
        platform::debugPrintf("no hashing thread; hashing in turn\n");
    }
}

AheadHasher::~AheadHasher() {
    stop_ = true;  // the thread ends after the file it is on; jthread joins
}

std::optional<PackageDigest> AheadHasher::digest(std::size_t index) {
    std::unique_lock lock(mutex_);
    while (stages_[index] != Stage::done) {
        std::optional<std::size_t> taken;
        if (stages_[index] == Stage::waiting) {
            stages_[index] = Stage::hashing;
            taken = index;
        } else {
            taken = claimNext();  // the thread is on this one: take one further on, not wait
        }
        if (!taken) {
            stored_.wait(lock, [&] { return stages_[index] == Stage::done; });
            break;
        }
        lock.unlock();
        std::optional<PackageDigest> digest = hash(*taken);
        lock.lock();
        store(*taken, digest);
    }
    return digests_[index];
}

std::optional<PackageDigest> AheadHasher::hash(std::size_t index) const {
    PackageDigest digest;
    if (!hashFile(files_[index].path, files_[index].algorithm, digest)) return std::nullopt;
    return digest;
}

std::optional<std::size_t> AheadHasher::claimNext() {
    while (next_ < files_.size() && stages_[next_] != Stage::waiting) ++next_;
    if (next_ == files_.size()) return std::nullopt;
    stages_[next_] = Stage::hashing;
    return next_++;
}

void AheadHasher::store(std::size_t index, std::optional<PackageDigest> digest) {
    digests_[index] = digest;
    stages_[index] = Stage::done;
    stored_.notify_all();
}

// One lasting thread: hashFile keeps its buffers per thread, and a new thread per file would
// take fresh memory from the system for each.
void AheadHasher::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        std::optional<std::size_t> taken = claimNext();
        if (!taken) return;
        lock.unlock();
        std::optional<PackageDigest> digest = hash(*taken);
        lock.lock();
        store(*taken, digest);
    }
}

}  // namespace vortel::discovery
