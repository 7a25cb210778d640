// The fault matrix of a whole update: the real vortel-cli against the reference server, the
// device on a size-limited tmpfs, and faults set off inside the program by the preloaded hook
// (tests/support/fault_preload.c) at chosen points of each job: the device pulled, the device or
// the computer's drive filling up, a crash. For every cell: what the user is told, and that no
// file the device held before is lost (it is on the device or in the backup, byte for byte),
// also after the next start that puts an interrupted install right.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "cli_support.h"
#include "discovery/digest.h"
#include "install/install_chain.h"
#include "install/install_journal.h"
#include "reference_server.h"
#include "sample_catalog.h"
#include "test_support.h"

namespace vortel::test {
namespace {

namespace fs = std::filesystem;
using install::ChainOutcome;
using install::RecoveryResult;

constexpr std::chrono::seconds kRunLimit{60};
constexpr std::uint64_t kDeviceSize = 64ull << 20;
constexpr const char* kFiller = "fault-filler.bin";  // what the hook's fill action writes

std::string sha1Hex(const std::string& content) {
    discovery::PackageDigest digest;
    discovery::computeDigest(discovery::DigestAlgorithm::sha1, content.data(), content.size(),
                             digest);
    return digest.hex();
}

// The files of before found neither in the one tree nor in the other with the same bytes.
std::vector<std::string> lostFiles(const Tree& before, const Tree& device, const Tree& backup) {
    std::vector<std::string> lost;
    for (const auto& file : before) {
        if (file.second == "<dir>") continue;
        // Not a structured binding: clang 14 cannot capture one in a lambda.
        auto holds = [&file](const Tree& tree) {
            auto it = tree.find(file.first);
            return it != tree.end() && it->second == file.second;
        };
        if (!holds(device) && !holds(backup)) lost.push_back(file.first);
    }
    return lost;
}

// Every entry below folder (folders too), or none when folder is not there.
std::vector<std::string> entriesBelow(const std::string& folder) {
    std::vector<std::string> entries;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(fs::relative(it->path(), folder).string());
    }
    return entries;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// A device on a tmpfs of its own. The hook may pull it (detach its file system and remove the
// mount point, or leave the mount point as an empty folder); a second mount of the same file
// system, kept out of the program's sight, keeps what the pull left, and plugBackIn mounts that
// same file system at the same place again, as when the user plugs the device in again: the
// same volume, so the program can tell it is the device it was updating.
class Device {
  public:
    explicit Device(std::uint64_t size) : point_(parent_ / "device"), kept_(parent_ / "kept"), size_(size) {
        fs::create_directories(point_);
        fs::create_directories(kept_);
        mount();
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device() {
        if (!pulled()) ::umount2(point_.c_str(), MNT_DETACH);
        ::umount2(kept_.c_str(), MNT_DETACH);
    }
    bool ok() const { return mounted_; }
    const std::string& path() const { return point_; }
    std::string operator/(const std::string& name) const { return point_ + "/" + name; }
    bool pulled() const { return !fs::exists(point_); }
    // The device's file system is at its mount point (not pulled, not unmounted).
    bool mounted() const {
        struct stat atPoint {}, kept {};
        return ::stat(point_.c_str(), &atPoint) == 0 && ::stat(kept_.c_str(), &kept) == 0 &&
               atPoint.st_dev == kept.st_dev;
    }
    // Pulls the device as the desktop sees it: its file system goes and so does its mount point.
    bool pull() { return ::umount2(point_.c_str(), MNT_DETACH) == 0 && fs::remove(point_); }
    // What the device holds, also once it was pulled.
    Tree tree() const { return treeDigests(kept_); }

    // The device comes back whole, in one step: the program watches for it meanwhile.
    bool plugBackIn() {
        fs::create_directories(point_);
        return ::mount(kept_.c_str(), point_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }

  private:
    bool mount() {
        const std::string options = "size=" + std::to_string(size_);
        if (::mount("tmpfs", point_.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        mounted_ = ::mount(point_.c_str(), kept_.c_str(), nullptr, MS_BIND, nullptr) == 0;
        return mounted_;
    }

    TempDir parent_;
    std::string point_;
    std::string kept_;
    std::uint64_t size_;
    bool mounted_ = false;
};

// The status line the program had shown last when the hook acted: which job the fault struck.
std::string statusWhenHit(const std::string& err, const std::string& fired) {
    std::string last;
    for (const std::string& line : linesOf(err)) {
        if (line.starts_with("fault_preload: " + fired)) return last;
        if (!line.starts_with("fault_preload: ")) last = line;
    }
    return "(the hook did not act)";
}

// What the user sees at the end of a run.
struct Seen {
    int exitCode;         // kKilled: the hook killed the program, nothing was reported
    int result;           // the JSON's result
    std::string message;  // the start of the "vortel-cli: " line on stderr
};
constexpr int kKilled = -9;

// What the user does before starting the program again.
enum class Then { startAgain, plugBackIn, freeDeviceRoom, freeComputerRoom };

constexpr int kNoRecovery = -1;

// One cell of the matrix.
struct Cell {
    std::string name;
    // The hook's rules; "{dev}" stands for the device's mount point, "{work}" for the work
    // folder, "{drive}" for the mount point of the computer's drive the work folder is on.
    std::vector<std::string> rules;
    std::string fired;   // the hook's report when it acts
    std::string during;  // the status shown when the fault strikes
    Seen seen;
    bool deviceUnchanged;  // the run must leave the device exactly as it was
    Then then;
    int recovery;  // the "recover" step of the next start, or kNoRecovery
};

const std::string kPutBack =
    "The update failed and your device could not be fully restored. Your files are kept in ";
std::string notCopiedBack(const std::string& work) {
    return "The update was installed, but your own files could not all be copied back to the "
           "device. They are kept "
           "in " +
           work + "/_backup_; connect the device and start again to copy them back.";
}
const std::string kNotSaved =
    "Your files could not all be saved to the computer, so the update was not installed. Your "
    "device was not changed.";
std::string restoredAfter(const std::string& package) {
    return "The update of " + package +
           " failed to install or to pass its check. Your device was restored to how it was before "
           "the update.";
}

class FaultMatrix : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!isRoot()) GTEST_SKIP() << "mounting needs root";
        ASSERT_TRUE(writeSampleCatalog(catalog_.path()));
        ASSERT_TRUE(server_.start());
        TempDir sample;
        ASSERT_TRUE(writeSampleDevice(sample.path()));
        before_ = treeDigests(sample.path());
    }

    // One update's surroundings: a fresh device, work folder and settings.
    struct Bench {
        Device device{kDeviceSize};
        std::unique_ptr<FatImage> fat;  // when set, the device is this FAT volume instead
        TempDir scratch;
        std::string work = scratch / "work";
        std::string drive;  // the mount point the work folder is on, when the cell gives it one
        std::string home = scratch / "settings";
        std::string controlFile;  // when set, a local update from this control file
        std::vector<std::string> extraArguments;

        std::string mountedAt;  // when set, the device is the volume mounted here instead

        std::string root() const {
            if (!mountedAt.empty()) return mountedAt;
            return fat ? fat->path() : device.path();
        }
        Tree tree() const { return fat || !mountedAt.empty() ? treeDigests(root()) : device.tree(); }
    };

    void prepare(Bench& bench) {
        ASSERT_TRUE(bench.fat ? bench.fat->ok() : bench.device.ok());
        ASSERT_TRUE(writeSampleDevice(bench.root()));
        fs::create_directories(bench.home);
        settingsHome(bench.home, server_.baseUrl() + "probe");
        writeFile(bench.home + "/VORTEL.conf", readFile(bench.home + "/VORTEL.conf") +
                                                   "placeholderUrl=" + server_.baseUrl() +
                                                   "Fake/Kestra.exe\n");
    }

    CliProcess start(const Bench& bench, const std::vector<std::string>& rules = {}) const {
        std::vector<std::string> words = {"update", "--drive", "E:", "--config-home", bench.home, "--work", bench.work};
        if (bench.controlFile.empty()) {
            words.insert(words.end(), {"--main-server", server_.baseUrl(), "--alternate-server", server_.baseUrl()});
        } else {
            words.insert(words.end(), {"--xml", bench.controlFile});
        }
        words.insert(words.end(), bench.extraArguments.begin(), bench.extraArguments.end());
        std::string joined;
        for (std::string rule : rules) {
            replaceAll(rule, "{dev}", bench.root());
            replaceAll(rule, "{work}", bench.work);
            replaceAll(rule, "{drive}", bench.drive);
            joined += (joined.empty() ? "" : ";") + rule;
        }
        // The device is always a volume's root here, as a person's is: no folder stands in for it.
        return CliProcess(words, {"VORTEL_DRIVES=E=" + bench.root(), "VORTEL_TEST_FOLDER_DRIVES=0",
                                 std::string("LD_PRELOAD=") + VORTEL_FAULT_PRELOAD,
                                 "VORTEL_FAULT_RULES=" + joined});
    }

    static Tree backupOf(const Bench& bench) { return treeDigests(bench.work + "/_backup_"); }

    // The user's view of a run that ended.
    static void expectSeen(const CliRun& run, const Seen& seen) {
        if (seen.exitCode == kKilled) {
            EXPECT_EQ(run.signal, SIGKILL) << run.err;
            EXPECT_EQ(run.out, "");
            return;
        }
        EXPECT_EQ(run.exitCode, seen.exitCode) << run.err;
        Json report = jsonOf(run);
        EXPECT_EQ(report["result"], seen.result) << run.out;
        if (seen.message.empty()) {
            EXPECT_EQ(run.err.find("vortel-cli: "), std::string::npos) << run.err;
        } else {
            EXPECT_NE(run.err.find("vortel-cli: " + seen.message), std::string::npos) << run.err;
        }
    }

    // The device holds the new program and maps and the user's own files.
    void expectUpdated(const Tree& device) const {
        EXPECT_EQ(device.count("Navi/Kestra.exe") ? device.at("Navi/Kestra.exe") : "",
                  digestText(kSampleProgram));
        EXPECT_TRUE(device.count("Navi/Maps/TW_2014_08-26_A.key"));
        for (const char* own : {"Navi/Save/KSTPOI17.DAT", "Navi/HikeMate/FireHydrant.htb"}) {
            EXPECT_EQ(device.count(own) ? device.at(own) : "", before_.at(own)) << own;
        }
    }

    // The next start after a cell: whatever the first run left, it ends updated, with the
    // interrupted install put right first, and its backup is the device as it was before.
    void expectNextStartUpdates(Bench& bench, int recovery) {
        CliRun run = start(bench).finish(kRunLimit);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        Json report = jsonOf(run);
        EXPECT_EQ(report["result"], 0);
        ASSERT_FALSE(report["steps"].empty());
        if (recovery == kNoRecovery) {
            EXPECT_NE(report["steps"][0]["name"], "recover");
        } else {
            EXPECT_EQ(report["steps"][0]["name"], "recover");
            EXPECT_EQ(report["steps"][0]["result"], recovery);
        }
        const Tree device = bench.tree();
        expectUpdated(device);
        EXPECT_EQ(backupOf(bench), before_);
        EXPECT_EQ(lostFiles(before_, device, backupOf(bench)), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(bench.work + "/install.journal"));  // nothing left to put right
    }

    void runCell(const Cell& cell, Bench& bench) {
        SCOPED_TRACE(cell.name);
        prepare(bench);
        if (HasFatalFailure()) return;
        CliRun run = start(bench, cell.rules).finish(kRunLimit);
        ASSERT_NE(run.err.find("fault_preload: " + cell.fired), std::string::npos) << run.err;
        EXPECT_EQ(statusWhenHit(run.err, cell.fired), cell.during);
        expectSeen(run, cell.seen);
        const Tree device = bench.tree();
        if (cell.deviceUnchanged) {
            EXPECT_EQ(device, before_);
        }
        EXPECT_EQ(lostFiles(before_, device, backupOf(bench)), std::vector<std::string>{});

        switch (cell.then) {
            case Then::startAgain:
                break;
            case Then::plugBackIn:
                ASSERT_FALSE(bench.device.mounted());
                // Nothing at all went where the device was: the folder left behind is the
                // computer's disk.
                EXPECT_EQ(entriesBelow(bench.device.path()), std::vector<std::string>{});
                ASSERT_TRUE(bench.device.plugBackIn());
                break;
            case Then::freeDeviceRoom:
                ASSERT_TRUE(fs::remove(bench.device / kFiller));
                break;
            case Then::freeComputerRoom:
                ASSERT_TRUE(fs::remove(bench.drive + "/" + kFiller));
                break;
        }
        expectNextStartUpdates(bench, cell.recovery);
    }

    void runCells(const std::vector<Cell>& cells, const std::vector<std::string>& arguments = {}) {
        for (const Cell& cell : cells) {
            Bench bench;
            bench.extraArguments = arguments;
            runCell(cell, bench);
        }
    }

    // Changes the served update description for one cell.
    class CatalogEdit {
      public:
        CatalogEdit(const TempDir& catalog, const std::string& from, const std::string& to)
            : path_(catalog / "vortel.xml"), original_(readFile(path_)) {
            std::string text = original_;
            replaceAll(text, from, to);
            writeFile(path_, text);
        }
        CatalogEdit(const CatalogEdit&) = delete;
        CatalogEdit& operator=(const CatalogEdit&) = delete;
        ~CatalogEdit() { writeFile(path_, original_); }

      private:
        std::string path_;
        std::string original_;
    };

    TempDir catalog_;
    ReferenceServer server_{catalog_.path()};
    Tree before_;
};

// A crash (SIGKILL) inside each job; the next start finds the journal, puts the device right
// and then updates it.
TEST_F(FaultMatrix, ACrashAtEachJobIsPutRightAtTheNextStart) {
    struct Crash {
        std::string name;
        std::vector<std::string> rules;
        std::string during;  // the status shown when it strikes
        bool unchanged;      // it strikes before the device is changed
        int recovery;        // the next start's "recover" step
        bool todaysRemoval = false;  // --format: the folder deleted whole rather than the planned removal
    };
    const int restored = static_cast<int>(RecoveryResult::restored);
    const int closed = static_cast<int>(RecoveryResult::closed);
    // clang-format off
    const std::vector<Crash> crashes = {
        {"crash during the download", {"close:1:kill:{work}/map.part2.rar"},
         "downloading 2/4 map.part2.rar", true, kNoRecovery},
        {"crash during the decompression", {"close:1:kill:{work}/_decompress_/_mapdata_/EU/Maps/europe.map"},
         "Unpacking the map data...", true, kNoRecovery},
        {"crash during the room check", {"openread:1:kill:{dev}/Navi/Maps/europe.map"},
         "Checking the room on the device...", true, kNoRecovery},
        {"crash during the backup", {"close:1:kill:{work}/_backup_/Navi/Save/KSTPOI17.DAT"},
         "Saving your files to the computer...", true, closed},
        {"crash during the planned removal", {"unlink:1:kill:{dev}/Navi/Save/KSTPOI17.DAT"},
         "Removing the files the update replaces...", false, restored},
        {"crash during deleteNavi", {"unlink:1:kill:{dev}/Navi/Save/KSTPOI17.DAT"},
         "Removing the old navigation program...", false, restored, true},
        {"crash while the placeholder program is written", {"close:1:kill:{dev}/Navi/Kestra.exe"},
         "Removing the files the update replaces...", false, restored},
        {"crash while the placeholder program is written after deleteNavi", {"close:1:kill:{dev}/Navi/Kestra.exe"},
         "Removing the old navigation program...", false, restored, true},
        {"crash during the install", {"close:1:kill:{dev}/Navi/Maps/europe.map"},
         "Installing the map data...", false, restored},
        {"crash during checkUpdateFiles", {"openread:2:kill:{dev}/Navi/Skin/day.skin"},
         "Checking the navigation program...", false, restored},
        {"crash while the real program file is copied", {"close:2:kill:{dev}/Navi/Kestra.exe"},
         "Checking the navigation program...", false, restored},
        {"crash during copyUserFiles", {"close:1:kill:{dev}/Navi/Save/KSTPOI17.DAT"},
         "Checking the navigation program...", false, closed},
        {"crash during the restore",
         {"close:1:corrupt:{dev}/Navi/Maps/europe.map", "close:1:kill:{dev}/Music/road-trip.mp3"},
         "Putting your files back on the device...", false, restored},
    };
    // clang-format on
    for (const Crash& crash : crashes) {
        Bench bench;
        if (crash.todaysRemoval) bench.extraArguments = {"--format"};
        runCell({crash.name,
                 crash.rules,
                 "killed the program at",
                 crash.during,
                 {kKilled, 0, ""},
                 crash.unchanged,
                 Then::startAgain,
                 crash.recovery},
                bench);
    }
}

// The device pulled inside each job and plugged in again as the pull left it.
TEST_F(FaultMatrix, ADevicePulledAtEachJobLosesNothingAndIsPutRightWhenItIsBack) {
    const std::string at = "detached the device after";
    const int restored = static_cast<int>(RecoveryResult::restored);
    const auto keptIn = [](const Bench& bench) {
        return Seen{1, static_cast<int>(ChainOutcome::restoreFailed),
                    kPutBack + bench.work + "/_backup_"};
    };
    enum Left { unchanged, toRestore, toCopyBack };  // what the pull leaves for the next start
    struct Pull {
        std::string name;
        std::vector<std::string> rules;
        std::string during;
        Left left;
        bool todaysRemoval = false;  // --format: the folder deleted whole rather than the planned removal
    };
    // The format, the other way of removal, has a test of its own.
    // clang-format off
    const std::vector<Pull> pulls = {
        {"pulled during the backup", {"close:1:detach={dev}:{work}/_backup_/Navi/HikeMate/FireHydrant.htb"},
         "Saving your files to the computer...", unchanged},
        {"pulled during the planned removal", {"unlink:1:detach={dev}:{dev}/Navi/Save/KSTPOI17.DAT"},
         "Removing the files the update replaces...", toRestore},
        {"pulled during deleteNavi", {"unlink:1:detach={dev}:{dev}/Navi/Save/KSTPOI17.DAT"},
         "Removing the old navigation program...", toRestore, true},
        {"pulled while the placeholder program is written", {"close:1:detach={dev}:{dev}/Navi/Kestra.exe"},
         "Removing the files the update replaces...", toRestore},
        {"pulled while the placeholder program is written after deleteNavi",
         {"close:1:detach={dev}:{dev}/Navi/Kestra.exe"}, "Removing the old navigation program...", toRestore, true},
        {"pulled during the install", {"close:1:detach={dev}:{dev}/Navi/Skin/day.skin"},
         "Installing the navigation program...", toRestore},
        {"pulled during checkUpdateFiles", {"openread:2:detach={dev}:{dev}/Navi/Maps/TW_2014_08-26_A.key"},
         "Checking the map data...", toRestore},
        {"pulled during copyUserFiles", {"close:1:detach={dev}:{dev}/Navi/Save/KSTPOI17.DAT"},
         "Checking the navigation program...", toCopyBack},
        {"pulled during the restore",
         {"close:1:corrupt:{dev}/Navi/Maps/europe.map", "close:1:detach={dev}:{dev}/Music/road-trip.mp3"},
         "Putting your files back on the device...", toRestore},
    };
    // clang-format on
    for (const Pull& pull : pulls) {
        Bench bench;
        if (pull.todaysRemoval) bench.extraArguments = {"--format"};
        const std::map<Left, std::pair<Seen, int>> expected = {
            {unchanged,
             {{1, static_cast<int>(ChainOutcome::backupIncomplete), kNotSaved}, kNoRecovery}},
            {toRestore, {keptIn(bench), restored}},
            {toCopyBack,
             {{1, static_cast<int>(ChainOutcome::userFilesNotCopied), notCopiedBack(bench.work)},
              static_cast<int>(RecoveryResult::closed)}},
        };
        const auto& [seen, recovery] = expected.at(pull.left);
        runCell({pull.name, pull.rules, at, pull.during, seen, pull.left == unchanged,
                 Then::plugBackIn, recovery},
                bench);
    }
}

// The device unmounted under the program (umount -l) with its mount folder left in place: the
// folder is the computer's disk now, and nothing meant for the device may go there; the
// backup and the journal wait for the device.
TEST_F(FaultMatrix, ADeviceUnmountedUnderItsFolderIsNeverTakenForTheFolder) {
    const int restored = static_cast<int>(RecoveryResult::restored);
    struct Unmount {
        std::string name;
        std::vector<std::string> rules;
        std::string during;
    };
    // clang-format off
    const std::vector<Unmount> unmounts = {
        {"unmounted during the install", {"close:1:unmount={dev}:{dev}/Navi/Skin/day.skin"},
         "Installing the navigation program..."},
        {"unmounted during the restore",
         {"close:1:corrupt:{dev}/Navi/Maps/europe.map", "close:1:unmount={dev}:{dev}/Music/road-trip.mp3"},
         "Putting your files back on the device..."},
        {"unmounted before a key file of the maps", {"close:1:unmount={dev}:{dev}/Navi/Maps/europe.map"},
         "Installing the map data..."},
    };
    // clang-format on
    for (const Unmount& unmount : unmounts) {
        Bench bench;
        runCell({unmount.name, unmount.rules, "unmounted the device after", unmount.during,
                 {1, static_cast<int>(ChainOutcome::restoreFailed), kPutBack + bench.work + "/_backup_"}, false,
                 Then::plugBackIn, restored},
                bench);
    }
    {
        // Once every installed file passed its check, the user's files are copied back: the
        // ones after the first must not land in the folder either.
        Bench bench;
        runCell({"unmounted while your files are copied back",
                 {"close:1:unmount={dev}:{dev}/Navi/Save/KSTPOI17.DAT"}, "unmounted the device after",
                 "Checking the navigation program...",
                 {1, static_cast<int>(ChainOutcome::userFilesNotCopied), notCopiedBack(bench.work)}, false,
                 Then::plugBackIn, static_cast<int>(RecoveryResult::closed)},
                bench);
    }
}

// The device pulled while the packages come in: the install waits for it and goes on when it
// is back; without it, the wait ends at the time-out, the device not changed.
TEST_F(FaultMatrix, ADevicePulledBeforeTheInstallIsWaitedFor) {
    const std::vector<std::string> pull = {"close:1:detach={dev}:{work}/map.part1.rar"};
    {
        SCOPED_TRACE("pulled during the download, plugged in again");
        Bench bench;
        prepare(bench);
        CliProcess run = start(bench, pull);
        ASSERT_TRUE(run.waitFor("fault_preload: detached the device after", kRunLimit)) << run.err();
        ASSERT_TRUE(bench.device.plugBackIn());
        CliRun ended = run.finish(kRunLimit);
        expectSeen(ended, {0, 0, ""});
        expectUpdated(bench.tree());
        EXPECT_EQ(backupOf(bench), before_);
    }
    {
        SCOPED_TRACE("pulled during the download, not back");
        Bench bench;
        bench.extraArguments = {"--timeout", "2"};
        runCell({"pulled during the download, not back",
                 pull,
                 "detached the device after",
                 "downloading 1/4 map.part1.rar",
                 {1, static_cast<int>(ChainOutcome::stopped), "The device was not found."},
                 true,
                 Then::plugBackIn,
                 kNoRecovery},
                bench);
    }
    {
        SCOPED_TRACE("no device at the start");
        Bench bench;
        prepare(bench);
        ASSERT_TRUE(bench.device.pull());
        CliRun run = start(bench).finish(kRunLimit);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("vortel-cli: the drive E: is not present"), std::string::npos)
            << run.err;
    }
}

// The device full before the install: the room check waits until the user makes room.
TEST_F(FaultMatrix, ADeviceTooFullForTheUpdateWaitsUntilRoomIsMade) {
    Bench bench;
    prepare(bench);
    struct statvfs volume {};
    ASSERT_EQ(::statvfs(bench.device.path().c_str(), &volume), 0);
    const std::uint64_t freeBytes = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
    ASSERT_EQ(runCommand("fallocate -l " + std::to_string(freeBytes - 8192) + " " +
                         quote(bench.device / kFiller)),
              0);
    CliProcess run = start(bench);
    ASSERT_TRUE(run.waitFor(" MB volume) does not have enough room: 1 MB more is needed", kRunLimit)) << run.err();
    ASSERT_TRUE(fs::remove(bench.device / kFiller));
    CliRun ended = run.finish(kRunLimit);
    expectSeen(ended, {0, 0, ""});
    const Tree device = bench.tree();
    expectUpdated(device);
    EXPECT_EQ(backupOf(bench), before_);
    EXPECT_EQ(lostFiles(before_, device, backupOf(bench)), std::vector<std::string>{});
}

// The device filling up (something else takes its room) in each job that writes to it.
TEST_F(FaultMatrix, ADeviceThatFillsUpAtEachJobThatWritesToItLosesNothing) {
    enum Told { restoredMap, notCopied, keptForRestore };
    struct Fill {
        std::string name;
        std::vector<std::string> rules;
        std::string during;
        Told told;
        bool unchanged;
        Then then;
        int recovery;
        bool todaysRemoval = false;  // --format: the folder deleted whole rather than the planned removal
    };
    const int restored = static_cast<int>(RecoveryResult::restored);
    const int closed = static_cast<int>(RecoveryResult::closed);
    // clang-format off
    const std::vector<Fill> fills = {
        // The restore also takes away what filled the device.
        {"the device fills while the placeholder program is written", {"close:1:fill={dev}:{dev}/Navi/Kestra.exe"},
         "Removing the files the update replaces...", restoredMap, true, Then::startAgain, kNoRecovery},
        {"the device fills while the placeholder program is written after deleteNavi",
         {"close:1:fill={dev}:{dev}/Navi/Kestra.exe"}, "Removing the old navigation program...", restoredMap, true,
         Then::startAgain, kNoRecovery, true},
        {"the device fills during the install", {"close:1:fill={dev}:{dev}/Navi/Maps/europe.map"},
         "Installing the map data...", restoredMap, true, Then::startAgain, kNoRecovery},
        {"the device fills during copyUserFiles", {"close:1:fill={dev}:{dev}/Navi/Save/KSTPOI17.DAT"},
         "Checking the navigation program...", notCopied, false, Then::freeDeviceRoom, closed},
        {"the device fills during the restore",
         {"close:1:corrupt:{dev}/Navi/Maps/europe.map", "close:1:fill={dev}:{dev}/Music/road-trip.mp3"},
         "Putting your files back on the device...", keptForRestore, false, Then::freeDeviceRoom, restored},
    };
    // clang-format on
    for (const Fill& fill : fills) {
        Bench bench;
        if (fill.todaysRemoval) bench.extraArguments = {"--format"};
        const std::map<Told, Seen> told = {
            {restoredMap,
             {1, static_cast<int>(ChainOutcome::restored), restoredAfter("map.part1.rar")}},
            {notCopied,
             {1, static_cast<int>(ChainOutcome::userFilesNotCopied), notCopiedBack(bench.work)}},
            {keptForRestore,
             {1, static_cast<int>(ChainOutcome::restoreFailed),
              kPutBack + bench.work + "/_backup_"}},
        };
        runCell({fill.name, fill.rules, "filled", fill.during, told.at(fill.told), fill.unchanged,
                 fill.then, fill.recovery},
                bench);
    }
}

// The computer's drive, the one the work folder is on, filling up around the backup.
TEST_F(FaultMatrix, TheComputersDriveFillingUpDuringTheBackupLeavesTheDeviceAlone) {
    const std::string at = "filled";
    struct Fill {
        std::string name;
        std::string rule;
        std::string during;
        Seen seen;
    };
    const Seen notSaved{1, static_cast<int>(ChainOutcome::backupIncomplete), kNotSaved};
    const std::vector<Fill> fills = {
        {"the computer's drive fills during the backup",
         "close:1:fill={drive}:{work}/_backup_/Music/road-trip.mp3", "Saving your files to the computer...",
         notSaved},
        // The backup is whole, but the drive has no room left for the install's journal: without
        // it a crash in the install could not be put right, so the device must not be changed.
        {"the computer's drive fills as the backup ends",
         "close:1:fill={drive}:{work}/_backup_/Navi/Kestra.exe", "Saving your files to the computer...", notSaved},
    };
    for (const Fill& fill : fills) {
        TmpfsMount drive(16ull << 20);
        ASSERT_TRUE(drive.ok());
        Bench bench;
        bench.drive = drive.path();
        bench.work = drive.path() + "/work";
        // A crash in the install, should it start, shows whether it could be put right.
        runCell({fill.name,
                 {fill.rule, "close:1:kill:{dev}/Navi/Maps/europe.map"},
                 at,
                 fill.during,
                 fill.seen,
                 true,
                 Then::freeComputerRoom,
                 kNoRecovery},
                bench);
    }

    SCOPED_TRACE("the computer's drive full before the backup, room made");
    TmpfsMount drive(16ull << 20);
    ASSERT_TRUE(drive.ok());
    Bench bench;
    bench.drive = drive.path();
    bench.work = drive.path() + "/work";
    prepare(bench);
    CliProcess run = start(bench, {"close:1:fill={drive}:{work}/_decompress_/_program_/System.bin"});
    ASSERT_TRUE(run.waitFor("does not have enough room: 1 MB more is needed", kRunLimit)) << run.err();
    EXPECT_EQ(statusWhenHit(run.err(), at), "Unpacking the navigation program...");
    ASSERT_TRUE(fs::remove(drive.path() + "/" + kFiller));
    CliRun ended = run.finish(kRunLimit);
    expectSeen(ended, {0, 0, ""});
    expectUpdated(bench.tree());
    EXPECT_EQ(backupOf(bench), before_);
}

Fault fault(Fault::Kind kind, int times, std::uint64_t bytes) {
    Fault f;
    f.kind = kind;
    f.times = times;
    f.bytes = bytes;
    return f;
}

// The server failing while the packages come in, and a damaged package.
TEST_F(FaultMatrix, ServerFaultsAndDamagedPackagesNeverReachTheDevice) {
    const std::string volume = "/packages/map.part2.rar";
    struct Case {
        std::string name;
        std::vector<Fault> faults;  // in the order of the requests they spoil
        std::vector<std::string> extraArguments;
        Seen seen;
    };
    Fault loop = fault(Fault::Kind::redirectPage, -1, 0);
    loop.target = server_.baseUrl() + volume.substr(1);
    const std::vector<Case> cases = {
        {"the connection dropped once during a download",
         {fault(Fault::Kind::dropAfter, 1, 40000)},
         {},
         {0, 0, ""}},
        {"a wrong digest every time",
         {fault(Fault::Kind::corrupt, -1, 0)},
         {"--timeout", "1"},
         {1, 1, "gave up downloading map.part2.rar (file 2 of "}},
        {"a Content-Length longer than the body", {fault(Fault::Kind::longLength, 1, 5000)}, {}, {0, 0, ""}},
        {"a Content-Length shorter than the body", {fault(Fault::Kind::shortLength, 1, 5000)}, {}, {0, 0, ""}},
        {"a body without end", {fault(Fault::Kind::endless, 1, 0)}, {}, {0, 0, ""}},
        {"500, then the package", {fault(Fault::Kind::serverError, 1, 0)}, {}, {0, 0, ""}},
        {"a range answered with the whole file",
         {fault(Fault::Kind::dropAfter, 1, 40000), fault(Fault::Kind::noRanges, 1, 0)},
         {},
         {0, 0, ""}},
        {"a body that changed between a request and its resumption",
         {fault(Fault::Kind::dropAfter, 1, 40000), fault(Fault::Kind::changed, 1, 0)},
         {},
         {0, 0, ""}},
        {"a redirection page that leads back to itself",
         {loop},
         {"--timeout", "1"},
         {1, 1, "gave up downloading map.part2.rar (file 2 of "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clearFaults();
        for (const Fault& f : c.faults) server_.addFault(volume, f);
        Bench bench;
        bench.extraArguments = c.extraArguments;
        prepare(bench);
        CliRun run = start(bench).finish(kRunLimit);
        expectSeen(run, c.seen);
        if (c.seen.exitCode == 0) {
            expectUpdated(bench.tree());
            EXPECT_GE(server_.countRequests(volume), 2u);
        } else {
            // The download step reports the digest mismatch.
            EXPECT_EQ(jsonOf(run)["steps"].back(), Json({{"name", "download"}, {"result", 6}}));
            EXPECT_EQ(bench.tree(), before_);
        }
    }
    server_.clearFaults();

    SCOPED_TRACE("a damaged volume served with its own digest");
    const std::string served = catalog_ / "packages/map.part2.rar";
    const std::string good = readFile(served);
    std::string damaged = good;
    damaged[damaged.size() / 2] = static_cast<char>(~damaged[damaged.size() / 2]);
    writeFile(served, damaged);
    CatalogEdit edit(catalog_, sha1Hex(good), sha1Hex(damaged));
    Bench bench;
    prepare(bench);
    CliRun run = start(bench).finish(kRunLimit);
    writeFile(served, good);
    expectSeen(run,
               {1, static_cast<int>(ChainOutcome::extractionFailed),
                "The package map.part1.rar could not be unpacked. Your device was not changed."});
    EXPECT_EQ(bench.tree(), before_);
}

// Ctrl+C during a package's transfer ends the update at once with 130, the device untouched and
// what arrived kept; the next start asks only for the rest and updates the device.
TEST_F(FaultMatrix, AnInterruptDuringTheDownloadIsResumedByTheNextStart) {
    const std::string volume = "/packages/map.part2.rar";
    Fault slow = fault(Fault::Kind::slow, 1, 0);
    slow.delayMs = 200;
    server_.addFault(volume, slow);
    Bench bench;
    prepare(bench);
    const std::string partial = bench.work + "/map.part2.rar";
    {
        CliProcess run = start(bench);
        ASSERT_TRUE(run.waitFor("map.part2.rar", kRunLimit)) << run.err();
        for (int wait = 0; wait < 500 && !fs::exists(partial); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(run.sendSignal(SIGINT));
        CliRun ended = run.finish(kRunLimit);
        EXPECT_EQ(ended.exitCode, 130) << ended.err;
    }
    EXPECT_EQ(bench.tree(), before_);
    ASSERT_TRUE(fs::exists(partial));
    const std::uint64_t kept = fs::file_size(partial);
    EXPECT_GT(kept, 0u);

    CliRun again = start(bench).finish(kRunLimit);
    expectSeen(again, {0, 0, ""});
    expectUpdated(bench.tree());
    std::vector<RequestRecord> requests = server_.requests();
    std::vector<std::string> ranges;
    for (const RequestRecord& r : requests) {
        if (r.path == volume) ranges.push_back(r.range);
    }
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=" + std::to_string(kept) + "-"}));
}

// The old program removed by a format of the device (another model, no removal mode, and the
// quick format asked for) rather than by deleting its folder.
TEST_F(FaultMatrix, AFormatCutOffByACrashOrAPullIsPutRight) {
    CatalogEdit model(catalog_, "KESTRA-M9", "KESTRA-T5");
    CatalogEdit mode(catalog_, "    <RemoveMode>DeleteMode</RemoveMode>\n", "");
    const std::vector<std::string> format = {"--format"};
    const int restored = static_cast<int>(RecoveryResult::restored);
    runCells({{"crash during the format",
               {"unlink:1:kill:{dev}/Navi/Save/KSTPOI17.DAT"},
               "killed the program at",
               "Formatting the device...",
               {kKilled, 0, ""},
               false,
               Then::startAgain,
               restored},
              // What lies outside the navigation folder comes back right after the format.
              {"crash while the user's files come back after the format",
               {"close:1:kill:{dev}/Music/road-trip.mp3"},
               "killed the program at",
               "Putting your files back on the device...",
               {kKilled, 0, ""},
               false,
               Then::startAgain,
               restored},
              {"the device fills before the user's files come back after the format",
               {"openwrite:1:fill={dev}:{dev}/Music/road-trip.mp3"},
               "filled",
               "Putting your files back on the device...",
               {1, static_cast<int>(ChainOutcome::restored),
                "Your files Music/road-trip.mp3 could not be put back on the device after it was formatted, so "
                "the update was not installed. Your device was restored to how it was before the update."},
               true,
               Then::startAgain,
               kNoRecovery}},
             format);
    // Without the setting the same device is not formatted: the planned removal, cut off.
    runCells({{"crash during the planned removal of a device that would be formatted",
               {"unlink:1:kill:{dev}/Navi/Save/KSTPOI17.DAT"},
               "killed the program at",
               "Removing the files the update replaces...",
               {kKilled, 0, ""},
               false,
               Then::startAgain,
               restored}});
    Bench bench;
    bench.extraArguments = format;
    runCell({"pulled during the format",
             {"unlink:1:detach={dev}:{dev}/Navi/Save/KSTPOI17.DAT"},
             "detached the device after",
             "Formatting the device...",
             {1, static_cast<int>(ChainOutcome::restoreFailed), kPutBack + bench.work + "/_backup_"},
             false,
             Then::plugBackIn,
             restored},
            bench);
}

// The start that puts a cut-off install right is itself cut off while it restores the device:
// the journal still holds, and the start after it restores the device again.
TEST_F(FaultMatrix, ARecoveryCutOffByACrashOrAPullIsPutRightAtTheNextStart) {
    const std::string crashInTheInstall = "close:1:kill:{dev}/Navi/Maps/europe.map";
    struct Cut {
        std::string name;
        std::string rule;
        std::string fired;
        Seen seen;
        Then then;
    };
    const std::vector<Cut> cuts = {
        {"crash during the recovery", "close:1:kill:{dev}/Music/road-trip.mp3", "killed the program at",
         {kKilled, 0, ""}, Then::startAgain},
        {"pulled during the recovery", "close:1:detach={dev}:{dev}/Music/road-trip.mp3",
         "detached the device after", {1, 1, "the interrupted install could not be put right"},
         Then::plugBackIn},
        {"unmounted during the recovery, its folder left", "close:1:unmount={dev}:{dev}/Music/road-trip.mp3",
         "unmounted the device after", {1, 1, "the interrupted install could not be put right"},
         Then::plugBackIn},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        Bench bench;
        prepare(bench);
        CliRun first = start(bench, {crashInTheInstall}).finish(kRunLimit);
        ASSERT_EQ(first.signal, SIGKILL) << first.err;
        ASSERT_TRUE(fs::exists(bench.work + "/install.journal"));

        CliRun second = start(bench, {cut.rule}).finish(kRunLimit);
        ASSERT_NE(second.err.find("fault_preload: " + cut.fired), std::string::npos) << second.err;
        EXPECT_EQ(statusWhenHit(second.err, cut.fired), "Putting your files back on the device...");
        expectSeen(second, cut.seen);
        EXPECT_EQ(lostFiles(before_, bench.tree(), backupOf(bench)), std::vector<std::string>{});
        EXPECT_TRUE(fs::exists(bench.work + "/install.journal"));  // still to be put right
        if (cut.then == Then::plugBackIn) {
            ASSERT_TRUE(bench.device.plugBackIn());
        }
        expectNextStartUpdates(bench, static_cast<int>(RecoveryResult::restored));
    }
}

// An install cut off on one device; at the next start another device of the same size and the
// same label (or, like the first, none) is where the first was. It is never taken for it: the
// start changes nothing and keeps the backup and the journal, and once the device itself is
// back it is put right and updated.
TEST_F(FaultMatrix, AnotherDeviceOfTheSameSizeAndLabelIsNeverTakenForOneCutOff) {
    struct Pair {
        std::string name;
        bool cards;  // two ext4 cards on loop devices labelled alike; else two tmpfs without label
    };
    for (const Pair& pair : {Pair{"two devices without label", false}, Pair{"two cards labelled KESTRA", true}}) {
        SCOPED_TRACE(pair.name);
        Bench bench;
        Device otherTmpfs(kDeviceSize);
        std::unique_ptr<LoopExt4Mount> card, otherCard;
        if (pair.cards) {
            card = std::make_unique<LoopExt4Mount>(kDeviceSize, "KESTRA");
            otherCard = std::make_unique<LoopExt4Mount>(kDeviceSize, "KESTRA");
            if (!card->ok() || !otherCard->ok()) GTEST_SKIP() << "ext4 on a loop device cannot be mounted here";
            bench.mountedAt = card->path();
        }
        const std::string deviceRoot = bench.root();
        const std::string otherRoot = pair.cards ? otherCard->path() : otherTmpfs.path();
        prepare(bench);
        writeFile(otherRoot + "/DCIM/holiday.jpg", "someone else's photo");
        const Tree otherBefore = treeDigests(otherRoot);

        CliRun first = start(bench, {"close:1:kill:{dev}/Navi/Maps/europe.map"}).finish(kRunLimit);
        ASSERT_EQ(first.signal, SIGKILL) << first.err;

        bench.mountedAt = otherRoot;
        CliRun second = start(bench).finish(kRunLimit);
        EXPECT_EQ(second.exitCode, 1) << second.err;
        Json report = jsonOf(second);
        ASSERT_FALSE(report["steps"].empty()) << second.out;
        EXPECT_EQ(report["steps"][0]["name"], "recover");
        EXPECT_EQ(report["steps"][0]["result"], static_cast<int>(RecoveryResult::failed));
        EXPECT_EQ(treeDigests(otherRoot), otherBefore);
        EXPECT_TRUE(fs::exists(bench.work + "/install.journal"));
        EXPECT_EQ(backupOf(bench), before_);

        bench.mountedAt = deviceRoot;
        expectNextStartUpdates(bench, static_cast<int>(RecoveryResult::restored));
    }
}

// An install cut off in its format (the journal says a format was under way), then another card
// of the same size and label where the device was: on tmpfs, or an ext4 card whose UUID the
// journal holds. It is never taken for the device, and the message says which one is.
TEST_F(FaultMatrix, AnotherCardIsNeverTakenForOneWhoseFormatWasCutOff) {
    CatalogEdit model(catalog_, "KESTRA-M9", "KESTRA-T5");
    CatalogEdit mode(catalog_, "    <RemoveMode>DeleteMode</RemoveMode>\n", "");
    for (bool cards : {false, true}) {
        SCOPED_TRACE(cards ? "two ext4 cards labelled KESTRA" : "two tmpfs without label");
        Bench bench;
        bench.extraArguments = {"--format"};
        Device otherTmpfs(kDeviceSize);
        std::unique_ptr<LoopExt4Mount> card, otherCard;
        if (cards) {
            card = std::make_unique<LoopExt4Mount>(kDeviceSize, "KESTRA");
            otherCard = std::make_unique<LoopExt4Mount>(kDeviceSize, "KESTRA");
            if (!card->ok() || !otherCard->ok())
                GTEST_SKIP() << "ext4 on a loop device cannot be mounted here";
            bench.mountedAt = card->path();
        }
        const std::string deviceRoot = bench.root();
        const std::string otherRoot = cards ? otherCard->path() : otherTmpfs.path();
        prepare(bench);
        writeFile(otherRoot + "/DCIM/holiday.jpg", "someone else's photo");
        const Tree otherBefore = treeDigests(otherRoot);

        CliRun first =
            start(bench, {"unlink:1:kill:{dev}/Navi/Save/KSTPOI17.DAT"}).finish(kRunLimit);
        ASSERT_EQ(first.signal, SIGKILL) << first.err;
        ASSERT_NE(readFile(bench.work + "/install.journal").find("deviceFormatting=1\n"),
                  std::string::npos);

        bench.mountedAt = otherRoot;
        CliRun second = start(bench).finish(kRunLimit);
        EXPECT_EQ(second.exitCode, 1) << second.err;
        Json report = jsonOf(second);
        ASSERT_FALSE(report["steps"].empty()) << second.out;
        EXPECT_EQ(report["steps"][0], Json({{"name", "recover"},
                                            {"result", static_cast<int>(RecoveryResult::failed)}}));
        EXPECT_EQ(treeDigests(otherRoot), otherBefore);
        EXPECT_NE(
            second.err.find(
                "E: is not the device whose update was cut off, so it was not changed. Connect "
                "that device (" +
                std::string(cards ? "label KESTRA, " : "no label, 64 MB")),
            std::string::npos)
            << second.err;
        EXPECT_EQ(backupOf(bench), before_);

        bench.mountedAt = deviceRoot;
        expectNextStartUpdates(bench, static_cast<int>(RecoveryResult::restored));
    }
}

// Cut off after the format, once the POI file left the card, then the journal damaged: the next
// start writes no device and keeps the backup under a name of its own, which the start after it,
// updating the half-cleared card, does not replace.
TEST_F(FaultMatrix, ADamagedJournalNeverLetsTheNextBackupReplaceTheOnlyGoodOne) {
    CatalogEdit model(catalog_, "KESTRA-M9", "KESTRA-T5");
    CatalogEdit mode(catalog_, "    <RemoveMode>DeleteMode</RemoveMode>\n", "");
    const struct {
        const char* name;
        std::function<void(const std::string& journal)> damage;
    } damages[] = {
        {"cut to 10 bytes", [](const std::string& journal) { fs::resize_file(journal, 10); }},
        {"emptied", [](const std::string& journal) { fs::resize_file(journal, 0); }},
        {"stage=Changing",
         [](const std::string& journal) {
             std::string text = readFile(journal);
             replaceAll(text, "stage=changing", "stage=Changing");
             writeFile(journal, text);
         }},
        {"CRLF line ends",
         [](const std::string& journal) {
             std::string text = readFile(journal);
             replaceAll(text, "\n", "\r\n");
             writeFile(journal, text);
         }},
        {"a folder in its place",
         [](const std::string& journal) {
             fs::remove(journal);
             fs::create_directories(journal);
         }},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        Bench bench;
        bench.extraArguments = {"--format"};  // the card is half cleared by the format
        prepare(bench);
        CliRun first = start(bench, {"close:1:kill:{dev}/Music/road-trip.mp3"}).finish(kRunLimit);
        ASSERT_EQ(first.signal, SIGKILL) << first.err;
        const Tree halfCleared = bench.tree();
        ASSERT_FALSE(halfCleared.count("Navi/Save/KSTPOI17.DAT"));
        damage.damage(bench.work + "/install.journal");

        CliRun second = start(bench).finish(kRunLimit);
        EXPECT_EQ(second.exitCode, 1) << second.err;
        Json report = jsonOf(second);
        ASSERT_FALSE(report["steps"].empty()) << second.out;
        EXPECT_EQ(
            report["steps"][0],
            Json({{"name", "recover"}, {"result", static_cast<int>(RecoveryResult::damaged)}}));
        EXPECT_EQ(report["steps"].size(), 1u);
        EXPECT_EQ(bench.tree(), halfCleared);
        std::string kept;
        for (const auto& entry : fs::directory_iterator(bench.work)) {
            if (entry.path().filename().string().starts_with("_backup_kept-")) kept = entry.path();
        }
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(treeDigests(kept), before_);
        EXPECT_NE(second.err.find("vortel-cli: The record of the cut-off update is damaged"),
                  std::string::npos)
            << second.err;
        EXPECT_NE(second.err.find(kept + ", which no later backup replaces"), std::string::npos)
            << second.err;

        // The user goes on: the card is updated, and the kept backup stays as it was.
        CliRun third = start(bench).finish(kRunLimit);
        EXPECT_EQ(third.exitCode, 0) << third.err;
        EXPECT_EQ(treeDigests(kept), before_);
        EXPECT_EQ(lostFiles(before_, bench.tree(), treeDigests(kept)), std::vector<std::string>{});
    }
}

// The program killed while it installs the map; the next start restores and updates.
Cell crashInTheInstall(const std::string& name) {
    return {name,
            {"close:1:kill:{dev}/Navi/Maps/europe.map"},
            "killed the program at",
            "Installing the map data...",
            {kKilled, 0, ""},
            false,
            Then::startAgain,
            static_cast<int>(RecoveryResult::restored)};
}

// A local update (packages beside a control file, "file://" sources) cut off in its install.
TEST_F(FaultMatrix, ALocalUpdateCutOffInItsInstallIsPutRight) {
    TempDir packages;
    ASSERT_TRUE(writeSampleControlFile(packages.path()));
    const std::vector<Cell> cells = {
        crashInTheInstall("crash during the install of a local update"),
        {"the device fills during the install of a local update",
         {"close:1:fill={dev}:{dev}/Navi/Maps/europe.map"},
         "filled",
         "Installing the map data...",
         {1, static_cast<int>(ChainOutcome::restored), restoredAfter("map.part1.rar")},
         true,
         Then::startAgain,
         kNoRecovery},
    };
    for (const Cell& cell : cells) {
        Bench bench;
        bench.controlFile = packages / "update.xml";
        runCell(cell, bench);
    }
}

// The device a FAT32 volume, as real devices are: a crash in the install and the next start.
TEST_F(FaultMatrix, AnUpdateOfAFatDeviceCutOffByACrashIsPutRight) {
    Bench bench;
    // No label: fusefat lists a volume label as a file of the root, which a real FAT never shows.
    bench.fat = std::make_unique<FatImage>(kDeviceSize, "");
    if (!bench.fat->ok()) GTEST_SKIP() << "mkfs.vfat or fusefat missing";
    runCell(crashInTheInstall("crash during the install onto a FAT device"), bench);
}

}  // namespace
}  // namespace vortel::test
