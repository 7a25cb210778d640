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
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "discovery/download.h"
#include "discovery/hash_file.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "reference_server.h"

namespace {

namespace fs = std::filesystem;
using namespace vortel::bench;

// Gives the download a deadline: a failure would otherwise retry for ever against a server that
// has no update list to query again. A stop asked at once would end it before its first byte.
class StopAtDeadline : public vortel::Progress {
  protected:
    bool stopDue() override { return std::chrono::steady_clock::now() > deadline_; }

  private:
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + std::chrono::minutes(10);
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
    list[0].type = wireNumber(PackageType::map);
    list[0].sources.push_back(source);
    StopAtDeadline stop;
    PackageDownloader downloader;
    DownloadResult result = downloader.downloadAll(list, folder, stop, -1, -1);
    return result == DownloadResult::ok ? 0 : 10 + static_cast<int>(result);
}

struct Package {
    std::string path;  // in the catalog, under the server's root
    std::uint64_t size;
    std::string sha1;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], kMeasureFlag) == 0) {
        return runMeasured(argv + 2, CommandOutput::kept);
    }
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
        MeasuredRun t = timeMeasured(self, {self, "--child", server.baseUrl() + p.path, ours,
                                            p.sha1, std::to_string(p.size)});
        fs::remove(ours + "/map.part1.rar");
        return t;
    };
    auto runCurl = [&](const Package& p) {
        fs::remove(theirs);
        refreshMemory();
        MeasuredRun t = timeMeasured(self, {"curl", "-s", "-o", theirs, server.baseUrl() + p.path});
        t.ok = t.ok && fs::exists(theirs) && fs::file_size(theirs) == p.size;
        fs::remove(theirs);
        return t;
    };

    // The same work as ours: the file, then its digest checked.
    auto runCurlChecked = [&](const Package& p) {
        fs::remove(theirs);
        refreshMemory();
        MeasuredRun t = timeMeasured(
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
        MeasuredRun a = runOurs(full);
        MeasuredRun b = runCurl(full);
        MeasuredRun c = runCurlChecked(full);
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
    MeasuredRun half = runOurs(packages[1]);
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
