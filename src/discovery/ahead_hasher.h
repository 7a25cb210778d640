// Digests of a list of files, shared out between the caller and a thread of its own, so that
// a run of large files is hashed on two processors.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "discovery/digest.h"

namespace vortel::discovery {

struct FileToHash {
    std::string path;  // as hashFile takes it
    DigestAlgorithm algorithm = DigestAlgorithm::sha1;
};

// The thread hashes the files in list order while the caller works through the same list.
// A file that the thread has not begun when the caller asks for it is hashed by the caller,
// and while the thread is on the one asked for, the caller hashes one further on: neither
// waits on the other while work is left. Without a thread (none could be started) the caller
// hashes everything itself. Destroying it stops the thread after the file it is on.
class AheadHasher {
  public:
    explicit AheadHasher(std::vector<FileToHash> files);
    ~AheadHasher();
    AheadHasher(const AheadHasher&) = delete;
    AheadHasher& operator=(const AheadHasher&) = delete;

    const FileToHash& file(std::size_t index) const { return files_[index]; }

    // The digest of files[index]; nullopt when that file could not be read.
    std::optional<PackageDigest> digest(std::size_t index);

  private:
    enum class Stage { waiting, hashing, done };

    std::optional<PackageDigest> hash(std::size_t index) const;
    // With the lock held: the next waiting file, marked as being hashed.
    std::optional<std::size_t> claimNext();
    // With the lock held.
    void store(std::size_t index, std::optional<PackageDigest> digest);
    void run();

    std::vector<FileToHash> files_;
    std::vector<Stage> stages_;
    std::vector<std::optional<PackageDigest>> digests_;
    std::size_t next_ = 0;  // where the thread looks for a waiting file
    std::atomic<bool> stop_ = false;
    std::mutex mutex_;
    std::condition_variable stored_;
    std::jthread thread_;  // last: started once everything it uses exists
};

}  // namespace vortel::discovery
