#include "install/install_chain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "fileengine/user_data.h"
#include "install/install_journal.h"
#include "platform/settings_store.h"
#include "rar4_writer.h"
#include "reference_server.h"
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

class Quiet : public JobReporter {
public:
    void setStatus(const std::string&) override {}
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
    struct Case {
        int phase, first, second;
        std::uint32_t done, total;
        int value;
    } cases[] = {
        {1, 1, 0, 0, 0, 0},      {2, 2, 0, 0, 0, 12},      {3, 3, 0, 0, 0, 25},  {4, 4, 0, 0, 0, 37},
        {4, 4, 0, 1, 2, 43},     {5, 4, 0, 5, 10, 50},     {101, 4, 1, 0, 0, 50}, {102, 4, 2, 0, 0, 60},
        {103, 4, 3, 0, 0, 70},   {104, 4, 4, 0, 0, 80},    {105, 4, 5, 0, 0, 90}, {105, 4, 5, 99, 100, 99},
        {0, 0, 0, 0, 0, 0},      {106, 4, 5, 1, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gaugeValue(c.phase, c.first, c.second, c.done, c.total), c.value)
            << c.phase << " " << c.first << " " << c.second;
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
    UpdateInfos empty;
    for (const Case& c : cases) {
        ChainContext context;
        context.updateList = &empty;
        context.deviceRoot = "E:";
        context.workFolder = work.path() + "/";
        context.modelName = c.model;
        context.removeMode = c.removeMode;
        InstallChain chain(context);
        chain.start();
        ASSERT_EQ(chain.jobDone(0)->kind, JobKind::checkFreeSpace);
        ASSERT_EQ(chain.jobDone(0)->kind, JobKind::backup);
        EXPECT_EQ(chain.closeState(), 0);
        std::optional<ChainJob> removal = chain.jobDone(0);
        ASSERT_TRUE(removal);
        EXPECT_EQ(removal->kind, c.removal) << c.model << "/" << c.removeMode;
        EXPECT_EQ(chain.closeState(), 2);
        if (c.removal == JobKind::format) {
            EXPECT_EQ(removal->quick, c.quick) << c.removeMode;
        }
        // An empty list has no navigation folder: the removal falls back to the root's Navi.
        if (c.removal == JobKind::deleteNavi) {
            EXPECT_EQ(removal->folder, "E:/Navi");
        }
    }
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
    DriveMapping nothing({});

    using K = JobKind;
    EXPECT_THAT(decisions(context),
                ElementsAre(K::detect, K::decompress, K::decompress, K::checkFreeSpace, K::backup, K::deleteNavi,
                            K::install, K::install, K::checkUpdateFiles, K::checkUpdateFiles, K::copyUserFiles));
    // A package that does not unpack ends the chain before the device is touched.
    EXPECT_THAT(decisions(context, {0, 0, 4}), ElementsAre(K::detect, K::decompress, K::decompress));
    // An incomplete backup ends it before the removal.
    EXPECT_THAT(decisions(context, {0, 0, 0, 0, 1}),
                ElementsAre(K::detect, K::decompress, K::decompress, K::checkFreeSpace, K::backup));
    // A failed install or check puts the backup back; the second package is not checked.
    EXPECT_THAT(decisions(context, {0, 0, 0, 0, 0, 0, 1}),
                ElementsAre(K::detect, K::decompress, K::decompress, K::checkFreeSpace, K::backup, K::deleteNavi,
                            K::install, K::restore));
    EXPECT_THAT(decisions(context, {0, 0, 0, 0, 0, 0, 0, 0, 1}),
                ElementsAre(K::detect, K::decompress, K::decompress, K::checkFreeSpace, K::backup, K::deleteNavi,
                            K::install, K::install, K::checkUpdateFiles, K::restore));
}

// A whole update on real parts: a tmpfs device, RAR packages in the work folder, the
// placeholder from the loopback server.
class InstallChainRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
        ASSERT_TRUE(device_.ok());
        ::setenv("VORTEL_CONFIG_HOME", config_.path().c_str(), 1);
        writeFile(device_.path() + "/Navi/Kestra.exe", "old program");
        writeFile(device_.path() + "/Navi/Maps/old.map", "old map");
        writeFile(device_.path() + "/Navi/Save/KSTPOI17.DAT", "my places");
        writeFile(device_.path() + "/Navi/Save/route.tmp", "scratch");
        writeFile(device_.path() + "/Navi/HikeMate/FireHydrant.htb", "my hikes");
        writeFile(device_.path() + "/Music/song.mp3", "song");

        test::Rar4Options volumes;
        volumes.volumeSize = 4096;
        test::writeRar4(work_.path(), "prog",
                        {folder("Navi"), file("Navi/Kestra.exe", std::string(6000, 'P')),
                         file("Navi/USBDectect.exe", "usb"), file("Navi/Skin/skin.dat", "skin"),
                         file("System.bin", "system")},
                        volumes);
        test::writeRar4(work_.path(), "map", {file("EU/Maps/eu.map", std::string(5000, 'M'))}, volumes);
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
    void TearDown() override { ::unsetenv("VORTEL_CONFIG_HOME"); }

    ChainOutcome run(const std::function<void(const ChainJob&, int)>& observer = {}) {
        InstallChain chain(context_);
        ChainOutcome outcome = runChainSynchronously(chain, quiet_, nullptr, nullptr, observer);
        message_ = chain.message();
        return outcome;
    }
    std::string onDevice(const std::string& path) const { return device_.path() + "/" + path; }

    // Detection takes drives of 500 MiB or more; tmpfs only uses what is written.
    test::TmpfsMount device_{600ull << 20};
    TempDir work_, config_, catalog_;
    DriveMapping drives_{{'E', device_.path()}};
    test::ReferenceServer server_{catalog_.path()};
    UpdateInfos list_;
    ChainContext context_;
    Quiet quiet_;
    std::string message_;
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
    std::map<std::string, std::string> before = snapshot(device_.path());
    ChainOutcome outcome = run([&](const ChainJob& job, int) {
        if (job.kind == JobKind::install && list_[job.package].type == 2) {
            writeFile(onDevice("Navi/Skin/skin.dat"), "skiN");  // a bit flipped on the way
        }
    });
    EXPECT_EQ(outcome, ChainOutcome::restored) << message_;
    EXPECT_EQ(snapshot(device_.path()), before);
    EXPECT_FALSE(readJournal(context_.workFolder).has_value());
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
    test::Ext4LoopImage card(600ull << 20);  // detection takes drives of 500 MiB or more
    ASSERT_TRUE(card.ok());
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

}  // namespace
}  // namespace vortel::install
