// Small pieces the benchmarks share: timing a command, measuring its peak memory, the median,
// a scratch folder, generated file contents and the memory refresh that keeps these virtual
// machines from measuring the host.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace vortel::bench {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint64_t kMiB = 1 << 20;

// While it lives, memory the kernel frees stays with this machine: some virtual machines hand every
// freed block back to the host at once ("free page reporting"), and a program that writes more
// fresh memory than the refresh below touched then pays for the host's work, not its own. An
// order above the largest block reports nothing; the old order comes back at the end. Does
// nothing where the setting does not exist or cannot be written (not root). It changes the host's
// kernel, so a benchmark makes one only when asked to on its command line.
class HeldFreeMemory {
  public:
    static constexpr const char* kSetting = "/sys/module/page_reporting/parameters/page_reporting_order";
    static constexpr const char* kHeldOrder = "11";

    HeldFreeMemory() {
        std::ifstream(kSetting) >> saved_;
        if (!saved_.empty() && !(std::ofstream(kSetting) << kHeldOrder << '\n')) saved_.clear();
    }
    ~HeldFreeMemory() {
        if (!saved_.empty()) std::ofstream(kSetting) << saved_ << '\n';
    }
    HeldFreeMemory(const HeldFreeMemory&) = delete;
    HeldFreeMemory& operator=(const HeldFreeMemory&) = delete;
    bool held() const { return !saved_.empty(); }
    const std::string& savedOrder() const { return saved_; }

  private:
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

// Removes the last output and syncs, so that no write-back of it runs during the next run.
inline void clearOutput(const std::string& folder) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    ::sync();
}

// xorshift64 bytes from a seed and an offset: cheap, different in every file and place.
inline void fillBytes(std::uint64_t seed, std::uint64_t offset, char* out, std::size_t count) {
    for (std::size_t at = 0; at < count; at += 8) {
        std::uint64_t state = (seed << 40) ^ ((offset + at) / 8 + 0x9e3779b97f4a7c15u);
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::size_t n = std::min<std::size_t>(8, count - at);
        for (std::size_t i = 0; i < n; ++i) out[at + i] = static_cast<char>(state >> (8 * i));
    }
}

// Bytes that compress about as map data does, from a seed and an offset: 64-byte records, each
// a tile number, coordinates that change a little from one record to the next and a street name
// from a short list (32 bytes an archiver shrinks well), then 32 bytes of fillBytes (that it
// cannot shrink at all).
inline void fillMapBytes(std::uint64_t seed, std::uint64_t offset, char* out, std::size_t count) {
    static constexpr char kNames[8][13] = {"Main Street ", "Ring Road   ", "Harbour Lane",
                                           "Station Sq. ", "Mill Road   ", "Church St.  ",
                                           "Bridge End  ", "Market Place"};
    constexpr std::size_t kRecord = 64;
    char record[kRecord];
    for (std::size_t at = 0; at < count;) {
        const std::uint64_t index = (offset + at) / kRecord;
        const std::uint32_t fields[5] = {static_cast<std::uint32_t>(seed),
                                         static_cast<std::uint32_t>(index >> 8),
                                         static_cast<std::uint32_t>(48'000'000 + index * 7),
                                         static_cast<std::uint32_t>(11'000'000 + index % 4096 * 13),
                                         static_cast<std::uint32_t>(index % 5)};
        std::memcpy(record, fields, sizeof fields);
        std::memcpy(record + sizeof fields, kNames[(index * 2654435761u >> 9) % 8], 12);
        fillBytes(seed, index * 32, record + 32, 32);
        const std::size_t within = static_cast<std::size_t>((offset + at) % kRecord);
        const std::size_t n = std::min(kRecord - within, count - at);
        std::memcpy(out + at, record + within, n);
        at += n;
    }
}

// An archive member of size bytes made by fillBytes from seed. Member is the archive writer's
// RarMember; a parameter so that benches built without the test support can include this file.
template <class Member>
Member generatedMember(std::string name, std::uint64_t size, std::uint64_t seed) {
    Member member;
    member.name = std::move(name);
    member.size = size;
    member.fill = [seed](std::uint64_t offset, char* out, std::size_t count) {
        fillBytes(seed, offset, out, count);
    };
    return member;
}

// A command run to its end with its standard output read into output.
struct CapturedRun {
    bool started = false;
    bool succeeded = false;  // started and exited with status 0
    double seconds = 0;      // from start to exit
    std::string output;
};

// Runs args (the program looked up in PATH) with its standard output on a pipe.
inline CapturedRun runCapturingOutput(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);

    CapturedRun run;
    Clock::time_point start = Clock::now();
    pid_t pid = 0;
    run.started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    char buffer[256];
    for (ssize_t n; run.started && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    if (run.started) ::waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(pipeFds[0]);
    run.succeeded = run.started && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The first argument that makes a bench its own measuring process (runMeasured).
inline constexpr const char* kMeasureFlag = "--measure";

// Whether the measured command keeps the bench's standard output and error.
enum class CommandOutput { kept, discarded };

// The measuring process: runs argv as its own child and prints "<peak KiB> <exit status>". A
// child started straight from the bench would inherit the bench's peak (the kernel keeps a
// process's peak across exec, and the bench touches gigabytes); one forked from this small
// process starts from its few pages.
inline int runMeasured(char** argv, CommandOutput output) {
    pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        if (output == CommandOutput::discarded) {
            int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
        }
        ::execvp(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) return 1;
    std::printf("%ld %d\n", usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    return 0;
}

// A command run through the measuring process.
struct MeasuredRun {
    bool ok = false;  // the command exited with status 0
    double seconds = 0;
    long maxRssKiB = 0;
};

// Runs args through the measuring process (self kMeasureFlag args...); the time covers start
// to exit.
inline MeasuredRun timeMeasured(const std::string& self, const std::vector<std::string>& args) {
    std::vector<std::string> all = {self, kMeasureFlag};
    all.insert(all.end(), args.begin(), args.end());
    CapturedRun run = runCapturingOutput(std::move(all));
    MeasuredRun measured;
    measured.seconds = run.seconds;
    int status = -1;
    if (!run.started ||
        std::sscanf(run.output.c_str(), "%ld %d", &measured.maxRssKiB, &status) != 2) {
        return {};
    }
    measured.ok = status == 0;
    return measured;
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
