// install_bench [SIZE_MIB [RUNS]]: installTree of a large unpacked tree onto a folder beside
// `cp -r` of the same tree, interleaved (ours, cp, ours, cp ...), median of RUNS runs, printed
// as MB/s and the ratio. The tree (1 GiB in files of 64 KiB to 16 MiB by default) lies in the
// temp folder and is removed afterwards.
#include <cstdio>
#include <fstream>
#include <random>

#include "bench_support.h"
#include "fileengine/install_tree.h"

namespace fs = std::filesystem;
using namespace vortel::bench;

namespace {

std::uint64_t makeTree(const std::string& root, std::uint64_t bytes) {
    std::mt19937_64 random(7);
    std::vector<char> chunk(1 << 20);
    for (char& c : chunk) c = static_cast<char>(random());
    std::uint64_t written = 0;
    for (int n = 0; written < bytes; ++n) {
        std::uint64_t size = std::min<std::uint64_t>(bytes - written, (64ull << 10) << (n % 9));
        fs::path file = fs::path(root) / ("Navi/Maps/region" + std::to_string(n % 12)) /
                        ("part" + std::to_string(n));
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        for (std::uint64_t left = size; left > 0;) {
            std::uint64_t piece = std::min<std::uint64_t>(left, chunk.size());
            out.write(chunk.data(), static_cast<std::streamsize>(piece));
            left -= piece;
        }
        written += size;
    }
    return written;
}

double timeOurs(const std::string& source, const std::string& target) {
    vortel::InstallCopier job;
    vortel::HeldBackProgram heldBack{"Kestra.exe", {}};
    Clock::time_point start = Clock::now();
    auto result = vortel::installTree(job, source, target, &heldBack, nullptr);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result == vortel::InstallTreeResult::ok ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024) << 20;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    BenchFolder folder(scratchPath("vortel-install-bench"));
    const std::string source = folder / "tree";
    const std::uint64_t bytes = makeTree(source, size);
    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
        clearOutput(folder / "out");
        refreshMemory();
        double t = timeOurs(source, folder / "out");
        if (t > 0) ours.push_back(bytes / t / 1e6);
        clearOutput(folder / "out");
        refreshMemory();
        t = timeCommand({"cp", "-r", source, folder / "out"});
        if (t > 0) theirs.push_back(bytes / t / 1e6);
    }
    clearOutput(folder / "out");
    if (ours.empty() || theirs.empty()) {
        std::fprintf(stderr, "install_bench: a run failed\n");
        return 1;
    }
    double a = median(ours), b = median(theirs);
    std::printf(
        "installTree %.0f MB/s   cp -r %.0f MB/s   ratio %.2f   (%llu MiB, %d runs, median)\n", a,
        b, a / b, static_cast<unsigned long long>(bytes >> 20), runs);
    return 0;
}
