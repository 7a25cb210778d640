#include "discovery/hash_file.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/file_system.h"
#include "platform/paths.h"

namespace vortel::discovery {
namespace {

constexpr std::size_t kPieceSize = 1 << 20;
constexpr std::size_t kPieceCount = 4;

using Buffer = std::unique_ptr<unsigned char[]>;

// The pieces stay with the thread that hashes: a check of thousands of files would otherwise
// take fresh memory from the system for each file, and touching new pages costs more here than
// hashing them.
class PieceBuffers {
public:
    unsigned char* piece(std::size_t i) {
        if (!buffers_[i]) buffers_[i] = Buffer(new (std::nothrow) unsigned char[kPieceSize]);
        return buffers_[i].get();
    }

private:
    Buffer buffers_[kPieceCount];
};

PieceBuffers& threadBuffers() {
    thread_local PieceBuffers buffers;
    return buffers;
}

// One thread reads and hashes in turn: enough for files of a piece or two.
bool hashSequentially(platform::File& file, DigestComputation& computation) {
    unsigned char* buffer = threadBuffers().piece(0);
    if (buffer == nullptr) return false;
    for (;;) {
        std::int64_t n = file.read(buffer, kPieceSize);
        if (n < 0) return false;
        if (n == 0) return true;
        if (!computation.feed(buffer, static_cast<std::size_t>(n))) return false;
    }
}

// A ring of pieces handed from one reader thread to one hashing thread, so that the copy out
// of the page cache (or the wait on a slow device) overlaps the digest work: the digest runs
// at nearly its in-cache speed instead of that speed less the read time.
class PieceRing {
  public:
    bool allocate() {
        for (std::size_t i = 0; i < kPieceCount; ++i) {
            buffers_[i] = threadBuffers().piece(i);
            if (buffers_[i] == nullptr) return false;
        }
        return true;
    }

    // Reader side: the next free piece, or nullptr once the hashing side has stopped.
    unsigned char* waitFree() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || filled_ - hashed_ < kPieceCount; });
        return stopped_ ? nullptr : buffers_[filled_ % kPieceCount];
    }

    // Reader side: hands over the piece from waitFree with the read's result (0 end, -1 error).
    void publish(std::int64_t length) {
        std::lock_guard lock(mutex_);
        lengths_[filled_ % kPieceCount] = length;
        ++filled_;
        changed_.notify_all();
    }

    // Hashing side: the next piece in file order and its length.
    const unsigned char* waitFilled(std::int64_t& length) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return filled_ > hashed_; });
        length = lengths_[hashed_ % kPieceCount];
        return buffers_[hashed_ % kPieceCount];
    }

    // Hashing side: gives the piece from waitFilled back to the reader.
    void release() {
        std::lock_guard lock(mutex_);
        ++hashed_;
        changed_.notify_all();
    }

    // Hashing side: no more pieces wanted; the reader ends at its next waitFree.
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

  private:
    unsigned char* buffers_[kPieceCount] = {};  // the hashing thread's own pieces
    std::int64_t lengths_[kPieceCount] = {};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t filled_ = 0;
    std::size_t hashed_ = 0;
    bool stopped_ = false;
};

void readPieces(platform::File& file, PieceRing& ring) {
    while (unsigned char* piece = ring.waitFree()) {
        std::int64_t n = file.read(piece, kPieceSize);
        ring.publish(n);
        if (n <= 0) return;
    }
}

bool hashPieces(PieceRing& ring, DigestComputation& computation) {
    for (;;) {
        std::int64_t length = 0;
        const unsigned char* piece = ring.waitFilled(length);
        if (length <= 0) return length == 0;
        bool fed = computation.feed(piece, static_cast<std::size_t>(length));
        ring.release();
        if (!fed) return false;
    }
}

// Reads on a second thread while this one hashes. Nullopt when that thread or its buffers
// cannot be had, and nothing has been read yet.
std::optional<bool> hashPipelined(platform::File& file, DigestComputation& computation) {
    PieceRing ring;
    if (!ring.allocate()) return std::nullopt;
    std::jthread reader;
    try {
        reader = std::jthread([&] { readPieces(file, ring); });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    bool ok = hashPieces(ring, computation);
    ring.stop();
    reader.join();
    return ok;
}

}  // namespace

bool hashFile(const std::string& path, DigestAlgorithm algorithm, PackageDigest& out) {
    // The file may lie on a device: a link there could name any file of the computer, whose
    // digest would then be sent to a server, and a FIFO would hang the open.
    platform::File file;
    if (!platform::openRegularFile(path, file)) return false;

    DigestComputation computation;
    if (!computation.start(algorithm)) return false;
    std::optional<std::uint64_t> size = file.size();
    std::optional<bool> hashed;
    if (size && *size > 2 * kPieceSize) hashed = hashPipelined(file, computation);
    if (!hashed) hashed = hashSequentially(file, computation);
    return *hashed && computation.finish(out);
}

}  // namespace vortel::discovery
