// How far a running job is: bytes and files done and in all (64-bit, so a device above 4 GiB
// counts right) and the name of the step it is in.
//
// One job thread writes; any thread may read (the wizard's one-second timer). A front end that
// draws as the job goes (vortel-cli, which runs the jobs in place) overrides the change hooks,
// called on the writer's thread after each count is stored; they must return quickly. A null
// Progress* given to a job means nobody watches.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace vortel {

struct ProgressCounts {
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;  // 0 while not known
    std::uint64_t filesDone = 0;
    std::uint64_t filesTotal = 0;  // 0 for a job that does not count files
};

class Progress {
  public:
    Progress() = default;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    virtual ~Progress() = default;

    // A new step begins: its name is kept and the counts start from zero.
    void beginStep(const std::string& name);
    void setBytes(std::uint64_t done, std::uint64_t total);
    void setFiles(std::uint64_t done, std::uint64_t total);

    ProgressCounts counts() const;
    std::string stepName() const;

  protected:
    virtual void bytesChanged(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
    virtual void filesChanged(std::uint64_t /*done*/, std::uint64_t /*total*/) {}

  private:
    std::atomic<std::uint64_t> bytesDone_{0};
    std::atomic<std::uint64_t> bytesTotal_{0};
    std::atomic<std::uint64_t> filesDone_{0};
    std::atomic<std::uint64_t> filesTotal_{0};
    mutable std::mutex nameMutex_;
    std::string stepName_;
};

// Percent (0..100) of done in total; 0 while the total is not known.
int percentOf(std::uint64_t done, std::uint64_t total);

// Percent of a job over several files that counts each file an equal, whole share: the files
// before file (1-based) plus the share done of the current one's size. 0 before the first
// file; a file whose size is wrong never pushes past its share.
int percentAcrossFiles(std::uint64_t file, std::uint64_t files, std::uint64_t bytes, std::uint64_t size);

// "12 of 40 files, 310.5 of 1024.0 MB" (translated); the files part is left out for a job that
// does not count files, the MB part for one whose size is not known. Empty when neither is.
std::string progressAmounts(const ProgressCounts& counts);

}  // namespace vortel
