#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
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

std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        tree[fs::relative(entry.path(), root).string()] = entry.is_directory() ? "<dir>" : readFile(entry.path());
    }
    return tree;
}

std::vector<std::string> stepNames(const Json& report) {
    std::vector<std::string> names;
    for (const Json& step : report["steps"]) names.push_back(step["name"].get<std::string>());
    return names;
}

using Step = std::pair<std::string, int>;

// The report's last n steps as name and result.
std::vector<Step> lastSteps(const Json& report, std::size_t n) {
    std::vector<Step> steps;
    for (const Json& step : report["steps"]) {
        steps.emplace_back(step["name"].get<std::string>(), step["result"].get<int>());
    }
    steps.erase(steps.begin(), steps.end() - static_cast<std::ptrdiff_t>(std::min(n, steps.size())));
    return steps;
}

// A folder held open, so that what is on it stays readable after its file system is detached
// (the file system lives on while a descriptor holds it).
class HeldFolder {
public:
    explicit HeldFolder(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // A path to the folder through this process's descriptor, for other processes too.
    std::string path() const { return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

class CliUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        if (!isRoot()) GTEST_SKIP() << "mounting needs root";
        ASSERT_TRUE(device_.ok());
        ASSERT_TRUE(writeSampleDevice(device_.path()));
    }
    std::string drives() const { return "VORTEL_DRIVES=" + quote("E=" + device_.path()) + " "; }
    std::string onDevice(const std::string& path) const { return device_.path() + "/" + path; }

    TmpfsMount device_{600ull << 20};
    TempDir work_, config_;
};

TEST_F(CliUpdate, UpdatesTheDeviceFromTheServerAndKeepsTheUsersFiles) {
    TempDir catalog;
    ASSERT_TRUE(writeSampleCatalog(catalog.path()));
    ReferenceServer server(catalog.path());
    ASSERT_TRUE(server.start());
    std::string home = settingsHome(config_.path(), server.baseUrl() + "probe");
    writeFile(home + "/VORTEL.conf", readFile(home + "/VORTEL.conf") + "placeholderUrl=" + server.baseUrl() +
                                         "Fake/Kestra.exe\n");
    const std::string args = "update --drive E: --main-server " + quote(server.baseUrl()) + " --alternate-server " +
                             quote(server.baseUrl()) + " --config-home " + quote(home) + " --work " +
                             quote(work_.path());

    CliRun run = runCli(args, drives());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Json report = jsonOf(run);
    EXPECT_EQ(report["result"], 0);
    EXPECT_EQ(report["mapVersion"], kSampleMapVersion);
    EXPECT_EQ(report["programVersion"], kSampleProgramVersion);
    EXPECT_EQ(readFile(onDevice("Navi/Kestra.exe")), kSampleProgram);
    EXPECT_EQ(readFile(onDevice("Navi/HikeMate/FireHydrant.htb")), "my hiking tracks\n");
    EXPECT_EQ(readFile(onDevice("Music/road-trip.mp3")).size(), 40000u);
    EXPECT_EQ(snapshot(onDevice("Navi/Save")),
              (std::map<std::string, std::string>{{"KSTPOI17.DAT", "my favourite places\n"}}));
    EXPECT_NE(readFile(home + "/VORTEL.conf").find("programVersion=2.0\n"), std::string::npos);

    // Run again: the device is up to date and nothing is downloaded or installed.
    CliRun again = runCli(args, drives());
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(stepNames(jsonOf(again)), (std::vector<std::string>{"check", "detect", "upToDate"}));
}

TEST_F(CliUpdate, InstallsLocalPackagesAndStopsOnADamagedOne) {
    TempDir packages, catalog;
    ASSERT_TRUE(writeSampleControlFile(packages.path()));
    // No placeholder lies beside the tool: it is fetched, here from a loopback server.
    writeFile(catalog / "Fake/Kestra.exe", "placeholder\n");
    ReferenceServer server(catalog.path());
    ASSERT_TRUE(server.start());
    writeFile(config_ / "VORTEL.conf", "placeholderUrl=" + server.baseUrl() + "Fake/Kestra.exe\n");
    const std::string args = "update --drive E: --xml " + quote(packages / "update.xml") + " --config-home " +
                             quote(config_.path()) + " --work " + quote(work_.path());
    std::map<std::string, std::string> before = snapshot(device_.path());

    writeFile(packages / "map.part2.rar", "damaged");
    CliRun refused = runCli(args, drives());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("map.part2.rar"), std::string::npos) << refused.err;
    EXPECT_EQ(snapshot(device_.path()), before);

    ASSERT_TRUE(writeSampleControlFile(packages.path()));
    CliRun run = runCli(args, drives());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(onDevice("Navi/Kestra.exe")), kSampleProgram);
    // Local updates record no versions.
    EXPECT_EQ(readFile(config_ / "VORTEL.conf").find("Version="), std::string::npos);
}

// Without --work the work folder is the user's own state folder. An install that an earlier
// version journalled in its shared temp folder is still finished there, once, and only when that
// folder is the user's own: another user's folder could hold any "backup".
TEST_F(CliUpdate, WorksInTheStateFolderAndFinishesAnInstallJournalledInTheOldPlace) {
    TempDir scratch;
    const std::string old = scratch / "tmp/_vortel_";
    ASSERT_EQ(runCommand("mkdir -p " + quote(old + "/_backup_") + " && cp -a " + quote(device_.path() + "/.") + " " +
                         quote(old + "/_backup_")),
              0);
    ASSERT_EQ(::chmod(old.c_str(), 0755), 0);
    const Tree backedUp = treeDigests(old + "/_backup_");
    const std::string journal = old + "/install.journal";
    auto cutOff = [&] {
        writeFile(journal, "stage=changing\ndeviceRoot=E:\n");  // as the earlier version wrote it
        fs::remove(onDevice("Navi/Kestra.exe"));
        writeFile(onDevice("Navi/half-installed.bin"), "half");
    };
    const std::string args = "update --drive E: --main-server http://127.0.0.1:1/ --alternate-server "
                             "http://127.0.0.1:1/ --config-home " + quote(config_.path());
    const std::string env = drives() + "XDG_STATE_HOME=" + quote(scratch / "state") + " TMPDIR=" +
                            quote(scratch / "tmp") + " ";

    cutOff();
    CliRun run = runCli(args, env);
    Json report = jsonOf(run);
    ASSERT_FALSE(report["steps"].empty()) << run.err;
    EXPECT_EQ(report["steps"][0]["name"], "recover");
    EXPECT_EQ(report["steps"][0]["result"], static_cast<int>(install::RecoveryResult::restored));
    EXPECT_EQ(treeDigests(device_.path()), backedUp);
    EXPECT_FALSE(fs::exists(journal));
    struct stat st {};
    ASSERT_EQ(::lstat((scratch / "state/vortel").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // The same journal in a folder that another user owns is left alone, and so is the device.
    cutOff();
    ASSERT_EQ(::chown(old.c_str(), 65534, 65534), 0);
    const Tree changed = treeDigests(device_.path());
    CliRun refused = runCli(args, env);
    EXPECT_EQ(stepNames(jsonOf(refused))[0], "check") << refused.err;
    EXPECT_EQ(treeDigests(device_.path()), changed);
    EXPECT_TRUE(fs::exists(journal));

    // A work folder that is a link is refused before anything is written.
    fs::remove_all(scratch / "state/vortel");
    fs::create_directories(scratch / "theirs");
    fs::create_directory_symlink(scratch / "theirs", scratch / "state/vortel");
    CliRun linked = runCli(args, env);
    EXPECT_EQ(linked.exitCode, 2);
    EXPECT_NE(linked.err.find("symbolic link"), std::string::npos) << linked.err;
    EXPECT_TRUE(fs::is_empty(scratch / "theirs"));
    EXPECT_EQ(treeDigests(device_.path()), changed);
}

// Whole updates from the reference server with faults injected into the real vortel-cli by a hook
// loaded before it (LD_PRELOAD), to see what the user is left with.
class CliUpdateFault : public CliUpdate {
protected:
    static constexpr std::chrono::seconds kRunLimit{120};

    void SetUp() override {
        CliUpdate::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(writeSampleCatalog(catalog_.path()));
        ASSERT_TRUE(server_.start());
        before_ = treeDigests(device_.path());
    }

    // Settings in a fresh folder, for --config-home.
    std::string settings(const TempDir& folder) const {
        std::string home = settingsHome(folder.path(), server_.baseUrl() + "probe");
        writeFile(home + "/VORTEL.conf",
                  readFile(home + "/VORTEL.conf") + "placeholderUrl=" + server_.baseUrl() + "Fake/Kestra.exe\n");
        return home;
    }
    std::vector<std::string> updateArguments(const std::string& home, const std::string& work) const {
        return {"update",          "--drive", "E:",  "--main-server", server_.baseUrl(), "--alternate-server",
                server_.baseUrl(), "--config-home", home, "--work", work};
    }
    // The environment of a run: the device as drive E and the hook with its fault variables.
    static std::vector<std::string> faultEnvironment(const std::string& device, std::vector<std::string> faults) {
        faults.push_back("VORTEL_DRIVES=E=" + device);
        faults.push_back(std::string("LD_PRELOAD=") + VORTEL_FAULT_PRELOAD);
        return faults;
    }
    CliRun update(const std::string& home, const std::string& work, const std::string& device,
                  const std::vector<std::string>& faults) const {
        CliProcess run(updateArguments(home, work), faultEnvironment(device, faults));
        EXPECT_TRUE(run.started());
        return run.finish(kRunLimit);
    }
    void resetDevice() {
        for (const auto& entry : fs::directory_iterator(device_.path())) fs::remove_all(entry.path());
        ASSERT_TRUE(writeSampleDevice(device_.path()));
    }

    TempDir catalog_;
    ReferenceServer server_{catalog_.path()};
    std::map<std::string, std::string> before_;
};

// Faults that stop the update at different points; each must leave the device byte for byte as it
// was, report the failure and say why.
TEST_F(CliUpdateFault, AFailedUpdateLeavesTheDeviceAsItWas) {
    using install::ChainOutcome;
    struct Case {
        const char* what;
        const char* fault;  // the hook's variable
        std::string path;   // the file it concerns
        const char* fired;  // what the hook reports when it acts
        ChainOutcome outcome;
        std::vector<Step> lastSteps;
        const char* message;
    };
    TempDir runs;
    const std::string work = runs / "work";
    const std::vector<Case> cases = {
        {"a map file altered after the install wrote it", "VORTEL_FAULT_CORRUPT_ON_CLOSE",
         onDevice("Navi/Maps/europe.map"), "corrupted", ChainOutcome::restored,
         {{"checkUpdateFiles", 1}, {"restore", 0}},
         "The update of map.part1.rar failed to install or to pass its check. Your device was restored to how it "
         "was before the update."},
        {"a program file altered, found by the second package's check", "VORTEL_FAULT_CORRUPT_ON_CLOSE",
         onDevice("Navi/Skin/day.skin"), "corrupted", ChainOutcome::restored,
         {{"checkUpdateFiles", 0}, {"checkUpdateFiles", 1}, {"restore", 0}}, "The update of prog.part1.rar failed"},
        {"an unpacked file that cannot be read for the install", "VORTEL_FAULT_EIO_ON_OPEN",
         work + "/_decompress_/_program_/Navi/Skin/day.skin", "EIO on open of", ChainOutcome::restored,
         {{"install", 1}, {"restore", 0}}, "The update of prog.part1.rar failed"},
        {"a device file that cannot be read for the backup", "VORTEL_FAULT_EIO_ON_OPEN",
         onDevice("Music/road-trip.mp3"), "EIO on open of", ChainOutcome::backupIncomplete,
         {{"checkFreespace", 0}, {"backup", 1}},
         "Your files could not all be saved to the computer, so the update was not installed. Your device was not "
         "changed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetDevice();
        fs::remove_all(work);
        TempDir config;
        const std::string home = settings(config);

        CliRun run = update(home, work, device_.path(), {std::string(c.fault) + "=" + c.path});
        ASSERT_NE(run.err.find("fault_preload: " + std::string(c.fired) + " " + c.path), std::string::npos) << run.err;
        EXPECT_EQ(run.exitCode, 1) << run.err;
        Json report = jsonOf(run);
        EXPECT_EQ(report["result"], static_cast<int>(c.outcome));
        EXPECT_EQ(lastSteps(report, c.lastSteps.size()), c.lastSteps);
        EXPECT_NE(run.err.find("vortel-cli: " + std::string(c.message)), std::string::npos) << run.err;
        EXPECT_EQ(treeDigests(device_.path()), before_);
        // Nothing of the update was recorded as installed.
        EXPECT_EQ(readFile(home + "/VORTEL.conf").find("Version="), std::string::npos);
    }
}

TEST_F(CliUpdateFault, ADeviceTooFullWaitsUntilRoomIsMadeAndThenUpdates) {
    struct statvfs volume {};
    ASSERT_EQ(::statvfs(device_.path().c_str(), &volume), 0);
    const std::uint64_t freeBytes = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
    const std::string filler = onDevice("Music/filler.bin");
    ASSERT_EQ(runCommand("fallocate -l " + std::to_string(freeBytes - 4096) + " " + quote(filler)), 0);
    const std::string home = settings(config_);

    CliProcess run(updateArguments(home, work_.path()), faultEnvironment(device_.path(), {}));
    ASSERT_TRUE(run.waitFor("Drive E space is not enough, still need 1 MB", kRunLimit))
        << run.err();
    ASSERT_TRUE(fs::remove(filler));
    CliRun done = run.finish(kRunLimit);

    ASSERT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(jsonOf(done)["result"], 0);
    EXPECT_EQ(readFile(onDevice("Navi/Kestra.exe")), kSampleProgram);
    EXPECT_EQ(readFile(onDevice("Navi/Save/KSTPOI17.DAT")), "my favourite places\n");
    EXPECT_EQ(treeDigests(onDevice("Music")), (std::map<std::string, std::string>{
                                                  {"road-trip.mp3", before_.at("Music/road-trip.mp3")}}));
}

TEST_F(CliUpdateFault, ADevicePulledDuringTheInstallKeepsItsBackupAndIsRestoredWhenItIsBack) {
    HeldFolder held(device_.path());
    ASSERT_TRUE(held.ok());
    const std::string map = onDevice("Navi/Maps/europe.map");
    const std::string home = settings(config_);

    CliRun pulled = update(home, work_.path(), device_.path(),
                           {"VORTEL_FAULT_DETACH_ON_CLOSE=" + map, "VORTEL_FAULT_DETACH_MOUNT=" + device_.path()});
    ASSERT_NE(pulled.err.find("fault_preload: detached the device after " + map), std::string::npos) << pulled.err;
    EXPECT_EQ(pulled.exitCode, 1);
    EXPECT_EQ(jsonOf(pulled)["result"], static_cast<int>(install::ChainOutcome::restoreFailed));
    EXPECT_NE(pulled.err.find("vortel-cli: The update failed and your device could not be fully restored. Your files "
                              "are kept in " + work_.path() + "/_backup_"),
              std::string::npos)
        << pulled.err;
    EXPECT_EQ(treeDigests(work_ / "_backup_"), before_);

    // Plugged in again as the pull left it, now on another mount point.
    TmpfsMount again{600ull << 20};
    ASSERT_TRUE(again.ok());
    ASSERT_EQ(runCommand("cp -a " + quote(held.path() + "/.") + " " + quote(again.path())), 0);
    ASSERT_NE(treeDigests(again.path()), before_);

    CliRun recovered = update(home, work_.path(), again.path(), {});
    ASSERT_EQ(recovered.exitCode, 0) << recovered.err;
    Json report = jsonOf(recovered);
    ASSERT_FALSE(report["steps"].empty());
    EXPECT_EQ(report["steps"][0]["name"], "recover");
    EXPECT_EQ(report["steps"][0]["result"], static_cast<int>(install::RecoveryResult::restored));
    // This run's backup was taken from the recovered device: it is the device before the pull.
    EXPECT_EQ(treeDigests(work_ / "_backup_"), before_);
    EXPECT_EQ(readFile(again.path() + "/Navi/Kestra.exe"), kSampleProgram);
    EXPECT_EQ(readFile(again.path() + "/Navi/Save/KSTPOI17.DAT"), "my favourite places\n");
    EXPECT_EQ(readFile(again.path() + "/Navi/HikeMate/FireHydrant.htb"), "my hiking tracks\n");
}

}  // namespace
}  // namespace vortel::test
