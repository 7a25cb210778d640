// Small pieces the benchmarks share: timing a command, the median, a scratch folder and the
// memory refresh that keeps these virtual machines from measuring the host.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace vortel::bench {

using Clock = std::chrono::steady_clock;

// While it lives, memory the kernel frees stays with this machine: some virtual machines hand every
// freed block back to the host at once ("free page reporting"), and a program that writes more
// fresh memory than the refresh below touched then pays for the host's work, not its own. An
// order above the largest block reports nothing; the old order comes back at the end. Does
// nothing where the setting does not exist or cannot be written (not root).
class HeldFreeMemory {
  public:
    HeldFreeMemory() {
        std::ifstream(kSetting) >> saved_;
        if (!saved_.empty() && !(std::ofstream(kSetting) << "11\n")) saved_.clear();
    }
    ~HeldFreeMemory() {
        if (!saved_.empty()) std::ofstream(kSetting) << saved_ << '\n';
    }
    HeldFreeMemory(const HeldFreeMemory&) = delete;
    HeldFreeMemory& operator=(const HeldFreeMemory&) = delete;
    bool held() const { return !saved_.empty(); }

  private:
    static constexpr const char* kSetting = "/sys/module/page_reporting/parameters/page_reporting_order";
    std::string saved_;
};

// Memory freed and left idle is handed back to the host, and the next writes into it run
// several times slower: touch about 2.5 GiB right before each timed run.
inline void refreshMemory() {
    constexpr std::size_t kBytes = 2560ull << 20;
    std::unique_ptr<char[]> block(new char[kBytes]);
    for (std::size_t at = 0; at < kBytes; at += 4096) block[at] = static_cast<char>(at);
    asm volatile("" : : "r"(block.get()) : "memory");
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Writes size bytes that do not compress (xorshift64) and flushes them, so that no write-back
// of the file runs during the timed runs.
inline bool writeBenchFile(const std::string& path, std::uint64_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<std::uint64_t> chunk((1 << 20) / sizeof(std::uint64_t));
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    bool ok = true;
    for (std::uint64_t written = 0; ok && written < size;) {
        for (std::uint64_t& word : chunk) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - written, 1 << 20));
        ok = ::write(fd, chunk.data(), n) == static_cast<ssize_t>(n);
        written += n;
    }
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    return ok;
}

// A path in the temp folder unique to this process.
inline std::string scratchPath(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name + "-" +
           std::to_string(::getpid());
}

// Runs argv to its end; seconds from start to exit, or -1 when it failed.
inline double timeCommand(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    Clock::time_point start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// A bench's scratch folder, removed with its content at the end.
class BenchFolder {
  public:
    explicit BenchFolder(std::string path) : path_(std::move(path)) {
        std::filesystem::create_directories(path_);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    ~BenchFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace vortel::bench
