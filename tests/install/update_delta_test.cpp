// The planned update against today's removal and install: both run on identical devices (real
// tmpfs mounts, and FAT images through fusefat for letter case), from the same packages, and
// must leave the same files, names in their case, contents and empty folders.
#include "install/update_delta.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>

#include "discovery/hash_file.h"
#include "install/install_chain.h"
#include "install/install_journal.h"
#include "rar_archiver.h"
#include "reference_server.h"
#include "chain_runner.h"
#include "test_support.h"

namespace vortel::install {
namespace {

namespace fs = std::filesystem;
using discovery::ActionKind;
using discovery::UpdateInfo;
using discovery::UpdateInfos;
using test::readFile;
using test::TempDir;
using test::writeFile;

// No format service on this computer: the format empties the device root, as where udisks2 is
// missing.
class NoFormatService : public platform::FormatService {
public:
    bool available() override { return false; }
    void format(const std::string&, const std::string&, const std::string&, bool, platform::FormatCallback) override {}
};

UpdateInfo package(std::int32_t type) {
    UpdateInfo info;
    info.type = type;
    info.version = "1.0";
    discovery::UpdateSource source;
    source.uri = "http://127.0.0.1:1/not-fetched-here.rar";
    info.sources.push_back(source);
    return info;
}

// Every file and folder below root: a folder as "<dir>", a file as its size and digest.
std::map<std::string, std::string> endState(const std::string& root) {
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            state[name] = "<dir>";
            continue;
        }
        discovery::PackageDigest digest;
        discovery::hashFile(entry.path().string(), discovery::DigestAlgorithm::sha1, digest);
        state[name] = std::to_string(fs::file_size(entry.path())) + " " + digest.hex();
    }
    return state;
}

using Tree = std::map<std::string, std::string>;  // relative name -> content; "<dir>" for a folder

struct Mode {
    const char* name;
    const char* model;
    const char* removeMode;
};
constexpr Mode kModes[] = {{"format", "KESTRA-Other", ""},
                           {"DeleteMode", "KESTRA-Other", "DeleteMode"},
                           {"delete model", "KESTRA-M9", ""}};

enum class Lists { programAndMaps, mapsOnly, programOnly };

// One case: the card, the packages' trees, and what the description adds.
struct Case {
    std::string name;
    Tree card;
    Tree program;  // empty: no program package
    Tree maps;     // below the package's EU/Maps; empty: no map package
    std::vector<std::string> restoreFiles;
    bool postAction = false;
    bool preAction = false;
    bool mustSucceed = true;  // false: a random case may hold a package that installs nothing
    std::optional<std::uint64_t> written;  // when set: the bytes the planned way must write
};

// A device with a bit of everything: the program, maps, the user's own files inside and
// outside the navigation folder, empty folders.
Tree aCard() {
    return {{"Navi/Kestra.exe", "old program"},   {"Navi/Skin/day.dat", "day skin"},
            {"Navi/Skin/night.dat", "night"},      {"Navi/Maps/eu.map", std::string(3000, 'e')},
            {"Navi/Maps/de.map", std::string(2000, 'd')}, {"Navi/Maps/fr.map", "france"},
            {"Navi/Save/KSTPOI17.DAT", "my places"}, {"Navi/Save/route.tmp", "scratch"},
            {"Navi/Old", "<dir>"},                 {"Music/song.mp3", "song"},
            {"Music/Empty", "<dir>"},              {"System.bin", "old system"}};
}

Case named(std::string name, Tree card) {
    Case c;
    c.name = std::move(name);
    c.card = std::move(card);
    return c;
}

Tree programOf(const Tree& card) {
    Tree program = {{"Navi/Kestra.exe", std::string(4000, 'P')}, {"Navi/USBDectect.exe", "usb"},
                    {"System.bin", "system"}};
    for (const auto& [name, content] : card) {
        if (name.rfind("Navi/Skin/", 0) == 0) program[name] = content;
    }
    return program;
}

Tree mapsOf(const Tree& card) {
    Tree maps;
    for (const auto& [name, content] : card) {
        if (name.rfind("Navi/Maps/", 0) == 0) maps[name.substr(10)] = content;
    }
    return maps;
}

std::string withOtherCase(std::string name) {
    for (char& c : name) c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
    return name;
}

// Each file of tree kept, changed, dropped or renamed in another letter case, and new ones
// added: what a package does to what the device holds.
Tree varied(const Tree& tree, std::mt19937& random, const std::string& prefix) {
    Tree out;
    int added = 0;
    for (const auto& [name, content] : tree) {
        switch (random() % 5) {
            case 0: out[name] = content + " v2"; break;
            case 1: break;
            case 2: {
                const std::size_t cut = name.find_last_of('/') + 1;
                out[name.substr(0, cut) + withOtherCase(name.substr(cut))] = content;
                break;
            }
            default: out[name] = content;
        }
        if (random() % 3 == 0) out[prefix + "new" + std::to_string(added++) + ".dat"] = std::string(random() % 3000, 'n');
    }
    return out;
}

// A case-sensitive card never holds "NAVI" beside "Navi" the way a device does: the FAT case
// spells the card's folder otherwise.
Case randomCase(std::uint32_t seed, Lists lists) {
    std::mt19937 random(seed);
    Case c;
    c.name = "random seed " + std::to_string(seed);
    c.card = aCard();
    for (int i = 0; i < 3; ++i) c.card["Navi/Maps/m" + std::to_string(i) + ".map"] = std::string(random() % 5000, 'm');
    if (lists != Lists::mapsOnly) {
        const Tree old = programOf(c.card);
        c.program = varied(old, random, "Navi/Skin/");
        c.program["Navi/Kestra.exe"] = std::string(4000, 'P');
        if (random() % 2) c.program["Navi/NewEmpty"] = "<dir>";
    }
    if (lists != Lists::programOnly) c.maps = varied(mapsOf(c.card), random, "");
    if (random() % 2) c.restoreFiles = {"Navi/Save/route.tmp"};
    c.postAction = random() % 2;
    c.preAction = random() % 7 == 0;
    c.mustSucceed = false;
    return c;
}

std::vector<test::RarMember> membersOf(const Tree& tree, const std::string& prefix) {
    std::vector<test::RarMember> members;
    for (const auto& [name, content] : tree) {
        test::RarMember member;
        member.name = prefix + name;
        member.directory = content == "<dir>";
        if (!member.directory) {
            member.content = content;
            member.size = content.size();
        }
        members.push_back(member);
    }
    return members;
}

void lay(const std::string& root, const Tree& tree) {
    for (const auto& [name, content] : tree) {
        if (content == "<dir>") {
            fs::create_directories(root + "/" + name);
        } else {
            writeFile(root + "/" + name, content);
        }
    }
}

const test::RarPackageOptions kVolumes{4096, 1};

// One run of the install chain on the drive E: over a device, today's way or the planned one.
class ChainRun {
public:
    ChainRun(const Case& c, const Mode& mode, bool planned, const std::string& placeholderUrl)
        : planned_(planned) {
        if (!c.program.empty()) {
            EXPECT_FALSE(test::writeRarPackage(work_.path(), "prog", membersOf(c.program, ""), kVolumes).empty());
            list_.push_back(package(2));
        }
        if (!c.maps.empty()) {
            EXPECT_FALSE(test::writeRarPackage(work_.path(), "map", membersOf(c.maps, "EU/Maps/"), kVolumes).empty());
            list_.push_back(package(1));
        }
        if (list_.empty()) return;
        list_.front().restoreFiles = c.restoreFiles;
        if (c.postAction) list_.front().postactions.push_back({ActionKind::deleteAllBut, "Navi\\Save", "KSTPOI17.DAT"});
        if (c.preAction) list_.back().preactions.push_back({ActionKind::rename, "Music\\song.mp3", "Music\\tune.mp3"});
        context_.updateList = &list_;
        context_.deviceRoot = "E:";
        context_.deviceNamed = true;
        context_.workFolder = work_.path() + "/";
        context_.packageFolder = work_.path() + "/";
        context_.modelName = mode.model;
        context_.removeMode = mode.removeMode;
        context_.formatBeforeInstall = !planned;
        context_.naviFolder = c.program.empty() ? "" : "/Navi";
        context_.mapsFolder = c.maps.empty() ? "" : "/Navi/Maps";
        context_.programFileName = "Kestra.exe";
        context_.servers.placeholderUrl = placeholderUrl;
        context_.placeholderPause = std::chrono::milliseconds(0);
        context_.roomPause = std::chrono::milliseconds(5);
        context_.recordVersions = false;
        context_.formatService = &formatService_;
    }

    ChainOutcome operator()(const std::string& device, DeltaPlan& plan) {
        if (list_.empty()) return ChainOutcome::succeeded;
        test::DriveMapping drives{{'E', device}};
        InstallChain chain(context_);
        Progress quiet;
        const ChainOutcome outcome = test::runWholeChain(chain, quiet);
        message_ = chain.message();
        plan = chain.context().delta;
        EXPECT_EQ(chain.context().planned, planned_ && plannable_) << "the way taken; " << message_;
        return outcome;
    }
    void expectPlannable(bool plannable) { plannable_ = plannable; }
    const std::string& message() const { return message_; }
    bool journalLeft() { return readJournal(context_.workFolder).has_value(); }

private:
    bool planned_;
    bool plannable_ = true;
    TempDir work_;
    UpdateInfos list_;
    ChainContext context_;
    NoFormatService formatService_;
    std::string message_;
};

class UpdateDeltaEquivalence : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
        ::setenv("VORTEL_CONFIG_HOME", config_.path().c_str(), 1);
        writeFile(catalog_ / "Fake/Kestra.exe", "MZ placeholder");
        ASSERT_TRUE(server_.start());
    }
    void TearDown() override { ::unsetenv("VORTEL_CONFIG_HOME"); }

    // Runs c both ways on two fresh devices made by makeDevice and compares the end states.
    template <typename MakeDevice>
    void compareBothWays(const Case& c, const Mode& mode, MakeDevice makeDevice) {
        SCOPED_TRACE(c.name + ", " + mode.name);
        auto today = makeDevice();
        auto planned = makeDevice();
        ASSERT_TRUE(today->ok() && planned->ok());
        lay(today->path(), c.card);
        lay(planned->path(), c.card);
        const std::map<std::string, std::string> before = endState(planned->path());

        ChainRun todaysWay(c, mode, false, server_.baseUrl() + "Fake/Kestra.exe");
        ChainRun plannedWay(c, mode, true, server_.baseUrl() + "Fake/Kestra.exe");
        todaysWay.expectPlannable(false);
        plannedWay.expectPlannable(!c.preAction);
        DeltaPlan unused, plan;
        const ChainOutcome expected = todaysWay(today->path(), unused);
        const ChainOutcome outcome = plannedWay(planned->path(), plan);
        EXPECT_EQ(outcome, expected) << plannedWay.message() << " / " << todaysWay.message();
        if (c.mustSucceed) {
            EXPECT_EQ(outcome, ChainOutcome::succeeded) << plannedWay.message();
        }
        EXPECT_EQ(endState(planned->path()), endState(today->path()));
        EXPECT_FALSE(plannedWay.journalLeft());
        if (!c.preAction && outcome == ChainOutcome::succeeded) {
            ASSERT_TRUE(plan.made);
            // The files both the card and the packages hold as they are did not move.
            for (const std::string& kept : plan.unchanged) {
                const std::string relative = kept.substr(3);
                EXPECT_EQ(before.count(relative), 1u) << relative;
            }
            if (c.written) {
                EXPECT_EQ(plan.writtenBytes, *c.written);
            }
        }
    }

    TempDir config_, catalog_;
    test::ReferenceServer server_{catalog_.path()};
};

std::unique_ptr<test::TmpfsMount> aTmpfsCard() { return std::make_unique<test::TmpfsMount>(64ull << 20); }

TEST_F(UpdateDeltaEquivalence, TheTableOfCasesEndsAsTodaysWayOnTmpfs) {
    std::vector<Case> cases;
    {
        Case same = named("the card already holds the update", aCard());
        same.program = programOf(same.card);
        same.program["Navi/Kestra.exe"] = "old program";
        same.maps = mapsOf(same.card);
        // Only what the jobs around the installs put in place anyway: the program file, which
        // waits for the checks, and the two support files beside the placeholder.
        same.written = std::string("old program").size() + std::string("usb").size() + std::string("system").size();
        cases.push_back(same);
        Case changed = named("every file changes", aCard());
        changed.restoreFiles = {"Navi/Save/route.tmp"};
        changed.postAction = true;
        for (auto& [name, content] : programOf(changed.card)) changed.program[name] = content + "!";
        for (auto& [name, content] : mapsOf(changed.card)) changed.maps[name] = content + "!";
        cases.push_back(changed);
        Case casing = named("names in another letter case", aCard());
        casing.program = programOf(casing.card);
        casing.program["Navi/skin/DAY.DAT"] = "day skin";
        casing.maps = mapsOf(casing.card);
        casing.maps["EU.MAP"] = casing.maps["eu.map"];
        casing.maps.erase("eu.map");
        cases.push_back(casing);
        // On a device that ignores letter case the order of the writes would decide the name.
        Case twoWays = named("a folder spelled two ways in the package", aCard());
        twoWays.program = programOf(twoWays.card);
        twoWays.program["Navi/skin/evening.dat"] = "evening";
        twoWays.maps = mapsOf(twoWays.card);
        cases.push_back(twoWays);
        Case preActions = named("a pre-action goes today's way", aCard());
        preActions.program = programOf(aCard());
        preActions.maps = mapsOf(aCard());
        preActions.preAction = true;
        cases.push_back(preActions);
    }
    const std::uint32_t seed = std::random_device{}();
    std::printf("update delta equivalence: random seed %u\n", seed);
    for (int i = 0; i < 6; ++i) cases.push_back(randomCase(seed + i, static_cast<Lists>(i % 3)));
    for (std::uint32_t fixed : {1u, 2u, 3u}) cases.push_back(randomCase(fixed, static_cast<Lists>(fixed % 3)));
    for (const Case& c : cases) {
        for (const Mode& mode : kModes) compareBothWays(c, mode, aTmpfsCard);
    }
}

TEST_F(UpdateDeltaEquivalence, MapOnlyAndProgramOnlyListsEndAsTodaysWay) {
    for (Lists lists : {Lists::mapsOnly, Lists::programOnly}) {
        Case c = randomCase(11, lists);
        c.preAction = false;
        c.name = lists == Lists::mapsOnly ? "maps only" : "program only";
        for (const Mode& mode : kModes) compareBothWays(c, mode, aTmpfsCard);
    }
}

// On FAT a name in another letter case is the same file: a map package that spells a file
// otherwise, on a card whose navigation folder is spelled otherwise too, must leave the names as
// today's way does. (Maps only: fusefat writes nothing when the program file is written over the
// placeholder, which fails today's way before the two can be compared.)
TEST_F(UpdateDeltaEquivalence, LetterCaseOnFatEndsAsTodaysWay) {
    // No label: fusefat lists a volume label as a file of the root, which a real FAT never shows.
    const auto fatCard = [] { return std::make_unique<test::FatImage>(48ull << 20, ""); };
    {
        test::FatImage probe(48ull << 20, "");
        if (!probe.ok()) GTEST_SKIP() << "fusefat or mkfs.vfat is missing";
    }
    Case c = named("letter case on FAT", aCard());
    c.card["NAVI/EXTRA.TXT"] = "upper-case spelling of the folder";
    c.maps = mapsOf(c.card);
    c.maps["FR.MAP"] = "france";
    c.maps.erase("fr.map");
    c.maps["De.map"] = c.maps["de.map"] + " v2";
    c.maps.erase("de.map");
    compareBothWays(c, kModes[0], fatCard);
}

}  // namespace
}  // namespace vortel::install
