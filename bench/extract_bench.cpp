// extract_bench: extractArchive against bsdtar on one large stored package.
//
//   extract_bench [SIZE_MIB [RUNS]]      (defaults: 1024 MiB, 5 runs)
//
// Writes, in the temp folder (removed at the end), a package of SIZE_MIB of files (three
// quarters in 16 MiB files, a quarter in 64 KiB files over 16 folders) twice: as a stored RAR4
// set of 100 MiB volumes, and as one stored archive of the same members. bsdtar takes one
// archive file only; handed the volumes as one stream ("cat volumes | bsdtar -xf -") it reads
// a set whose files cross the volume boundaries, at the cost of the pipe. So each run times,
// interleaved: ours on the volume set, bsdtar on the single archive, bsdtar on the piped set.
// Every extraction goes to a fresh folder in the temp folder; the folder is removed and the
// disk synced between runs. Before each timed run it touches about 2.5 GiB of fresh memory and
// frees it: on these virtual machines memory left idle is handed back to the host, and the
// first writes into it afterwards run several times slower.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "install/decompression.h"
#include "platform/process.h"
#include "rar4_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace vortel::bench;
using vortel::test::RarMember;

constexpr std::uint64_t kLargeFile = 16 * kMiB;
constexpr std::uint64_t kSmallFile = 64 * 1024;
constexpr std::uint64_t kVolumeSize = 100 * kMiB;

std::vector<RarMember> benchMembers(std::uint64_t size) {
    std::vector<RarMember> members;
    std::uint64_t seed = 1;
    for (std::uint64_t large = 0; large < size * 3 / 4; large += kLargeFile) {
        members.push_back(generatedMember<RarMember>("Maps/map" + std::to_string(seed) + ".dat",
                                                     kLargeFile, seed));
        ++seed;
    }
    for (std::uint64_t small = 0; small < size / 4; small += kSmallFile) {
        members.push_back(generatedMember<RarMember>(
            "Data/" + std::to_string(seed % 16) + "/file" + std::to_string(seed) + ".bin",
            kSmallFile, seed));
        ++seed;
    }
    return members;
}

std::uint64_t treeBytes(const std::string& root) {
    std::uint64_t total = 0;
    std::error_code error;
    for (const auto& item : fs::recursive_directory_iterator(root, error)) {
        if (item.is_regular_file()) total += item.file_size();
    }
    return total;
}

double timeOurs(const std::string& firstVolume, const std::string& out) {
    Clock::time_point start = Clock::now();
    vortel::install::DecompressResult result = vortel::install::extractArchive(firstVolume, out);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result == vortel::install::DecompressResult::done ? seconds : -1;
}

struct Contestant {
    const char* name;
    std::vector<double> rates;  // MB/s
};

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t sizeMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (sizeMiB < 16 || runs <= 0) {
        std::fprintf(stderr, "usage: extract_bench [SIZE_MIB>=16 [RUNS]]\n");
        return 2;
    }
    BenchFolder folder(vortel::platform::tempFolder() + "/vortel-extract-bench-" +
                       std::to_string(::getpid()));
    std::vector<RarMember> members = benchMembers(sizeMiB * kMiB);
    std::uint64_t size = 0;
    for (const RarMember& member : members) size += member.size;

    std::printf("writing %zu files, %llu MiB, as a set of %llu MiB volumes and as one archive\n",
                members.size(), static_cast<unsigned long long>(size / kMiB),
                static_cast<unsigned long long>(kVolumeSize / kMiB));
    vortel::test::Rar4Options split;
    split.volumeSize = kVolumeSize;
    split.digits = 2;
    std::vector<std::string> volumes =
        vortel::test::writeRar4(folder.path(), "map", members, split);
    std::vector<std::string> single = vortel::test::writeRar4(folder.path(), "single", members);
    if (volumes.empty() || single.empty()) {
        std::fprintf(stderr, "cannot write the archives\n");
        return 1;
    }
    ::sync();
    std::string piped = "cat";
    for (const std::string& volume : volumes) piped += " '" + volume + "'";
    const std::string out = folder / "out";
    piped += " | bsdtar -xf - -C '" + out + "'";

    Contestant ours{"extractArchive, volume set", {}};
    Contestant bsdtar{"bsdtar -xf, one archive", {}};
    Contestant bsdtarPiped{"cat set | bsdtar -xf -", {}};
    auto measure = [&](Contestant& who, auto&& extract) {
        clearOutput(out);
        fs::create_directories(out);
        refreshMemory();
        double seconds = extract();
        if (seconds < 0 || treeBytes(out) != size) {
            std::fprintf(stderr, "%s failed or unpacked a wrong amount\n", who.name);
            return false;
        }
        who.rates.push_back(static_cast<double>(size) / seconds / 1e6);
        return true;
    };
    auto runOurs = [&] { return timeOurs(volumes.front(), out); };
    auto runBsdtar = [&] { return timeCommand({"bsdtar", "-xf", single.front(), "-C", out}); };
    auto runPiped = [&] { return timeCommand({"sh", "-c", piped}); };

    // One unmeasured round warms the page cache and the code paths.
    if (!measure(ours, runOurs) || !measure(bsdtar, runBsdtar) || !measure(bsdtarPiped, runPiped)) {
        return 1;
    }
    ours.rates.clear();
    bsdtar.rates.clear();
    bsdtarPiped.rates.clear();
    for (int run = 1; run <= runs; ++run) {
        if (!measure(ours, runOurs) || !measure(bsdtar, runBsdtar) ||
            !measure(bsdtarPiped, runPiped)) {
            return 1;
        }
        std::printf("run %d  ours %6.0f MB/s  bsdtar %6.0f MB/s  piped bsdtar %6.0f MB/s\n", run,
                    ours.rates.back(), bsdtar.rates.back(), bsdtarPiped.rates.back());
    }
    clearOutput(out);

    double oursRate = median(ours.rates);
    std::printf("\nmedian of %d runs on %llu MiB in %zu files (%zu volumes):\n", runs,
                static_cast<unsigned long long>(size / kMiB), members.size(), volumes.size());
    for (const Contestant* who : {&ours, &bsdtar, &bsdtarPiped}) {
        double rate = median(who->rates);
        std::printf("%-28s %6.0f MB/s  ours/this %.2f\n", who->name, rate, oursRate / rate);
    }
    std::printf("goal: ours/bsdtar 0.9 or better\n");
    return 0;
}
