// card_bench: `vortel-cli update` onto a device as slow as a memory card, beside the least time
// that card allows for the same work.
//
//   card_bench [SIZE_MIB [RUNS [CHANGED...]]]  (defaults: 400 MiB, 3 runs; needs root)
//
// With CHANGED (percentages, "10,50,90,100") the device already holds the update's maps but for
// that share of their bytes, and 40 MiB of the user's files outside the navigation folder; each
// share is updated the planned way (only what differs written and read back) and today's way
// (vortel-cli update --format: the navigation folder deleted and everything written), against the
// planned way's floor: the device read once, the changed bytes written once and read back once.
//
// The device is an ext4 image on a loop device (direct I/O, so the image's own page cache stays
// out of the way), throttled through the root block I/O cgroup to 40 MB/s read and 20 MB/s write,
// writeback included. It holds an older device of about SIZE_MIB (older maps, the old program,
// the user's files); the update is a map package of SIZE_MIB and a small program package served
// by the reference server on 127.0.0.1, downloaded into the work folder beforehand (not timed).
// Before each run the device is filled again unthrottled, and the page cache is dropped so that
// the update finds nothing of the card in memory.
//
// The card's floor is its bytes moved at its speeds: the device's bytes read (the backup), the
// new tree's bytes written (the install) and read again (the check). Beside the times it prints
// the bytes the block layer counted for the card during the update, against the floor's bytes.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bench_support.h"
#include "platform/process.h"
#include "reference_server.h"
#include "test_support.h"
#include "update_catalog.h"

namespace {

using namespace vortel::bench;

constexpr std::uint64_t kImageSize = 2048 * kMiB;
constexpr std::uint64_t kVolumeSize = 100 * kMiB;
constexpr std::uint64_t kReadBytesPerSecond = 40'000'000;
constexpr std::uint64_t kWriteBytesPerSecond = 20'000'000;
constexpr const char* kBlkio = "/sys/fs/cgroup/blkio/";

bool run(const std::vector<std::string>& args) { return timeCommand(args) >= 0; }

// An ext4 image attached to a loop device with direct I/O and mounted at a folder of its own;
// detached and unmounted at the end.
class LoopCard {
  public:
    LoopCard(const std::string& image, const std::string& point) : point_(point) {
        fs::create_directories(point_);
        { std::ofstream(image, std::ios::binary | std::ios::trunc); }
        fs::resize_file(image, kImageSize);
        if (!run({"mkfs.ext4", "-q", "-F", "-L", "KESTRA", image})) return;
        CapturedRun attached = runCapturingOutput({"losetup", "--direct-io=on", "--find", "--show", image});
        if (!attached.succeeded) return;
        loop_ = attached.output.substr(0, attached.output.find('\n'));
        mounted_ = ::mount(loop_.c_str(), point_.c_str(), "ext4", 0, nullptr) == 0;
    }
    ~LoopCard() {
        if (mounted_) ::umount2(point_.c_str(), 0);
        if (!loop_.empty()) run({"losetup", "-d", loop_});
    }
    LoopCard(const LoopCard&) = delete;
    LoopCard& operator=(const LoopCard&) = delete;
    bool ok() const { return mounted_; }
    const std::string& path() const { return point_; }
    // "MAJ:MIN" of the loop device, as the cgroup files name it.
    std::string number() const {
        struct stat info {};
        if (::stat(loop_.c_str(), &info) != 0) return "";
        return std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
    }

  private:
    std::string point_, loop_;
    bool mounted_ = false;
};

// The card's speed limits while it lives; the rules are removed at the end.
class CardThrottle {
  public:
    explicit CardThrottle(std::string device) : device_(std::move(device)) {
        set_ = write("blkio.throttle.read_bps_device", kReadBytesPerSecond) &&
               write("blkio.throttle.write_bps_device", kWriteBytesPerSecond);
    }
    ~CardThrottle() {
        write("blkio.throttle.read_bps_device", 0);
        write("blkio.throttle.write_bps_device", 0);
    }
    CardThrottle(const CardThrottle&) = delete;
    CardThrottle& operator=(const CardThrottle&) = delete;
    bool ok() const { return set_; }

  private:
    bool write(const char* file, std::uint64_t bytesPerSecond) const {
        std::ofstream out(std::string(kBlkio) + file);
        out << device_ << ' ' << bytesPerSecond << '\n';
        out.flush();
        return static_cast<bool>(out);
    }
    std::string device_;
    bool set_ = false;
};

// The bytes the block layer has read from and written to one device so far.
struct CountedBytes {
    std::uint64_t read = 0, written = 0;
};

CountedBytes countedBytes(const std::string& device) {
    std::ifstream in(std::string(kBlkio) + "blkio.throttle.io_service_bytes");
    CountedBytes counted;
    std::string number, kind;
    std::uint64_t bytes = 0;
    while (in >> number) {
        if (number == "Total") {
            in >> bytes;
            continue;
        }
        in >> kind >> bytes;
        if (number != device) continue;
        if (kind == "Read") counted.read = bytes;
        if (kind == "Write") counted.written = bytes;
    }
    return counted;
}

void dropPageCache() {
    ::sync();
    std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
}

std::uint64_t bytesUnder(const std::string& folder) {
    std::uint64_t total = 0;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file(error)) total += entry.file_size(error);
    }
    return total;
}

// One timed update: its time and peak memory, and what the card moved meanwhile.
struct CardRun {
    MeasuredRun update;
    CountedBytes moved;
};

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

constexpr std::uint64_t kOutsideBytes = 40 * kMiB;  // the user's music outside the navigation folder

// The planned update against today's way for each share of changed map bytes in list ("10,50").
template <typename RunFrom>
int runFractions(const std::string& list, std::uint64_t sizeMiB, int runs, const std::string& folder,
                 const std::string& work, RunFrom runFrom) {
    std::printf("\n%llu MiB of maps on a card at 40 MB/s read, 20 MB/s write, with %.1f MB of the user's files "
                "outside the navigation folder; median of %d runs\n",
                static_cast<unsigned long long>(sizeMiB), megabytes(kOutsideBytes), runs);
    std::printf("changed  planned    floor  ratio   read MB (floor)      written MB (floor)   today's way  today/planned\n");
    std::stringstream shares(list);
    for (std::string share; std::getline(shares, share, ',');) {
        const int percent = std::atoi(share.c_str());
        const std::string device = folder + "/device-" + share;
        std::uint64_t kept = 0;
        if (percent < 0 || percent > 100 || !writePartlyChangedDevice(device, sizeMiB * kMiB, percent, kOutsideBytes, &kept)) {
            std::fprintf(stderr, "card_bench: cannot write the device for %s %%\n", share.c_str());
            return 1;
        }
        std::vector<double> planned, today, reads, writes;
        std::uint64_t newBytes = 0;
        for (int n = 0; n < runs; ++n) {
            const CardRun p = runFrom(device, {});
            if (newBytes == 0) newBytes = bytesUnder(work + "/_decompress_");
            const CardRun t = runFrom(device, {"--format"});
            if (!p.update.ok || !t.update.ok) {
                std::fprintf(stderr, "card_bench: a run at %d %% failed\n", percent);
                return 1;
            }
            planned.push_back(p.update.seconds);
            today.push_back(t.update.seconds);
            reads.push_back(static_cast<double>(p.moved.read));
            writes.push_back(static_cast<double>(p.moved.written));
        }
        const std::uint64_t deviceBytes = bytesUnder(device);
        const double changedBytes = static_cast<double>(newBytes - std::min(newBytes, kept));
        const double floorRead = static_cast<double>(deviceBytes) + changedBytes;
        const double floor = static_cast<double>(deviceBytes) / static_cast<double>(kReadBytesPerSecond) +
                             changedBytes / static_cast<double>(kWriteBytesPerSecond) +
                             changedBytes / static_cast<double>(kReadBytesPerSecond);
        const double p = median(planned), t = median(today);
        std::printf("%5d %%  %6.2f s  %6.2f s  %5.2f  %7.1f (%7.1f)   %7.1f (%7.1f)   %7.2f s   %5.2f\n", percent, p, floor,
                    p / floor, median(reads) / 1e6, floorRead / 1e6, median(writes) / 1e6, changedBytes / 1e6, t, t / p);
        std::error_code error;
        fs::remove_all(device, error);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], kMeasureFlag) == 0) {
        return runMeasured(argv + 2, CommandOutput::discarded);
    }
    const std::uint64_t sizeMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 400;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (sizeMiB < 16 || sizeMiB > 800 || runs <= 0) {
        std::fprintf(stderr, "usage: card_bench [SIZE_MIB (16..800) [RUNS]]  (as root)\n");
        return 2;
    }
    const std::string self = vortel::platform::programPath();
    const std::string cli = vortel::test::cliPath();
    BenchFolder folder(scratchPath("vortel-card-bench"));
    LoopCard card(folder / "card.img", folder / "device");
    const std::string number = card.number();
    if (!card.ok() || number.empty()) {
        std::fprintf(stderr, "card_bench: cannot set up an ext4 image on a loop device (needs root)\n");
        return 1;
    }
    if (!fs::exists(std::string(kBlkio) + "blkio.throttle.read_bps_device")) {
        std::fprintf(stderr, "card_bench: no block I/O cgroup (v1) at %s to throttle the card\n", kBlkio);
        return 1;
    }
    const std::string work = folder / "work", oldDevice = folder / "old-device", config = folder / "config";
    std::printf("writing a %llu MiB update and an older device of the same size in %s (card %s)\n",
                static_cast<unsigned long long>(sizeMiB), folder.path().c_str(), number.c_str());
    std::vector<std::string> mapVolumes;
    if (!writeCatalog(folder / "catalog", sizeMiB * kMiB, kVolumeSize, &mapVolumes) ||
        !writeOldDevice(oldDevice, sizeMiB * kMiB)) {
        std::fprintf(stderr, "card_bench: cannot write the catalog or the device\n");
        return 1;
    }
    vortel::test::ReferenceServer server(folder / "catalog");
    if (!server.start()) {
        std::fprintf(stderr, "card_bench: the reference server cannot listen on 127.0.0.1\n");
        return 1;
    }
    fs::create_directories(config);
    std::ofstream(config + "/VORTEL.conf") << "reachabilityProbeUrl=" << server.baseUrl()
                                           << "probe\nplaceholderUrl=" << server.baseUrl() << "Fake/Kestra.exe\n";
    ::setenv("VORTEL_DRIVES", ("E=" + card.path()).c_str(), 1);
    const std::vector<std::string> serverArgs = {"--main-server", server.baseUrl(), "--alternate-server",
                                                 server.baseUrl(), "--config-home", config};
    std::vector<std::string> download = {cli, "download", "--dest", work};
    download.insert(download.end(), serverArgs.begin(), serverArgs.end());
    if (!timeMeasured(self, download).ok) {
        std::fprintf(stderr, "card_bench: the download failed\n");
        return 1;
    }
    std::vector<std::string> update = {cli, "update", "--drive", "E:", "--work", work, "--force"};
    update.insert(update.end(), serverArgs.begin(), serverArgs.end());

    auto runFrom = [&](const std::string& source, const std::vector<std::string>& extra) {
        std::error_code error;
        for (const char* name : {"_decompress_", "_backup_", "install.journal"}) {
            fs::remove_all(work + "/" + name, error);
        }
        removeEverythingIn(card.path());
        if (!run({"cp", "-a", source + "/.", card.path()})) return CardRun{};
        dropPageCache();
        CardThrottle throttle(number);
        if (!throttle.ok()) return CardRun{};
        std::vector<std::string> command = update;
        command.insert(command.end(), extra.begin(), extra.end());
        CountedBytes before = countedBytes(number);
        CardRun result;
        result.update = timeMeasured(self, command);
        ::sync();
        CountedBytes after = countedBytes(number);
        result.moved = {after.read - before.read, after.written - before.written};
        result.update.ok = result.update.ok && fs::exists(card.path() + "/Navi/Save/KSTPOI17.DAT");
        return result;
    };
    if (argc > 3) return runFractions(argv[3], sizeMiB, runs, folder.path(), work, runFrom);

    auto runOnce = [&] {
        std::error_code error;
        for (const char* name : {"_decompress_", "_backup_", "install.journal"}) {
            fs::remove_all(work + "/" + name, error);
        }
        removeEverythingIn(card.path());
        if (!run({"cp", "-a", oldDevice + "/.", card.path()})) return CardRun{};
        dropPageCache();
        CardThrottle throttle(number);
        if (!throttle.ok()) return CardRun{};
        CountedBytes before = countedBytes(number);
        CardRun result;
        result.update = timeMeasured(self, update);
        ::sync();  // what the update left to write back is the update's too
        CountedBytes after = countedBytes(number);
        result.moved = {after.read - before.read, after.written - before.written};
        result.update.ok = result.update.ok && fs::exists(card.path() + "/Navi/Save/KSTPOI17.DAT");
        return result;
    };

    const std::uint64_t deviceBytes = bytesUnder(oldDevice);
    std::vector<double> times, reads, writes;
    long peak = 0;
    std::uint64_t newBytes = 0;
    for (int n = 1; n <= runs; ++n) {
        CardRun r = runOnce();
        if (!r.update.ok) {
            std::fprintf(stderr, "card_bench: run %d failed\n", n);
            return 1;
        }
        if (newBytes == 0) newBytes = bytesUnder(work + "/_decompress_");
        times.push_back(r.update.seconds);
        reads.push_back(static_cast<double>(r.moved.read));
        writes.push_back(static_cast<double>(r.moved.written));
        peak = std::max(peak, r.update.maxRssKiB);
        std::printf("run %d  update %6.2f s  card read %7.1f MB, written %7.1f MB  (%ld KiB)\n", n,
                    r.update.seconds, megabytes(r.moved.read), megabytes(r.moved.written), r.update.maxRssKiB);
    }
    removeEverythingIn(card.path());

    const double read = static_cast<double>(kReadBytesPerSecond), write = static_cast<double>(kWriteBytesPerSecond);
    const double backup = static_cast<double>(deviceBytes) / read;
    const double install = static_cast<double>(newBytes) / write;
    const double check = static_cast<double>(newBytes) / read;
    const double floor = backup + install + check;
    const double floorRead = static_cast<double>(deviceBytes + newBytes), floorWritten = static_cast<double>(newBytes);
    const double o = median(times);
    std::printf("\nmedian of %d runs, %llu MiB update onto a card at 40 MB/s read, 20 MB/s write, holding %.1f MB:\n",
                runs, static_cast<unsigned long long>(sizeMiB), megabytes(deviceBytes));
    std::printf("vortel-cli update   %7.2f s  (packages already downloaded)\n", o);
    std::printf("card's floor        %7.2f s  (backup %.2f: device read + install %.2f: new tree written + "
                "check %.2f: new tree read)\n",
                floor, backup, install, check);
    std::printf("ratio update/floor  %7.2f    (goal 1.15 or less)\n", o / floor);
    std::printf("card read           %7.1f MB against the floor's %.1f MB (%+.1f%%)\n", median(reads) / 1e6,
                floorRead / 1e6, 100.0 * (median(reads) - floorRead) / floorRead);
    std::printf("card written        %7.1f MB against the floor's %.1f MB (%+.1f%%)\n", median(writes) / 1e6,
                floorWritten / 1e6, 100.0 * (median(writes) - floorWritten) / floorWritten);
    std::printf("peak memory of vortel-cli update: %ld KiB\n", peak);
    return 0;
}
