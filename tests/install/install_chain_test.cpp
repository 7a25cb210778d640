#include "install/install_chain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "fileengine/user_data.h"
#include "install/install_journal.h"
#include "install/keep_outside_files.h"
#include "platform/file_system.h"
#include "platform/settings_store.h"
#include "platform/volume.h"
#include "rar_archiver.h"
#include "reference_server.h"
#include "chain_runner.h"
#include "test_support.h"

namespace vortel::install {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using discovery::ActionKind;
using discovery::UpdateInfo;
using discovery::UpdateInfos;
using discovery::UpdateSource;
using test::DriveMapping;
using test::TempDir;
using test::readFile;
using test::writeFile;

constexpr std::chrono::milliseconds kNoPause{0};

// No format service on this computer: the format empties the device root instead, as it does
// where udisks2 is missing. Counts the times a format was asked for.
class NoFormatService : public platform::FormatService {
public:
    bool available() override {
        ++asked;
        return false;
    }
    void format(const std::string&, const std::string&, const std::string&, bool, platform::FormatCallback) override {}
    int asked = 0;
};

std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        tree[fs::relative(entry.path(), root).string()] =
            entry.is_directory() ? "<dir>" : readFile(entry.path().string());
    }
    return tree;
}

UpdateInfo package(std::int32_t type, const std::string& version) {
    UpdateInfo info;
    info.type = type;
    info.version = version;
    UpdateSource source;
    source.uri = "http://127.0.0.1:1/not-fetched-here.rar";
    info.sources.push_back(source);
    return info;
}

test::RarMember file(const std::string& name, const std::string& content) {
    test::RarMember member;
    member.name = name;
    member.content = content;
    member.size = content.size();
    return member;
}

test::RarMember folder(const std::string& name) {
    test::RarMember member;
    member.name = name;
    member.directory = true;
    return member;
}

// Steps the chain through its jobs without running them, to see its decisions.
std::vector<JobKind> decisions(ChainContext context, std::vector<int> results = {}) {
    InstallChain chain(std::move(context));
    std::vector<JobKind> kinds;
    std::optional<ChainJob> job = chain.start();
    std::size_t i = 0;
    while (job && kinds.size() < 40) {
        kinds.push_back(job->kind);
        job = chain.jobDone(i < results.size() ? results[i] : 0);
        ++i;
    }
    return kinds;
}

TEST(InstallChainGauge, MovesAsTheJobsOfBothHalvesStart) {
    // first, second: the steps begun in each half; a second half of -1: the first one is not
    // over yet, 0: it is over and no step of the second has begun.
    struct Case {
        int first, second;
        std::uint32_t done, total;
        int value;
    } cases[] = {
        {1, -1, 0, 0, 0},     {2, -1, 0, 0, 12},   {3, -1, 0, 0, 25},     {4, -1, 0, 0, 37},
        {4, -1, 1, 2, 43},    {4, 0, 5, 10, 50},   {4, 1, 0, 0, 50},      {4, 2, 0, 0, 60},
        {4, 3, 0, 0, 70},     {4, 4, 0, 0, 80},    {4, 5, 0, 0, 90},      {4, 5, 99, 100, 99},
        {0, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        GaugeSteps steps = installGaugeSteps();
        for (int i = 0; i < c.first; ++i) steps.nextStep();
        if (c.second >= 0) steps.endPart();
        for (int i = 0; i < c.second; ++i) steps.nextStep();
        Progress progress;
        progress.beginStep("job", steps.current());
        progress.setBytes(c.done, c.total);
        EXPECT_EQ(progress.gaugePercent(), c.value) << c.first << " " << c.second;
    }
}

TEST(InstallChainDecisions, ChoosesBetweenFormattingAndDeletingTheFolder) {
    struct Case {
        const char* model;
        const char* removeMode;
        JobKind removal;
        bool quick;
    } cases[] = {
        {"KESTRA! M4", "FormatMode", JobKind::deleteNavi, true}, {"KESTRA-M9", "", JobKind::deleteNavi, true},
        {"kestra-m9", "", JobKind::format, true},                {"Other", "DeleteMode", JobKind::deleteNavi, true},
        {"Other", "", JobKind::format, true},                    {"Other", "LowLevelFormat", JobKind::format, false},
        {"", "deletemode", JobKind::format, true},
    };
    TempDir work;
    UpdateInfos program = {package(2, "1.0")};
    for (const Case& c : cases) {
        ChainContext context;
        context.updateList = &program;
        context.deviceRoot = "E:";
        context.workFolder = work.path() + "/";
        context.modelName = c.model;
        context.removeMode = c.removeMode;
        context.formatBeforeInstall = true;  // today's removal, not the planned one
        InstallChain chain(context);
        chain.start();
        ASSERT_EQ(chain.jobDone(0)->kind, JobKind::decompress);
        ASSERT_EQ(chain.jobDone(0)->kind, JobKind::checkFreeSpace);
        ASSERT_EQ(chain.jobDone(0)->kind, JobKind::backup);
        EXPECT_EQ(chain.closeState(), CloseState::deviceUnchanged);
        std::optional<ChainJob> removal = chain.jobDone(0);
        ASSERT_TRUE(removal);
        EXPECT_EQ(removal->kind, c.removal) << c.model << "/" << c.removeMode;
        EXPECT_EQ(chain.closeState(), CloseState::deviceChanging);
        if (c.removal == JobKind::format) {
            EXPECT_EQ(removal->quick, c.quick) << c.removeMode;
        }
        // Without a navigation folder the removal falls back to the root's Navi.
        if (c.removal == JobKind::deleteNavi) {
            EXPECT_EQ(removal->folder, "E:/Navi");
        }
    }
}

// By default the device is formatted only where the description asks for a format; elsewhere
// the update changes only what differs (removeReplaced), and the setting brings back today's
// quick format.
TEST(InstallChainDecisions, FormatsOnlyWhereAFormatIsAsked) {
    struct Case {
        const char* model;
        const char* removeMode;
        bool formatBeforeInstall;
        JobKind removal;
        bool quick;
    } cases[] = {
        {"Other", "", false, JobKind::removeReplaced, true},
        {"Other", "LowLevelFormat", false, JobKind::format, false},
        {"Other", "FormatMode", false, JobKind::format, true},
        {"Other", "DeleteMode", false, JobKind::removeReplaced, true},
        {"KESTRA-M9", "", false, JobKind::removeReplaced, true},
        {"Other", "", true, JobKind::format, true},
        {"KESTRA-M9", "", true, JobKind::deleteNavi, true},
    };
    TempDir work;
    UpdateInfos program = {package(2, "1.0")};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + "/" + c.removeMode + (c.formatBeforeInstall ? " with the setting" : ""));
        ChainContext context;
        context.updateList = &program;
        context.deviceRoot = "E:";
        context.workFolder = work.path() + "/";
        context.modelName = c.model;
        context.removeMode = c.removeMode;
        context.formatBeforeInstall = c.formatBeforeInstall;
        InstallChain chain(context);
        chain.start();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(chain.jobDone(0));  // decompress, room, backup
        std::optional<ChainJob> removal = chain.jobDone(0);
        ASSERT_TRUE(removal);
        EXPECT_EQ(removal->kind, c.removal);
        if (c.removal == JobKind::format) {
            EXPECT_EQ(removal->quick, c.quick);
        }
        EXPECT_EQ(chain.closeState(), CloseState::deviceChanging);
    }
}

// Without a navigation folder, an M4 whose user chose its car navigation keeps that program in
// "/CarNavi"; every other device, and an M4 that was never asked, in "/Navi".
TEST(InstallChainDecisions, TheCarChoiceOfAnM4RemovesTheCarNavigationFolder) {
    struct Case {
        const char* model;
        bool chosen;
        std::int32_t type;
        const char* folder;
    } cases[] = {
        {"KESTRA! M4", true, 1, "E:/CarNavi"}, {"KESTRA! M4", true, 2, "E:/Navi"},
        {"KESTRA! M4", true, 5101, "E:/Navi"},  // the choice's window was closed: outdoor
        {"KESTRA! M4", false, 1, "E:/Navi"},   {"KESTRA-M9", true, 1, "E:/Navi"},
    };
    TempDir work;
    UpdateInfos program = {package(2, "1.0")};
    for (const Case& c : cases) {
        ChainContext context;
        context.updateList = &program;
        context.deviceRoot = "E:";
        context.workFolder = work.path() + "/";
        context.modelName = c.model;
        context.removeMode = "DeleteMode";
        context.navigationType = c.type;
        context.navigationTypeChosen = c.chosen;
        context.formatBeforeInstall = true;  // today's removal names its folder
        InstallChain chain(context);
        chain.start();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(chain.jobDone(0));  // decompress, room, backup
        std::optional<ChainJob> removal = chain.jobDone(0);
        ASSERT_TRUE(removal);
        ASSERT_EQ(removal->kind, JobKind::deleteNavi);
        EXPECT_EQ(removal->folder, c.folder) << c.model << " " << c.chosen << " " << c.type;
    }
}

TEST(InstallChainDecisions, AnEmptyListRemovesNothing) {
    TempDir work;
    UpdateInfos empty;
    ChainContext context;
    context.updateList = &empty;
    context.deviceRoot = "E:";
    context.workFolder = work.path() + "/";
    context.recordVersions = false;
    DriveMapping nothing({});
    using K = JobKind;
    EXPECT_THAT(decisions(context), ElementsAre(K::detect, K::checkFreeSpace, K::backup, K::copyUserFiles));
}

TEST(InstallChainDecisions, RunsEveryJobInOrderAndStopsEarlyOnFailures) {
    TempDir work;
    UpdateInfos list = {package(1, "2014/8/26"), package(2, "1.0")};
    ChainContext context;
    context.updateList = &list;
    context.deviceRoot = "E:";
    context.workFolder = work.path() + "/";
    context.removeMode = "DeleteMode";
    context.recordVersions = false;
    context.placeholderPause = kNoPause;
    context.formatBeforeInstall = true;  // today's removal; the planned one below
    DriveMapping nothing({});

    using K = JobKind;
    EXPECT_THAT(decisions(context),
                ElementsAre(K::detect, K::decompress, K::decompress, K::checkFreeSpace, K::backup, K::deleteNavi,
                            K::placeProgram, K::install, K::install, K::checkUpdateFiles, K::checkUpdateFiles,
                            K::copyUserFiles));
    // A package that does not unpack ends the chain before the device is touched.
    EXPECT_THAT(decisions(context, {0, 0, 4}), ElementsAre(K::detect, K::decompress, K::decompress));
    // An incomplete backup ends it before the removal.
    EXPECT_THAT(decisions(context, {0, 0, 0, 0, 1}),
                ElementsAre(K::detect, K::decompress, K::decompress, K::checkFreeSpace, K::backup));
    // A failed install or check puts the backup back; the second package is not checked.
    EXPECT_THAT(decisions(context, {0, 0, 0, 0, 0, 0, 0, 1}),
                ElementsAre(K::detect, K::decompress, K::decompress, K::checkFreeSpace, K::backup, K::deleteNavi,
                            K::placeProgram, K::install, K::restore));
    EXPECT_THAT(decisions(context, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
                ElementsAre(K::detect, K::decompress, K::decompress, K::checkFreeSpace, K::backup, K::deleteNavi,
                            K::placeProgram, K::install, K::install, K::checkUpdateFiles, K::restore));
    // The planned update takes the removal's place and nothing else.
    ChainContext planned = context;
    planned.formatBeforeInstall = false;
    EXPECT_THAT(decisions(planned),
                ElementsAre(K::detect, K::decompress, K::decompress, K::checkFreeSpace, K::backup, K::removeReplaced,
                            K::placeProgram, K::install, K::install, K::checkUpdateFiles, K::checkUpdateFiles,
                            K::copyUserFiles));
    // The install goes on whether or not the placeholder arrived.
    EXPECT_THAT(decisions(context, {0, 0, 0, 0, 0, 0, 1, 0}),
                ElementsAre(K::detect, K::decompress, K::decompress, K::checkFreeSpace, K::backup, K::deleteNavi,
                            K::placeProgram, K::install, K::install, K::checkUpdateFiles, K::checkUpdateFiles,
                            K::copyUserFiles));
}

// A placeholder server that holds every request until the test lets it answer, and tells who
// got where first: a request, or the driver of the chain.
class HeldPlaceholderServer {
public:
    HeldPlaceholderServer() {
        server_.Get("/Kestra.exe", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            ++requests_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
            response.set_content("MZ placeholder", "application/octet-stream");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    HeldPlaceholderServer(const HeldPlaceholderServer&) = delete;
    HeldPlaceholderServer& operator=(const HeldPlaceholderServer&) = delete;
    ~HeldPlaceholderServer() {
        release();
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/Kestra.exe"; }
    void driverArrived() {
        std::lock_guard lock(mutex_);
        driverArrived_ = true;
        changed_.notify_all();
    }
    // Waits for a request or the driver, whichever comes first; true when it was a request.
    bool requestCameFirst() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return requests_ > 0 || driverArrived_; });
        return requests_ > 0;
    }
    void waitForRequest() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return requests_ > 0; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int requests_ = 0;
    bool driverArrived_ = false;
    bool released_ = false;
};

// The wizard hands results to the chain on its window's thread and runs the jobs on a worker.
// The placeholder is a download of up to eleven tries: the chain must hand it out as a job
// instead of fetching it while it decides, or a slow server freezes the window.
TEST(InstallChainPlaceholder, IsFetchedByAJobOnTheWorkerNotWhileTheChainDecides) {
    test::TmpfsMount device(8 << 20);
    if (!device.ok()) GTEST_SKIP() << "needs root to mount a tmpfs";
    DriveMapping drives({{'E', device.path()}});
    TempDir work;
    HeldPlaceholderServer server;
    UpdateInfos list = {package(2, "1.0")};
    ChainContext context;
    context.updateList = &list;
    context.deviceRoot = "E:";
    context.workFolder = work.path() + "/";
    context.naviFolder = "/Navi";
    context.programFileName = "Kestra.exe";
    context.removeMode = "DeleteMode";
    context.recordVersions = false;
    context.servers.placeholderUrl = server.url();
    context.placeholderPause = kNoPause;
    InstallChain chain(context);

    // The window's thread steps the chain past the jobs before the placeholder.
    std::optional<ChainJob> next;
    std::thread window([&] {
        next = chain.start();
        while (next && next->kind != JobKind::placeProgram && next->kind != JobKind::install) next = chain.jobDone(0);
        server.driverArrived();
    });
    const bool fetchedWhileDeciding = server.requestCameFirst();
    server.release();
    window.join();
    EXPECT_FALSE(fetchedWhileDeciding) << "the chain fetched the placeholder on the window's thread";
    ASSERT_TRUE(next);
    ASSERT_EQ(next->kind, JobKind::placeProgram);
    EXPECT_FALSE(fs::exists(device.path() + "/Navi/Kestra.exe"));

    // The worker runs the job; the window's thread stays free while the server holds it.
    HeldPlaceholderServer held;
    chain.context().servers.placeholderUrl = held.url();
    Progress quiet;
    int result = -1;
    std::thread worker([&] { result = runChainJob(*next, chain.context(), quiet); });
    held.waitForRequest();
    held.release();
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile(device.path() + "/Navi/Kestra.exe"), "MZ placeholder");
    std::optional<ChainJob> install = chain.jobDone(result);
    ASSERT_TRUE(install);
    EXPECT_EQ(install->kind, JobKind::install);
}

// A whole update on real parts: a tmpfs device, RAR packages in the work folder, the
// placeholder from the loopback server.
class InstallChainRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
        ASSERT_TRUE(device_.ok());
        configHome_.emplace("VORTEL_CONFIG_HOME", config_.path().c_str());
        writeFile(device_.path() + "/Navi/Kestra.exe", "old program");
        writeFile(device_.path() + "/Navi/Maps/old.map", "old map");
        writeFile(device_.path() + "/Navi/Save/KSTPOI17.DAT", "my places");
        writeFile(device_.path() + "/Navi/Save/route.tmp", "scratch");
        writeFile(device_.path() + "/Navi/HikeMate/FireHydrant.htb", "my hikes");
        writeFile(device_.path() + "/Music/song.mp3", "song");

        test::RarPackageOptions volumes;
        volumes.volumeSize = 4096;
        ASSERT_FALSE(test::writeRarPackage(work_.path(), "prog",
                                           {folder("Navi"), file("Navi/Kestra.exe", std::string(6000, 'P')),
                                            file("Navi/USBDectect.exe", "usb"), file("Navi/Skin/skin.dat", "skin"),
                                            file("System.bin", "system")},
                                           volumes)
                         .empty());
        ASSERT_FALSE(
            test::writeRarPackage(work_.path(), "map", {file("EU/Maps/eu.map", std::string(5000, 'M'))}, volumes)
                .empty());
        writeFile(catalog_ / "Fake/Kestra.exe", "placeholder");
        ASSERT_TRUE(server_.start());

        list_ = {package(1, "2014/8/26"), package(2, "1.0")};
        list_[0].postactions.push_back({ActionKind::deleteAllBut, "Navi\\Save", "KSTPOI17.DAT"});
        context_.updateList = &list_;
        context_.deviceRoot = "E:";
        context_.workFolder = work_.path() + "/";
        context_.packageFolder = work_.path() + "/";
        context_.modelName = "KESTRA-M9";
        context_.naviFolder = "/Navi";
        context_.mapsFolder = "/Navi/Maps";
        context_.programFileName = "Kestra.exe";
        context_.servers.placeholderUrl = server_.baseUrl() + "Fake/Kestra.exe";
        context_.servers.mainServerUrl = server_.baseUrl();
        context_.placeholderPause = kNoPause;
        context_.roomPause = std::chrono::milliseconds(5);
    }

    // A device of a model that is formatted (removal mode empty), without udisks2.
    void formatRatherThanDelete() {
        context_.modelName = "KESTRA-Other";
        context_.removeMode = "";
        context_.formatService = &formatService_;
        context_.formatBeforeInstall = true;  // as the setting asks; the default changes only what differs
    }

    ChainOutcome run(const std::function<void(const ChainJob&, int)>& observer = {}) {
        InstallChain chain(context_);
        ChainOutcome outcome = test::runWholeChain(chain, quiet_, observer);
        message_ = chain.message();
        summary_ = chain.summary();
        return outcome;
    }
    std::string onDevice(const std::string& path) const { return device_.path() + "/" + path; }

    // Detection takes drives of 500 MiB or more; tmpfs only uses what is written.
    test::TmpfsMount device_{600ull << 20};
    TempDir work_, config_, catalog_;
    std::optional<test::ScopedEnv> configHome_;
    DriveMapping drives_{{'E', device_.path()}};
    test::ReferenceServer server_{catalog_.path()};
    UpdateInfos list_;
    ChainContext context_;
    Progress quiet_;
    NoFormatService formatService_;
    std::string message_;
    InstallSummary summary_;
};

TEST_F(InstallChainRun, InstallsTheUpdateAndBringsTheUsersFilesBack) {
    ASSERT_EQ(run(), ChainOutcome::succeeded) << message_;
    EXPECT_EQ(readFile(onDevice("Navi/Kestra.exe")), std::string(6000, 'P'));
    EXPECT_EQ(readFile(onDevice("Navi/Skin/skin.dat")), "skin");
    EXPECT_EQ(readFile(onDevice("Navi/USBDectect.exe")), "usb");
    EXPECT_EQ(readFile(onDevice("System.bin")), "system");
    EXPECT_EQ(readFile(onDevice("Navi/Maps/eu.map")), std::string(5000, 'M'));
    EXPECT_FALSE(fs::exists(onDevice("Navi/Maps/old.map")));
    EXPECT_EQ(readFile(onDevice("Navi/HikeMate/FireHydrant.htb")), "my hikes");
    EXPECT_EQ(readFile(onDevice("Music/song.mp3")), "song");
    // Navi/Save keeps only the POI file.
    EXPECT_EQ(snapshot(onDevice("Navi/Save")), (std::map<std::string, std::string>{{"KSTPOI17.DAT", "my places"}}));
    EXPECT_EQ(platform::readSetting("mapVersion"), "Old version");
    EXPECT_TRUE(platform::readIntegerSetting("lastUpDateTime").has_value());
    EXPECT_FALSE(readJournal(context_.workFolder).has_value());
}

TEST_F(InstallChainRun, AFailedCheckPutsTheDeviceBackAsItWas) {
    // Every file the program package put on the device is checked, those beside its folder too.
    for (const char* garbled : {"Navi/Skin/skin.dat", "System.bin"}) {
        SCOPED_TRACE(garbled);
        std::map<std::string, std::string> before = snapshot(device_.path());
        ChainOutcome outcome = run([&](const ChainJob& job, int) {
            if (job.kind == JobKind::install && list_[job.package].type == 2) {
                std::string content = readFile(onDevice(garbled));
                content.back() ^= 0x20;  // a bit flipped on the way
                writeFile(onDevice(garbled), content);
            }
        });
        EXPECT_EQ(outcome, ChainOutcome::restored) << message_;
        EXPECT_EQ(snapshot(device_.path()), before);
        EXPECT_FALSE(readJournal(context_.workFolder).has_value());
    }
}

TEST_F(InstallChainRun, ADamagedPackageLeavesTheDeviceUntouched) {
    std::map<std::string, std::string> before = snapshot(device_.path());
    fs::resize_file(work_ / "map.part2.rar", 100);
    EXPECT_EQ(run(), ChainOutcome::extractionFailed);
    EXPECT_THAT(message_, ::testing::HasSubstr("map.part1.rar"));
    EXPECT_EQ(snapshot(device_.path()), before);
}

// A card that garbled an installed map: the check reads it from the card itself, fails, and the
// device is put back as it was.
TEST_F(InstallChainRun, ACardThatGarbledAWriteFailsTheCheckAndIsPutBack) {
    test::LoopExt4Mount card(600ull << 20, "KESTRA");  // detection takes drives of 500 MiB or more
    ASSERT_TRUE(card.ok()) << card.problem();
    fs::remove_all(card.path() + "/lost+found");
    fs::copy(device_.path(), card.path(), fs::copy_options::recursive);
    DriveMapping onCard({{'E', card.path()}});
    std::map<std::string, std::string> before = snapshot(card.path());
    ChainOutcome outcome = run([&](const ChainJob& job, int) {
        if (job.kind == JobKind::install && list_[job.package].type == 1) {
            ASSERT_TRUE(card.changeInImage(card.path() + "/Navi/Maps/eu.map", 2500, "garbled"));
        }
    });
    EXPECT_EQ(outcome, ChainOutcome::restored) << message_;
    EXPECT_EQ(snapshot(card.path()), before);
}

// A file the update leaves in place is trusted on the strength of the backup's copy: that copy
// must be what the card holds, not what the computer still has cached of it. Here the card
// lost a file's bytes after they were read (the cache still shows them whole): the update must
// find it changed and write it again.
TEST_F(InstallChainRun, AFileLeftInPlaceIsWhatTheCardHoldsNotACachedCopy) {
    test::LoopExt4Mount card(600ull << 20, "KESTRA");  // detection takes drives of 500 MiB or more
    ASSERT_TRUE(card.ok()) << card.problem();
    fs::remove_all(card.path() + "/lost+found");
    fs::copy(device_.path(), card.path(), fs::copy_options::recursive);
    const std::string map = card.path() + "/Navi/Maps/eu.map";
    writeFile(map, std::string(5000, 'M'));  // as the update has it
    ::sync();
    ASSERT_EQ(readFile(map), std::string(5000, 'M'));
    ASSERT_TRUE(card.changeInImage(map, 2500, "garbled"));
    ASSERT_EQ(readFile(map), std::string(5000, 'M')) << "the cache no longer shows the old bytes";
    DriveMapping onCard({{'E', card.path()}});

    ASSERT_EQ(run(), ChainOutcome::succeeded) << message_;
    ASSERT_TRUE(platform::dropCachedPages(map));
    EXPECT_EQ(readFile(map), std::string(5000, 'M'));
}

// On a case-sensitive device two songs may differ only in letter case; the restore keeps both.
TEST_F(InstallChainRun, ARestoreKeepsNamesThatDifferOnlyInLetterCase) {
    writeFile(onDevice("Music/a.mp3"), "first song");
    writeFile(onDevice("Music/A.MP3"), "second song");
    std::map<std::string, std::string> before = snapshot(device_.path());
    ChainOutcome outcome = run([&](const ChainJob& job, int) {
        if (job.kind == JobKind::install && list_[job.package].type == 2) {
            writeFile(onDevice("Navi/Skin/skin.dat"), "skiN");
        }
    });
    EXPECT_EQ(outcome, ChainOutcome::restored) << message_;
    EXPECT_EQ(snapshot(device_.path()), before);
}

TEST_F(InstallChainRun, ABackupThatCannotCompleteLeavesTheDeviceUntouched) {
    fs::create_symlink("/nonexistent/target", onDevice("Navi/broken.lnk"));
    std::map<std::string, std::string> before = snapshot(device_.path());
    EXPECT_EQ(run(), ChainOutcome::backupIncomplete);
    EXPECT_THAT(message_, ::testing::HasSubstr("Navi/broken.lnk"));
    EXPECT_EQ(snapshot(device_.path()), before);
    EXPECT_FALSE(readJournal(context_.workFolder).has_value());
}

TEST_F(InstallChainRun, ADeviceThatDisappearsKeepsTheBackupAndIsRestoredWhenItComesBack) {
    std::map<std::string, std::string> before = snapshot(device_.path());
    std::unique_ptr<DriveMapping> pulled;
    ChainOutcome outcome = run([&](const ChainJob& job, int) {
        if (job.kind == JobKind::install && !pulled) {
            pulled = std::make_unique<DriveMapping>(
                std::initializer_list<std::pair<char, std::string>>{{'E', "/nonexistent/vortel-device"}});
        }
    });
    EXPECT_EQ(outcome, ChainOutcome::restoreFailed);
    EXPECT_THAT(message_, ::testing::HasSubstr(backupFolder(context_.workFolder)));
    ASSERT_TRUE(readJournal(context_.workFolder).has_value());

    pulled.reset();  // plugged in again
    EXPECT_EQ(recoverInterruptedInstall(context_.workFolder, "E:", quiet_), RecoveryResult::restored);
    EXPECT_EQ(snapshot(device_.path()), before);
    EXPECT_EQ(recoverInterruptedInstall(context_.workFolder, "E:", quiet_), RecoveryResult::nothingToDo);
}

// Cut off after every check passed, the install is finished at the next start with the files
// it would have copied back: the update's own list, not the default files.
TEST_F(InstallChainRun, AnInstallCutOffAfterItsChecksCopiesBackTheUpdatesOwnList) {
    list_[0].restoreFiles = {"Navi/Save/route.tmp"};
    {
        InstallChain chain(context_);
        std::optional<ChainJob> job = chain.start();
        while (job && job->kind != JobKind::copyUserFiles) {
            job = chain.jobDone(runChainJob(*job, chain.context(), quiet_));
        }
        ASSERT_TRUE(job.has_value());  // the program ends here, as if the power went
    }
    ASSERT_FALSE(fs::exists(onDevice("Navi/Save/route.tmp")));
    EXPECT_EQ(recoverInterruptedInstall(context_.workFolder, "E:", quiet_), RecoveryResult::closed);
    EXPECT_EQ(readFile(onDevice("Navi/Save/route.tmp")), "scratch");
    EXPECT_FALSE(fs::exists(onDevice("Navi/HikeMate/FireHydrant.htb")));
    EXPECT_EQ(readFile(onDevice("Navi/Kestra.exe")), std::string(6000, 'P'));
    EXPECT_FALSE(readJournal(context_.workFolder).has_value());
}

// The system's format service makes the new file system and mounts it again where it likes,
// or not at all: the drive's folder is then an empty folder of the computer's disk.
class RemountingFormatService : public platform::FormatService {
public:
    explicit RemountingFormatService(bool mountElsewhere) : mountElsewhere_(mountElsewhere) {}
    bool available() override { return true; }
    void format(const std::string& point, const std::string&, const std::string&, bool,
                platform::FormatCallback callback) override {
        ::umount2(point.c_str(), MNT_DETACH);
        if (mountElsewhere_) elsewhere_ = std::make_unique<test::TmpfsMount>(600ull << 20);
        std::uint8_t done = 1;
        callback(platform::kFormatDone, 0, &done);
    }

private:
    bool mountElsewhere_;
    std::unique_ptr<test::TmpfsMount> elsewhere_;
};

TEST_F(InstallChainRun, AFormatThatLeavesTheDeviceElsewhereOrUnmountedWritesNothingInItsFolder) {
    for (bool mountElsewhere : {true, false}) {
        SCOPED_TRACE(mountElsewhere ? "mounted elsewhere" : "not mounted again");
        test::TmpfsMount device(600ull << 20);
        ASSERT_TRUE(device.ok());
        writeFile(device.path() + "/Navi/Kestra.exe", "old program");
        writeFile(device.path() + "/Music/song.mp3", "song");
        DriveMapping drives({{'E', device.path()}});
        RemountingFormatService service(mountElsewhere);
        context_.modelName = "Other";
        context_.removeMode = "FormatMode";
        context_.formatService = &service;

        EXPECT_EQ(run(), ChainOutcome::restoreFailed) << message_;
        EXPECT_THAT(message_, ::testing::HasSubstr(backupFolder(context_.workFolder)));
        EXPECT_THAT(message_, ::testing::HasSubstr("no longer the device"));
        EXPECT_TRUE(fs::is_empty(device.path()));
        EXPECT_EQ(readFile(backupFolder(context_.workFolder) + "/Music/song.mp3"), "song");
        EXPECT_EQ(readJournal(context_.workFolder)->stage, JournalStage::changing);
        closeJournal(context_.workFolder);
    }
}

// Empties the volume as a format does, and leaves the work folder unable to take a new journal.
class FormatThatBlocksTheJournal : public platform::FormatService {
  public:
    explicit FormatThatBlocksTheJournal(std::string workFolder)
        : workFolder_(std::move(workFolder)) {}
    bool available() override { return true; }
    void format(const std::string& point, const std::string&, const std::string&, bool,
                platform::FormatCallback callback) override {
        for (const auto& entry : fs::directory_iterator(point)) fs::remove_all(entry.path());
        // The journal's writer puts its text here before it renames it into place.
        fs::create_directories(journalPath(workFolder_) + ".tmp" + std::to_string(::getpid()) +
                               "/x");
        std::uint8_t done = 1;
        callback(platform::kFormatDone, 0, &done);
    }

  private:
    std::string workFolder_;
};

// Nothing is written to a formatted device before its new identity is journalled: when that
// cannot be, the chain stops, the card stays as the format left it, and the next start, which
// still knows it, restores it.
TEST_F(InstallChainRun, AFormatWhoseNewIdentityCannotBeJournalledWritesNothingMore) {
    FormatThatBlocksTheJournal service(context_.workFolder);
    context_.modelName = "Other";
    context_.removeMode = "FormatMode";
    context_.formatService = &service;
    const auto before = snapshot(device_.path());

    EXPECT_EQ(run(), ChainOutcome::restoreFailed) << message_;
    EXPECT_THAT(message_, ::testing::HasSubstr(backupFolder(context_.workFolder)));
    EXPECT_TRUE(fs::is_empty(device_.path()));
    ASSERT_EQ(journalState(context_.workFolder), JournalState::whole);
    EXPECT_TRUE(readJournal(context_.workFolder)->formatting);

    fs::remove_all(journalPath(context_.workFolder) + ".tmp" + std::to_string(::getpid()));
    EXPECT_EQ(recoverInterruptedInstall(context_.workFolder, "E:", quiet_),
              RecoveryResult::restored);
    EXPECT_EQ(snapshot(device_.path()), before);
}

// Formats the ext4 volume at the mount point for real and mounts it back at the same place.
class Ext4FormatService : public platform::FormatService {
public:
    bool available() override { return true; }
    void format(const std::string& point, const std::string& type, const std::string& label, bool,
                platform::FormatCallback callback) override {
        const std::string device = platform::volumeDevice(point);
        std::uint8_t done = type == "ext4" && !device.empty() &&
                            test::runCommand("umount '" + point + "' && mkfs.ext4 -q -F -L '" + label + "' '" +
                                             device + "' && mount '" + device + "' '" + point + "'") == 0;
        callback(platform::kFormatDone, 0, &done);
    }
};

// A format makes a new file system with a new UUID on the same device: the chain takes it for the
// device and records its new identity for the next start.
TEST_F(InstallChainRun, AFormattedDeviceIsStillTheDeviceAndIsRecordedAnew) {
    test::LoopExt4Mount card(64ull << 20, "KESTRA");
    if (!card.ok()) GTEST_SKIP() << "ext4 on a loop device cannot be mounted here";
    writeFile(card.path() + "/Navi/Kestra.exe", "old program");
    writeFile(card.path() + "/Navi/Save/KSTPOI17.DAT", "my places");
    DriveMapping drives({{'E', card.path()}});
    const std::string oldUuid = platform::identifyDrive("E:")->uuid;
    Ext4FormatService service;
    context_.modelName = "Other";
    context_.removeMode = "FormatMode";
    context_.formatService = &service;
    context_.deviceNamed = true;
    std::string recordedAfterTheFormat;
    ChainOutcome outcome = run([&](const ChainJob& job, int) {
        if (job.kind == JobKind::install && recordedAfterTheFormat.empty()) {
            recordedAfterTheFormat = readJournal(context_.workFolder)->device.uuid;
        }
    });
    EXPECT_EQ(outcome, ChainOutcome::succeeded) << message_;
    EXPECT_EQ(readFile(card.path() + "/Navi/Save/KSTPOI17.DAT"), "my places");
    EXPECT_NE(recordedAfterTheFormat, oldUuid);
    EXPECT_EQ(recordedAfterTheFormat, platform::identifyDrive("E:")->uuid);
}

TEST_F(InstallChainRun, ATooFullDeviceWaitsUntilRoomIsMade) {
    ASSERT_EQ(test::runCommand("fallocate -l 599M '" + onDevice("Music/album.flac") + "'"), 0);
    std::thread cleaner([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        fs::remove(onDevice("Music/album.flac"));
    });
    ChainOutcome outcome = run();
    cleaner.join();
    EXPECT_EQ(outcome, ChainOutcome::succeeded) << message_;
}

TEST_F(InstallChainRun, AFormatBringsBackEverythingOutsideTheNavigationFolder) {
    writeFile(onDevice("Photos/2014/beach.jpg"), "beach");
    writeFile(onDevice("notes.txt"), "notes");
    writeFile(onDevice("System.bin"), "old system");  // the program package brings a new one
    fs::create_directories(onDevice("Empty/Folder"));
    formatRatherThanDelete();

    ASSERT_EQ(run(), ChainOutcome::succeeded) << message_;
    EXPECT_GT(formatService_.asked, 0);
    EXPECT_EQ(readFile(onDevice("Music/song.mp3")), "song");
    EXPECT_EQ(readFile(onDevice("Photos/2014/beach.jpg")), "beach");
    EXPECT_EQ(readFile(onDevice("notes.txt")), "notes");
    EXPECT_TRUE(fs::is_directory(onDevice("Empty/Folder")));
    EXPECT_EQ(readFile(onDevice("System.bin")), "system");
    // The old navigation folder's own files went; the user's files came back into the new one.
    EXPECT_FALSE(fs::exists(onDevice("Navi/Maps/old.map")));
    EXPECT_EQ(readFile(onDevice("Navi/Kestra.exe")), std::string(6000, 'P'));
    EXPECT_EQ(snapshot(onDevice("Navi/Save")), (std::map<std::string, std::string>{{"KSTPOI17.DAT", "my places"}}));
    EXPECT_EQ(readFile(onDevice("Navi/HikeMate/FireHydrant.htb")), "my hikes");
}

// The backup leaves the system folders out, but a format takes them: they are kept apart and
// come back, so that a device said to be restored is, and an updated one keeps them.
TEST_F(InstallChainRun, AFormatKeepsTheSystemFoldersTheBackupLeavesOut) {
    writeFile(onDevice("RECYCLER/S-1-5-21/Dc1.mp3"), "deleted song");
    writeFile(onDevice("System Volume Information/IndexerVolumeGuid"), "guid");
    fs::create_directories(onDevice("Recycled"));
    formatRatherThanDelete();
    const std::map<std::string, std::string> before = snapshot(device_.path());

    ChainOutcome failed = run([&](const ChainJob& job, int) {
        if (job.kind == JobKind::install && list_[job.package].type == 1) writeFile(onDevice("Navi/Maps/eu.map"), "X");
    });
    ASSERT_EQ(failed, ChainOutcome::restored) << message_;
    EXPECT_GT(formatService_.asked, 0);
    EXPECT_THAT(message_, ::testing::HasSubstr("restored"));
    EXPECT_EQ(snapshot(device_.path()), before);

    ASSERT_EQ(run(), ChainOutcome::succeeded) << message_;
    EXPECT_EQ(readFile(onDevice("RECYCLER/S-1-5-21/Dc1.mp3")), "deleted song");
    EXPECT_EQ(readFile(onDevice("System Volume Information/IndexerVolumeGuid")), "guid");
    EXPECT_TRUE(fs::is_directory(onDevice("Recycled")));
}

TEST_F(InstallChainRun, AMapOnlyUpdateKeepsTheProgramAndReplacesOnlyTheMaps) {
    struct Case {
        const char* model;
        const char* removeMode;
    } cases[] = {{"KESTRA-Other", ""}, {"KESTRA-M9", ""}, {"KESTRA-Other", "DeleteMode"}};
    std::map<std::string, std::string> before = snapshot(device_.path());
    list_ = {package(1, "2014/8/26")};
    context_.naviFolder = "";  // the list names no program
    context_.formatService = &formatService_;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + "/" + c.removeMode);
        for (const auto& entry : fs::directory_iterator(device_.path())) fs::remove_all(entry.path());
        for (const auto& [path, content] : before) {
            if (content == "<dir>") fs::create_directories(onDevice(path));
            else writeFile(onDevice(path), content);
        }
        context_.modelName = c.model;
        context_.removeMode = c.removeMode;
        formatService_.asked = 0;

        ASSERT_EQ(run(), ChainOutcome::succeeded) << message_;
        EXPECT_EQ(formatService_.asked, 0);
        EXPECT_EQ(readFile(onDevice("Navi/Kestra.exe")), "old program");
        EXPECT_FALSE(fs::exists(onDevice("Kestra.exe")));  // no placeholder anywhere
        EXPECT_FALSE(fs::exists(onDevice("System.bin")));
        EXPECT_EQ(snapshot(onDevice("Navi/Maps")),
                  (std::map<std::string, std::string>{{"eu.map", std::string(5000, 'M')}}));
        EXPECT_EQ(readFile(onDevice("Navi/Save/route.tmp")), "scratch");
        EXPECT_EQ(readFile(onDevice("Music/song.mp3")), "song");
    }

    // An answer that places the maps in a folder of the user's own: nothing of it is deleted.
    test::RarPackageOptions volumes;
    volumes.volumeSize = 4096;
    ASSERT_FALSE(
        test::writeRarPackage(work_.path(), "map", {file("EU/Music/eu.map", std::string(5000, 'M'))}, volumes).empty());
    list_ = {package(1, "2014/8/26")};
    list_.front().path = "Music";
    context_.mapsFolder = "/Music";
    context_.modelName = "KESTRA-M9";
    ASSERT_EQ(run(), ChainOutcome::succeeded) << message_;
    EXPECT_EQ(readFile(onDevice("Music/song.mp3")), "song");
    EXPECT_EQ(readFile(onDevice("Music/eu.map")), std::string(5000, 'M'));
}

TEST_F(InstallChainRun, VoiceAndCustomProgramPackagesAreInstalledAndChecked) {
    test::RarPackageOptions volumes;
    volumes.volumeSize = 4096;
    ASSERT_FALSE(test::writeRarPackage(work_.path(), "voice", {file("en-GB.tmp/voice.dat", "hello")}, volumes).empty());
    ASSERT_FALSE(
        test::writeRarPackage(work_.path(), "progc", {file("Navi/Plugins/extra.dll", "extra")}, volumes).empty());
    list_.push_back(package(3, "2014/07/01"));
    list_.back().path = "Navi/Voices";
    list_.push_back(package(5, "1.1"));
    std::map<std::string, std::string> before = snapshot(device_.path());

    // Checked: a voice file altered on its way puts the device back.
    ChainOutcome altered = run([&](const ChainJob& job, int) {
        if (job.kind == JobKind::install && list_[job.package].type == 3) {
            writeFile(onDevice("Navi/Voices/en-GB.tmp/voice.dat"), "hellO");
        }
    });
    EXPECT_EQ(altered, ChainOutcome::restored) << message_;
    EXPECT_THAT(message_, ::testing::HasSubstr("voice.part1.rar"));
    EXPECT_EQ(snapshot(device_.path()), before);

    ASSERT_EQ(run(), ChainOutcome::succeeded) << message_;
    EXPECT_EQ(readFile(onDevice("Navi/Voices/en-GB.tmp/voice.dat")), "hello");
    EXPECT_EQ(readFile(onDevice("Navi/Plugins/extra.dll")), "extra");
    EXPECT_EQ(readFile(onDevice("Navi/Kestra.exe")), std::string(6000, 'P'));
}

TEST_F(InstallChainRun, APackageWithNothingToInstallStopsBeforeTheDeviceChanges) {
    struct Case {
        std::int32_t type;
        const char* path;
        const char* archive;
        test::RarMember content;
    } cases[] = {
        {3, "../Voices", "voice", file("en-GB/voice.dat", "hello")},  // a folder off the device
        {1, "", "map", file("EU/Charts/eu.map", "map")},            // no folder named like Maps
    };
    std::map<std::string, std::string> before = snapshot(device_.path());
    test::RarPackageOptions volumes;
    volumes.volumeSize = 4096;
    fs::remove(work_ / "map.part2.rar");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        ASSERT_FALSE(test::writeRarPackage(work_.path(), c.archive, {c.content}, volumes).empty());
        list_ = {package(2, "1.0"), package(c.type, "1")};
        list_.back().path = c.path;
        EXPECT_EQ(run(), ChainOutcome::packageNotInstallable) << message_;
        EXPECT_THAT(message_, ::testing::HasSubstr(std::string(c.archive) + ".part1.rar"));
        EXPECT_EQ(snapshot(device_.path()), before);
        EXPECT_FALSE(readJournal(context_.workFolder).has_value());
    }
}

TEST_F(InstallChainRun, AUserFileWithoutAPlaceOnTheDeviceIsNamedAndDoesNotLockTheUserOut) {
    // The new program package holds Navi/Save as a file: the saved places have no folder to go to.
    test::RarPackageOptions volumes;
    volumes.volumeSize = 4096;
    ASSERT_FALSE(test::writeRarPackage(
                     work_.path(), "prog",
                     {folder("Navi"), file("Navi/Kestra.exe", std::string(6000, 'P')), file("Navi/Save", "not a folder")},
                     volumes)
                     .empty());
    list_[0].postactions.clear();

    EXPECT_EQ(run(), ChainOutcome::userFilesNotCopied);
    EXPECT_THAT(message_, ::testing::HasSubstr("Navi/Save/KSTPOI17.DAT"));
    // The closing page lists what was installed and what stayed behind, and where.
    EXPECT_EQ(summary_.packages.size(), list_.size());
    EXPECT_THAT(summary_.filesOnlyInBackup, ::testing::Contains("Navi/Save/KSTPOI17.DAT"));
    EXPECT_EQ(summary_.backupFolder, keptFolder(context_.workFolder));
    // Kept where no later backup replaces it.
    EXPECT_THAT(message_, ::testing::HasSubstr(keptFolder(context_.workFolder)));
    EXPECT_EQ(readFile(keptFolder(context_.workFolder) + "/Navi/Save/KSTPOI17.DAT"), "my places");
    EXPECT_EQ(readFile(backupFolder(context_.workFolder) + "/Navi/Save/KSTPOI17.DAT"), "my places");
    EXPECT_EQ(readFile(onDevice("Navi/HikeMate/FireHydrant.htb")), "my hikes");
    EXPECT_FALSE(readJournal(context_.workFolder).has_value());

    // An install cut off after its check finds the same refusal at the next start: it is told,
    // and the start goes on.
    JournalEntry verified;
    verified.stage = JournalStage::verified;
    verified.deviceRoot = "E:";
    ASSERT_TRUE(writeJournal(context_.workFolder, verified));
    fs::remove_all(keptFolder(context_.workFolder));
    EXPECT_EQ(recoverInterruptedInstall(context_.workFolder, "E:", quiet_), RecoveryResult::closed);
    EXPECT_FALSE(readJournal(context_.workFolder).has_value());
    EXPECT_EQ(readFile(keptFolder(context_.workFolder) + "/Navi/Save/KSTPOI17.DAT"), "my places");
}

}  // namespace
}  // namespace vortel::install
