// update_bench: the time a user waits for `vortel-cli update` on a large update, beside the plain
// copies that such an update cannot avoid.
//
//   update_bench [--hold-freed-memory] [SIZE_MIB [RUNS]]   (defaults: 1024 MiB, 5 runs; needs root)
//
// In a scratch folder in the temp folder (removed at the end) it writes a catalog for the
// reference server: a map package of SIZE_MIB (files of 64 KiB to 16 MiB over 12 folders) as a
// stored RAR4 set of 100 MiB volumes, and a small program package. The device is a 3 GiB tmpfs
// of its own, filled before each run with an older device of the same size (older maps, the old
// program, the user's files). The packages are downloaded once into the work folder beforehand
// (`vortel-cli download`, timed and shown apart): the timed update finds them there, checks
// their digests and goes on, so the transfer is not in its time.
//
// Timed, interleaved, with the device and the work folder reset before each run:
//   ours   `vortel-cli update --drive E: --work W --force`, from start to exit: query, versions,
//          the digests of the present packages, unpacking, room check, backup of the device,
//          removal, install, SHA-1 check of the installed files against the unpacked ones, the
//          user's files copied back. Its peak resident memory comes from wait4 in a small
//          measuring process.
//   copies the copies it cannot avoid, one after the other: `cp -r` of the device into a
//          backup folder, `cp -r` of the unpacked tree onto the emptied device, and `cat` of
//          both trees to /dev/null (reading them for the check).
//   unpack `unrar x -idq -o+ FIRST DEST/` of the map package's set (the RAR authors' own tool),
//          shown beside them: the unpacking, which the copies leave out.
// Before each timed run it touches about 2.5 GiB of fresh memory and frees it: on these virtual
// machines memory left idle is handed back to the host, and the first writes into it afterwards
// run several times slower. For the same reason, with --hold-freed-memory (off by default, as it
// changes a kernel setting of the host) it stops the kernel from reporting freed memory to the
// host while it runs (HeldFreeMemory): the update writes more fresh memory than the copies do,
// and would otherwise be measured paying for the host.
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "bench_support.h"
#include "platform/process.h"
#include "reference_server.h"
#include "test_support.h"
#include "update_catalog.h"

namespace {

using namespace vortel::bench;

constexpr std::uint64_t kDeviceSize = 3072 * kMiB;
constexpr std::uint64_t kVolumeSize = 100 * kMiB;

// A tmpfs of its own for the device, unmounted at the end.
class DeviceMount {
public:
    explicit DeviceMount(std::string point) : point_(std::move(point)) {
        fs::create_directories(point_);
        const std::string options = "size=" + std::to_string(kDeviceSize);
        mounted_ = ::mount("tmpfs", point_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    DeviceMount(const DeviceMount&) = delete;
    DeviceMount& operator=(const DeviceMount&) = delete;
    ~DeviceMount() {
        if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
    }
    bool ok() const { return mounted_; }
    const std::string& path() const { return point_; }

private:
    std::string point_;
    bool mounted_ = false;
};

// The command line: an optional --hold-freed-memory anywhere, then SIZE_MIB and RUNS.
struct BenchOptions {
    std::uint64_t sizeMiB = 1024;
    int runs = 5;
    bool holdFreedMemory = false;
    bool valid = true;
};

BenchOptions readOptions(int argc, char** argv) {
    BenchOptions options;
    std::vector<std::string> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hold-freed-memory") == 0) {
            options.holdFreedMemory = true;
        } else {
            numbers.push_back(argv[i]);
        }
    }
    if (numbers.size() > 0) options.sizeMiB = std::strtoull(numbers[0].c_str(), nullptr, 10);
    if (numbers.size() > 1) options.runs = std::atoi(numbers[1].c_str());
    options.valid = numbers.size() <= 2 && options.sizeMiB >= 16 && options.sizeMiB <= 1200 && options.runs > 0;
    return options;
}

// The times of the plain copies of one run.
struct Copies {
    double backup = 0, install = 0, read = 0;
    double total() const { return backup + install + read; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], kMeasureFlag) == 0) {
        return runMeasured(argv + 2, CommandOutput::discarded);
    }
    const BenchOptions options = readOptions(argc, argv);
    if (!options.valid) {
        std::fprintf(stderr, "usage: update_bench [--hold-freed-memory] [SIZE_MIB (16..1200) [RUNS]]  (as root)\n");
        return 2;
    }
    const std::uint64_t sizeMiB = options.sizeMiB;
    const int runs = options.runs;
    const std::uint64_t size = sizeMiB * kMiB;
    const std::string self = vortel::platform::programPath();
    const std::string cli = vortel::test::cliPath();
    std::optional<HeldFreeMemory> heldMemory;
    if (options.holdFreedMemory) {
        heldMemory.emplace();
        if (heldMemory->held()) {
            std::printf("--hold-freed-memory: %s is raised to %s while the benchmark runs (it was %s and is put "
                        "back at the end): freed memory is kept from the host\n",
                        HeldFreeMemory::kSetting, HeldFreeMemory::kHeldOrder, heldMemory->savedOrder().c_str());
        } else {
            std::printf("--hold-freed-memory: %s cannot be changed here (missing, or not root); freed memory may "
                        "go back to the host while the benchmark runs\n",
                        HeldFreeMemory::kSetting);
        }
    }
    BenchFolder folder(scratchPath("vortel-update-bench"));
    DeviceMount device(folder / "device");
    if (!device.ok()) {
        std::fprintf(stderr, "update_bench: cannot mount a tmpfs for the device (needs root)\n");
        return 1;
    }
    const std::string work = folder / "work", oldDevice = folder / "old-device", config = folder / "config";
    const std::string copies = folder / "copies";

    std::printf("writing a %llu MiB update and an older device of the same size in %s\n",
                static_cast<unsigned long long>(sizeMiB), folder.path().c_str());
    std::vector<std::string> mapVolumes;
    if (!writeCatalog(folder / "catalog", size, kVolumeSize, &mapVolumes) || !writeOldDevice(oldDevice, size)) {
        std::fprintf(stderr, "update_bench: cannot write the catalog or the device\n");
        return 1;
    }
    vortel::test::ReferenceServer server(folder / "catalog");
    if (!server.start()) {
        std::fprintf(stderr, "update_bench: the reference server cannot listen on 127.0.0.1\n");
        return 1;
    }
    fs::create_directories(config);
    std::ofstream(config + "/VORTEL.conf") << "reachabilityProbeUrl=" << server.baseUrl()
                                           << "probe\nplaceholderUrl=" << server.baseUrl() << "Fake/Kestra.exe\n";
    ::setenv("VORTEL_DRIVES", ("E=" + device.path()).c_str(), 1);
    const std::vector<std::string> serverArgs = {"--main-server", server.baseUrl(), "--alternate-server",
                                                 server.baseUrl(), "--config-home", config};

    std::vector<std::string> download = {cli, "download", "--dest", work};
    download.insert(download.end(), serverArgs.begin(), serverArgs.end());
    refreshMemory();
    MeasuredRun fetched = timeMeasured(self, download);
    if (!fetched.ok) {
        std::fprintf(stderr, "update_bench: the download failed\n");
        return 1;
    }

    auto resetDevice = [&] {
        removeEverythingIn(device.path());
        bool copied = timeCommand({"cp", "-a", oldDevice + "/.", device.path()}) >= 0;
        ::sync();
        return copied;
    };
    std::vector<std::string> update = {cli, "update", "--drive", "E:", "--work", work, "--force"};
    update.insert(update.end(), serverArgs.begin(), serverArgs.end());
    auto runOurs = [&] {
        std::error_code error;
        for (const char* name : {"_decompress_", "_backup_", "install.journal"}) {
            fs::remove_all(work + "/" + name, error);
        }
        if (!resetDevice()) return MeasuredRun{};
        refreshMemory();
        MeasuredRun t = timeMeasured(self, update);
        t.ok = t.ok && fs::exists(device.path() + "/Navi/Save/KSTPOI17.DAT");
        return t;
    };

    // The unpacked tree the copies install: the one the update leaves in the work folder.
    const std::string unpacked = work + "/_decompress_/_mapdata_/EU/Maps";
    auto runCopies = [&](Copies& c) {
        removeEverythingIn(copies);
        if (!resetDevice()) return false;
        refreshMemory();
        c.backup = timeCommand({"cp", "-r", device.path() + "/.", copies + "/backup"});
        fs::remove_all(device.path() + "/Navi");
        fs::create_directories(device.path() + "/Navi");
        c.install = timeCommand({"cp", "-r", unpacked, device.path() + "/Navi/Maps"});
        c.read = timeCommand({"sh", "-c", "find \"$1\" \"$2\" -type f -exec cat {} + >/dev/null", "sh", unpacked,
                              device.path() + "/Navi/Maps"});
        return c.backup >= 0 && c.install >= 0 && c.read >= 0;
    };
    auto runUnpack = [&] {
        removeEverythingIn(copies);
        fs::create_directories(copies + "/unpack");
        ::sync();
        refreshMemory();
        return timeCommand({"unrar", "x", "-idq", "-o+", mapVolumes.front(), copies + "/unpack/"});
    };

    fs::create_directories(copies);
    // One unmeasured round warms the page cache and the code paths, and leaves the unpacked tree.
    Copies warm;
    if (!runOurs().ok || !fs::is_directory(unpacked) || !runCopies(warm) || runUnpack() < 0 ||
        !fs::is_directory(copies + "/unpack/EU/Maps")) {
        std::fprintf(stderr, "update_bench: the first round failed\n");
        return 1;
    }
    std::vector<double> ours, plain, backups, installs, reads, unpacks;
    long peak = 0;
    for (int run = 1; run <= runs; ++run) {
        MeasuredRun a = runOurs();
        Copies c;
        bool copied = runCopies(c);
        double u = runUnpack();
        if (!a.ok || !copied || u < 0) {
            std::fprintf(stderr, "run %d failed: ours %s, copies %s, unpack %s\n", run, a.ok ? "ok" : "FAILED",
                         copied ? "ok" : "FAILED", u >= 0 ? "ok" : "FAILED");
            return 1;
        }
        ours.push_back(a.seconds);
        plain.push_back(c.total());
        backups.push_back(c.backup);
        installs.push_back(c.install);
        reads.push_back(c.read);
        unpacks.push_back(u);
        peak = std::max(peak, a.maxRssKiB);
        std::printf("run %d  update %5.2f s (%ld KiB)  copies %5.2f s (backup %.2f, install %.2f, read %.2f)  "
                    "unpack %5.2f s\n",
                    run, a.seconds, a.maxRssKiB, c.total(), c.backup, c.install, c.read, u);
    }
    removeEverythingIn(copies);
    removeEverythingIn(device.path());

    const double o = median(ours), p = median(plain), u = median(unpacks);
    std::printf("\nmedian of %d runs, %llu MiB update onto a tmpfs device holding %llu MiB of older maps:\n", runs,
                static_cast<unsigned long long>(sizeMiB), static_cast<unsigned long long>(sizeMiB));
    std::printf("vortel-cli update     %6.2f s  (packages already downloaded; download alone %.2f s, not included)\n",
                o, fetched.seconds);
    std::printf("unavoidable copies    %6.2f s  (cp -r backup %.2f + cp -r install %.2f + cat both trees %.2f)\n", p,
                median(backups), median(installs), median(reads));
    std::printf("ratio update/copies   %6.2f    (goal 1.3 or less)\n", o / p);
    std::printf("with the unpacking    %6.2f s  (unrar x %.2f s added): ratio %.2f\n", p + u, u,
                o / (p + u));
    std::printf("peak memory of vortel-cli update: %ld KiB\n", peak);
    return 0;
}
