// hash_bench: throughput of hashFile against sha1sum and md5sum on one large file.
//
//   hash_bench [SIZE_MIB [RUNS]]      (defaults: 1024 MiB, 5 runs)
//
// Writes a file of SIZE_MIB in the temp folder (removed at the end), reads it once so that it
// sits in the page cache, then times, interleaved, ours and the standard tool for SHA-1 and
// MD5 and prints the medians as MB/s and as ratios. Before each timed run it touches about
// 2.5 GiB of fresh memory and frees it: on these virtual machines memory left idle is handed
// back to the host, and the first writes into it afterwards run several times slower.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "discovery/hash_file.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace {

using namespace vortel::bench;
using vortel::discovery::DigestAlgorithm;

// The bench file, removed when the bench ends.
class BenchFile {
  public:
    explicit BenchFile(std::string path) : path_(std::move(path)) {}
    BenchFile(const BenchFile&) = delete;
    BenchFile& operator=(const BenchFile&) = delete;
    ~BenchFile() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

struct Timed {
    double seconds = 0;
    std::string hex;
};

Timed timeOurs(const std::string& path, DigestAlgorithm algorithm) {
    vortel::discovery::PackageDigest digest;
    Clock::time_point start = Clock::now();
    bool ok = vortel::discovery::hashFile(path, algorithm, digest);
    Timed t{std::chrono::duration<double>(Clock::now() - start).count(), ok ? digest.hex() : ""};
    return t;
}

// Runs "tool path" with stdout on a pipe; the time covers start to exit.
Timed timeTool(const char* tool, const std::string& path) {
    CapturedRun run = runCapturingOutput({tool, path});
    if (!run.succeeded) return {};
    return {run.seconds, run.output.substr(0, run.output.find(' '))};
}

struct Contest {
    const char* name;
    DigestAlgorithm algorithm;
    const char* tool;
    double goal;  // wanted ratio ours/tool
    std::vector<double> ours;
    std::vector<double> theirs;
};

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t sizeMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (sizeMiB == 0 || runs <= 0) {
        std::fprintf(stderr, "usage: hash_bench [SIZE_MIB [RUNS]]\n");
        return 2;
    }
    std::uint64_t size = sizeMiB << 20;
    BenchFile file(vortel::platform::tempFolder() + "/vortel-hash-bench-" +
                   std::to_string(::getpid()) + ".bin");
    std::printf("writing %llu MiB to %s\n", static_cast<unsigned long long>(sizeMiB),
                file.path().c_str());
    if (!writeBenchFile(file.path(), size)) {
        std::fprintf(stderr, "cannot write %s\n", file.path().c_str());
        return 1;
    }

    Contest contests[] = {
        {"SHA-1", DigestAlgorithm::sha1, "sha1sum", 2.5, {}, {}},
        {"MD5", DigestAlgorithm::md5, "md5sum", 1.0, {}, {}},
    };
    for (const Contest& c : contests) {  // warm the page cache and the code paths
        timeOurs(file.path(), c.algorithm);
        timeTool(c.tool, file.path());
    }
    for (int run = 1; run <= runs; ++run) {
        for (Contest& c : contests) {
            refreshMemory();
            Timed ours = timeOurs(file.path(), c.algorithm);
            refreshMemory();
            Timed theirs = timeTool(c.tool, file.path());
            if (ours.hex.empty() || ours.hex != theirs.hex) {
                std::fprintf(stderr, "%s: digests differ: ours %s, %s %s\n", c.name,
                             ours.hex.c_str(), c.tool, theirs.hex.c_str());
                return 1;
            }
            c.ours.push_back(static_cast<double>(size) / ours.seconds / 1e6);
            c.theirs.push_back(static_cast<double>(size) / theirs.seconds / 1e6);
            std::printf("run %d %-5s ours %7.0f MB/s  %-7s %7.0f MB/s\n", run, c.name,
                        c.ours.back(), c.tool, c.theirs.back());
        }
    }
    std::printf("\nmedian of %d runs on %llu MiB:\n", runs,
                static_cast<unsigned long long>(sizeMiB));
    for (const Contest& c : contests) {
        double ours = median(c.ours);
        double theirs = median(c.theirs);
        std::printf("%-5s hashFile %7.0f MB/s  %-7s %7.0f MB/s  ratio %.2f  (goal %.1f)\n", c.name,
                    ours, c.tool, theirs, ours / theirs, c.goal);
    }
    return 0;
}
