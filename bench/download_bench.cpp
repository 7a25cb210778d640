// download_bench: throughput and peak memory of downloadAll against curl, on one large file
// served by the reference update server on 127.0.0.1.
//
//   download_bench [SIZE_MIB [RUNS]]      (defaults: 1024 MiB, 5 runs)
//
// Writes a package of SIZE_MIB and one of half that size into a catalog in the temp folder
// (removed at the end), serves it, and times, interleaved: our download (downloadAll of a list
// naming the package, digest check included, in a child process of its own), `curl -s -o FILE
// URL`, and, for the same work as ours, that curl followed by `sha1sum FILE`. Each is timed
// from start to exit, and its peak resident memory comes from wait4 in a small measuring
// process; the half-size package shows whether our peak grows with the file. Before each timed
// run it touches about 2.5 GiB of fresh memory and frees it: on these virtual machines memory
// left idle is handed back to the host, and the first writes into it afterwards run several
// times slower.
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
#include <memory>
#include <string>
#include <vector>

#include "discovery/download.h"
#include "discovery/hash_file.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "reference_server.h"

extern char** environ;

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using vortel::bench::Clock;
using vortel::bench::median;
using vortel::bench::refreshMemory;
using vortel::bench::timeCommand;
using vortel::bench::BenchFolder;
using vortel::bench::writeBenchFile;


// Asks the download to give up at its first failure instead of re-querying a server that has
// no update list.
class StopAtOnce : public vortel::JobReporter {
  public:
    void setStatus(const std::string&) override {}
    bool stopRequested() override { return true; }
};

// The child: downloadAll of a one-source list into folder; exit status 0 when verified.
int runChild(const std::string& url, const std::string& folder, const std::string& sha1Hex,
             std::uint64_t size) {
    using namespace vortel::discovery;
    UpdateSource source;
    source.uri = url;
    source.size = static_cast<std::uint32_t>(size);
    source.hash.algorithm = DigestAlgorithm::sha1;
    if (!source.hash.readHex(sha1Hex)) return 3;
    UpdateInfos list(1);
    list[0].type = PackageType::map;
    list[0].sources.push_back(source);
    StopAtOnce stop;
    DownloadSettings settings;
    settings.reporter = &stop;
    PackageDownloader downloader(settings);
    DownloadResult result =
        downloader.downloadAll(list, folder, nullptr, nullptr, nullptr, nullptr, -1, -1);
    return result == DownloadResult::ok ? 0 : 10 + static_cast<int>(result);
}

struct Timed {
    bool ok = false;
    double seconds = 0;
    long maxRssKiB = 0;
};

// The measuring process: runs argv as its own child and prints "<peak KiB> <exit status>".
// A child started straight from the bench would inherit the bench's peak (the kernel keeps a
// process's peak across exec, and the bench touches gigabytes); a child forked from this small
// process starts from its few pages.
int runMeasured(char** argv) {
    pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        ::execvp(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) return 1;
    std::printf("%ld %d\n", usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    return 0;
}

// Runs args through the measuring process; the time covers start to exit.
Timed timeProgram(const std::string& self, const std::vector<std::string>& args) {
    std::vector<std::string> all = {self, "--measure"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);

    Clock::time_point start = Clock::now();
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string report;
    char buffer[128];
    for (ssize_t n; spawned == 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    if (spawned == 0) ::waitpid(pid, &status, 0);
    Timed t;
    t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(pipeFds[0]);
    int childStatus = -1;
    if (spawned != 0 || std::sscanf(report.c_str(), "%ld %d", &t.maxRssKiB, &childStatus) != 2) {
        return {};
    }
    t.ok = childStatus == 0;
    return t;
}

struct Package {
    std::string path;  // in the catalog, under the server's root
    std::uint64_t size;
    std::string sha1;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--measure") == 0) return runMeasured(argv + 2);
    if (argc == 6 && std::strcmp(argv[1], "--child") == 0) {
        return runChild(argv[2], argv[3], argv[4], std::strtoull(argv[5], nullptr, 10));
    }
    std::uint64_t sizeMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (sizeMiB < 2 || runs <= 0) {
        std::fprintf(stderr, "usage: download_bench [SIZE_MIB [RUNS]]  (SIZE_MIB >= 2)\n");
        return 2;
    }
    const std::string self = vortel::platform::programPath();
    BenchFolder folder(vortel::platform::tempFolder() + "/vortel-download-bench-" +
                       std::to_string(::getpid()));
    const std::string catalog = folder / "catalog";
    const std::string ours = folder / "ours";
    const std::string theirs = folder / "theirs.bin";
    fs::create_directories(ours);

    Package packages[] = {{"packages/full.rar", sizeMiB << 20, ""},
                          {"packages/half.rar", (sizeMiB / 2) << 20, ""}};
    for (Package& p : packages) {
        std::printf("writing %llu MiB to %s\n", static_cast<unsigned long long>(p.size >> 20),
                    (catalog + "/" + p.path).c_str());
        vortel::discovery::PackageDigest digest;
        if (!writeBenchFile(catalog + "/" + p.path, p.size) ||
            !vortel::discovery::hashFile(catalog + "/" + p.path,
                                         vortel::discovery::DigestAlgorithm::sha1, digest)) {
            std::fprintf(stderr, "cannot write %s\n", p.path.c_str());
            return 1;
        }
        p.sha1 = digest.hex();
    }
    vortel::test::ReferenceServer server(catalog);
    if (!server.start()) {
        std::fprintf(stderr, "the reference server cannot listen on 127.0.0.1\n");
        return 1;
    }

    auto runOurs = [&](const Package& p) {
        fs::remove(ours + "/map.part1.rar");
        refreshMemory();
        Timed t = timeProgram(self, {self, "--child", server.baseUrl() + p.path, ours, p.sha1,
                                     std::to_string(p.size)});
        fs::remove(ours + "/map.part1.rar");
        return t;
    };
    auto runCurl = [&](const Package& p) {
        fs::remove(theirs);
        refreshMemory();
        Timed t = timeProgram(self, {"curl", "-s", "-o", theirs, server.baseUrl() + p.path});
        t.ok = t.ok && fs::exists(theirs) && fs::file_size(theirs) == p.size;
        fs::remove(theirs);
        return t;
    };

    // The same work as ours: the file, then its digest checked.
    auto runCurlChecked = [&](const Package& p) {
        fs::remove(theirs);
        refreshMemory();
        Timed t = timeProgram(
            self, {"sh", "-c", "curl -s -o \"$1\" \"$2\" && sha1sum \"$1\" | grep -q \"^$3 \"",
                   "sh", theirs, server.baseUrl() + p.path, p.sha1});
        fs::remove(theirs);
        return t;
    };

    const Package& full = packages[0];
    runOurs(full);  // warm the server's page cache and the code paths
    runCurl(full);
    std::vector<double> ourRates, curlRates, checkedRates;
    long ourPeak = 0, curlPeak = 0;
    for (int run = 1; run <= runs; ++run) {
        Timed a = runOurs(full);
        Timed b = runCurl(full);
        Timed c = runCurlChecked(full);
        if (!a.ok || !b.ok || !c.ok) {
            std::fprintf(stderr, "run %d failed: ours %s, curl %s, curl+sha1sum %s\n", run,
                         a.ok ? "ok" : "FAILED", b.ok ? "ok" : "FAILED", c.ok ? "ok" : "FAILED");
            return 1;
        }
        ourRates.push_back(static_cast<double>(full.size) / a.seconds / 1e6);
        curlRates.push_back(static_cast<double>(full.size) / b.seconds / 1e6);
        checkedRates.push_back(static_cast<double>(full.size) / c.seconds / 1e6);
        ourPeak = std::max(ourPeak, a.maxRssKiB);
        curlPeak = std::max(curlPeak, b.maxRssKiB);
        std::printf(
            "run %d  downloadAll %6.0f MB/s (%ld KiB)  curl %6.0f MB/s (%ld KiB)  "
            "curl+sha1sum %6.0f MB/s\n",
            run, ourRates.back(), a.maxRssKiB, curlRates.back(), b.maxRssKiB, checkedRates.back());
    }
    Timed half = runOurs(packages[1]);
    if (!half.ok) {
        std::fprintf(stderr, "the half-size download failed\n");
        return 1;
    }

    double ourMedian = median(ourRates);
    double curlMedian = median(curlRates);
    std::printf("\nmedian of %d runs on %llu MiB (SHA-1 checked by ours, not by curl):\n", runs,
                static_cast<unsigned long long>(sizeMiB));
    std::printf("downloadAll %6.0f MB/s  curl %6.0f MB/s  ratio %.2f  (goal 1.0)\n", ourMedian,
                curlMedian, ourMedian / curlMedian);
    double checkedMedian = median(checkedRates);
    std::printf("downloadAll %6.0f MB/s  curl+sha1sum %6.0f MB/s  ratio %.2f  (same work)\n",
                ourMedian, checkedMedian, ourMedian / checkedMedian);
    std::printf("peak memory: downloadAll %ld KiB on %llu MiB, %ld KiB on %llu MiB; curl %ld KiB\n",
                ourPeak, static_cast<unsigned long long>(sizeMiB), half.maxRssKiB,
                static_cast<unsigned long long>(sizeMiB / 2), curlPeak);
    return 0;
}
