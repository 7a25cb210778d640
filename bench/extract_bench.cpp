// extract_bench: extractArchive against the RAR authors' own unrar on a solid set in volumes, as
// a maker ships a map package, with the peak memory of each.
//
//   extract_bench [SIZE_MIB [RUNS]]      (defaults: 512 MiB, 5 runs)
//
// Writes, in the temp folder (removed at the end), a tree of SIZE_MIB of map-like files that
// compress about by half (three quarters in 16 MiB files, a quarter in 64 KiB files over 16
// folders) and packs it with the real archiver as a solid RAR5 set in 8 volumes ("rar a -s -m1
// -v..."; the volume size comes from a first, unsplit packing of the same tree); then the same
// mix at half the size, in volumes of the same size. Each run times, interleaved: ours on the
// set (extractArchive with all its checks, in a child process of its own), `unrar x -idq -o+
// FIRST DEST/` on the same set, and ours on the half-size set. Each is timed from start to exit
// and its peak resident memory comes from wait4 in a small measuring process: ours on the two
// sizes shows whether the memory grows with the package. Every extraction goes to a fresh
// folder; the folder is removed and the disk synced between runs. Before each timed run it
// touches about 2.5 GiB of fresh memory and frees it: on these virtual machines memory left
// idle is handed back to the host, and the first writes into it afterwards run several times
// slower.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "install/decompression.h"
#include "platform/process.h"
#include "rar_archiver.h"

namespace {

namespace fs = std::filesystem;
using namespace vortel::bench;

constexpr std::uint64_t kLargeFile = 16 * kMiB;
constexpr std::uint64_t kSmallFile = 64 * 1024;
constexpr std::uint64_t kVolumes = 8;
constexpr const char* kUnpackFlag = "--unpack";

// The child: extractArchive of the set into folder; exit status 0 when it is done.
int runChild(const std::string& firstVolume, const std::string& folder) {
    const vortel::install::DecompressResult result =
        vortel::install::extractArchive(firstVolume, folder);
    return result == vortel::install::DecompressResult::done ? 0
                                                             : 10 + vortel::install::toInt(result);
}

bool writeMapFile(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
    fs::create_directories(path.parent_path());
    std::vector<char> chunk(kMiB);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = true;
    for (std::uint64_t at = 0; ok && at < size; at += chunk.size()) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
        fillMapBytes(seed, at, chunk.data(), n);
        ok = std::fwrite(chunk.data(), 1, n, file) == n;
    }
    return std::fclose(file) == 0 && ok;
}

// The tree the sets are packed from: size bytes, three quarters in large files.
bool writeTree(const std::string& root, std::uint64_t size) {
    std::uint64_t seed = 1;
    for (std::uint64_t large = 0; large < size * 3 / 4; large += kLargeFile, ++seed) {
        if (!writeMapFile(fs::path(root) / "Maps" / ("map" + std::to_string(seed) + ".dat"),
                          kLargeFile, seed))
            return false;
    }
    for (std::uint64_t small = 0; small < size / 4; small += kSmallFile, ++seed) {
        const fs::path path = fs::path(root) / "Data" / std::to_string(seed % 16) /
                              ("file" + std::to_string(seed) + ".bin");
        if (!writeMapFile(path, kSmallFile, seed)) return false;
    }
    return true;
}

std::uint64_t treeBytes(const std::string& root) {
    std::uint64_t total = 0;
    std::error_code error;
    for (const auto& item : fs::recursive_directory_iterator(root, error)) {
        if (item.is_regular_file()) total += item.file_size();
    }
    return total;
}

std::uint64_t setBytes(const std::vector<std::string>& volumes) {
    std::uint64_t total = 0;
    for (const std::string& volume : volumes) total += fs::file_size(volume);
    return total;
}

// A solid set packed by the real archiver from tree, in volumes of volumeSize bytes.
std::vector<std::string> packSolid(const std::string& tree, const std::string& archive,
                                   std::uint64_t volumeSize) {
    std::string output;
    std::vector<std::string> volumes = vortel::test::makeRar(
        tree, archive, "-s -m1 -v" + std::to_string(volumeSize) + "b", &output);
    if (volumes.empty()) std::fprintf(stderr, "rar failed: %s\n", output.c_str());
    return volumes;
}

// The volume size that cuts the solid packing of tree into kVolumes volumes: the packing fills
// seven and a half of them, so that the volumes' own headers cannot make it a ninth.
std::uint64_t volumeSizeFor(const std::string& tree, const std::string& archive) {
    std::string output;
    std::vector<std::string> single = vortel::test::makeRar(tree, archive, "-s -m1", &output);
    if (single.size() != 1) {
        std::fprintf(stderr, "rar failed: %s\n", output.c_str());
        return 0;
    }
    const std::uint64_t packed = fs::file_size(single.front());
    fs::remove(single.front());
    return packed * 2 / (2 * kVolumes - 1);
}

struct Contestant {
    const char* name;
    std::uint64_t size;         // unpacked bytes
    std::vector<double> rates;  // MB/s
    long peakKiB = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], kMeasureFlag) == 0) {
        return runMeasured(argv + 2, CommandOutput::discarded);
    }
    if (argc == 4 && std::strcmp(argv[1], kUnpackFlag) == 0) return runChild(argv[2], argv[3]);
    std::uint64_t sizeMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (sizeMiB < 32 || runs <= 0) {
        std::fprintf(stderr, "usage: extract_bench [SIZE_MIB>=32 [RUNS]]\n");
        return 2;
    }
    if (!vortel::test::haveRarArchiver()) {
        std::fprintf(stderr,
                     "extract_bench needs the rar archiver (Debian non-free package rar)\n");
        return 1;
    }
    const std::string self = vortel::platform::programPath();
    BenchFolder folder(vortel::platform::tempFolder() + "/vortel-extract-bench-" +
                       std::to_string(::getpid()));
    const std::string fullTree = folder / "tree", halfTree = folder / "half-tree";
    std::printf("writing %llu MiB and %llu MiB of map-like files\n",
                static_cast<unsigned long long>(sizeMiB),
                static_cast<unsigned long long>(sizeMiB / 2));
    if (!writeTree(fullTree, sizeMiB * kMiB) || !writeTree(halfTree, sizeMiB / 2 * kMiB)) {
        std::fprintf(stderr, "cannot write the trees\n");
        return 1;
    }
    std::printf("packing them with rar as solid RAR5 sets (-s -m1)\n");
    const std::uint64_t volumeSize = volumeSizeFor(fullTree, folder / "single");
    const std::vector<std::string> full = volumeSize == 0
                                              ? std::vector<std::string>{}
                                              : packSolid(fullTree, folder / "map", volumeSize);
    const std::vector<std::string> half = full.empty()
                                              ? std::vector<std::string>{}
                                              : packSolid(halfTree, folder / "half", volumeSize);
    if (full.empty() || half.empty()) return 1;
    Contestant ours{"extractArchive", treeBytes(fullTree), {}};
    Contestant unrar{"unrar x", ours.size, {}};
    Contestant oursHalf{"extractArchive, half size", treeBytes(halfTree), {}};
    std::printf("%llu MiB in %zu volumes of %.1f MiB (packed to %.0f%%); half size: %zu volumes\n",
                static_cast<unsigned long long>(ours.size / kMiB), full.size(),
                static_cast<double>(volumeSize) / kMiB, 100.0 * setBytes(full) / ours.size,
                half.size());
    fs::remove_all(fullTree);
    fs::remove_all(halfTree);
    ::sync();

    const std::string out = folder / "out";
    auto measure = [&](Contestant& who, std::vector<std::string> command) {
        clearOutput(out);
        fs::create_directories(out);
        refreshMemory();
        MeasuredRun run = timeMeasured(self, command);
        if (!run.ok || treeBytes(out) != who.size) {
            std::fprintf(stderr, "%s failed or unpacked a wrong amount\n", who.name);
            return false;
        }
        who.rates.push_back(static_cast<double>(who.size) / run.seconds / 1e6);
        who.peakKiB = std::max(who.peakKiB, run.maxRssKiB);
        return true;
    };
    auto round = [&] {
        return measure(ours, {self, kUnpackFlag, full.front(), out}) &&
               measure(unrar, {"unrar", "x", "-idq", "-o+", full.front(), out + "/"}) &&
               measure(oursHalf, {self, kUnpackFlag, half.front(), out});
    };

    // One unmeasured round warms the page cache and the code paths.
    if (!round()) return 1;
    for (Contestant* who : {&ours, &unrar, &oursHalf}) {
        who->rates.clear();
        who->peakKiB = 0;
    }
    for (int run = 1; run <= runs; ++run) {
        if (!round()) return 1;
        std::printf(
            "run %d  ours %6.0f MB/s  unrar %6.0f MB/s  ours/unrar %.2f  ours on half %6.0f MB/s\n",
            run, ours.rates.back(), unrar.rates.back(), unrar.rates.back() / ours.rates.back(),
            oursHalf.rates.back());
    }
    clearOutput(out);

    const double oursRate = median(ours.rates), unrarRate = median(unrar.rates);
    std::printf("\nmedian of %d runs on %llu MiB in %zu volumes, solid RAR5:\n", runs,
                static_cast<unsigned long long>(ours.size / kMiB), full.size());
    std::printf(
        "extractArchive %6.0f MB/s  unrar x %6.0f MB/s  time ours/unrar %.2f  (goal 1.1 or less)\n",
        oursRate, unrarRate, unrarRate / oursRate);
    std::printf(
        "peak memory: extractArchive %ld KiB on %llu MiB, %ld KiB on %llu MiB (%.0f MB/s); unrar "
        "%ld KiB\n",
        ours.peakKiB, static_cast<unsigned long long>(ours.size / kMiB), oursHalf.peakKiB,
        static_cast<unsigned long long>(oursHalf.size / kMiB), median(oursHalf.rates),
        unrar.peakKiB);
    return 0;
}
