/*
 * Tests what the wizard state derives from its update list, device root and stored settings:
 * program file, navigation and map folders, model name, latest versions and whether the source is
 * local. Most cases fill updateList() and then ask one or two questions. The order of descriptions
 * in the list matters for many of the answers, so the cases mix in entries that must be passed
 * over. Questions that depend on the files present run against a small mounted drive E:, and the
 * others need no device.
 */
#include "discovery/wizard_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "test_support.h"

namespace vortel::discovery {
namespace {

namespace fs = std::filesystem;

// The path comes before the version here, so a description with a version alone has to pass an
// empty path first.
UpdateInfo description(PackageType type, std::string path = {}, std::string version = {}) {
    UpdateInfo info;
    info.type = wireNumber(type);
    info.path = std::move(path);
    info.version = std::move(version);
    return info;
}

UpdateSource source(std::string uri) {
    UpdateSource s;
    s.uri = std::move(uri);
    return s;
}

// A small real drive E: whose files each case lays out afresh.
class WizardStateOnDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
        ASSERT_TRUE(mount_.ok());
        state_.setDeviceRoot("E:");
    }
    // Removes the entries of the root but not the root itself, which is the mount point and must
    // stay. Without this, a program file of an earlier case would decide the result of the next
    // one. An empty list leaves an empty drive.
    void layOut(const std::vector<std::string>& files) {
        for (const fs::directory_entry& entry : fs::directory_iterator(mount_.path())) {
            fs::remove_all(entry.path());
        }
        for (const std::string& file : files) test::writeFile(mount_.path() + "/" + file, "x");
    }

    // The mapping takes its path from the mount, so the mount must be declared first. It is also
    // destroyed last, after the drive letter has gone.
    test::TmpfsMount mount_{1 << 20};
    test::DriveMapping drives_{{'E', mount_.path()}};
    WizardState state_;
};

// Empty constructor arguments stand for the defaults: an empty control file name becomes
// "update.xml". An index of -1 means that nothing has been chosen from the list.
TEST(WizardState, StartsWithNoIndicesTheCarTypeAndTheStandardNames) {
    WizardState state("", "");
    EXPECT_EQ(state.programIndex(), -1);
    EXPECT_EQ(state.mapIndex(), -1);
    EXPECT_EQ(state.navigationType(), 1);
    EXPECT_EQ(state.controlFileName(), "update.xml");
    EXPECT_EQ(state.programFileName(), "Kestra.exe");
    EXPECT_FALSE(state.isLocalUpdateMode());
    EXPECT_TRUE(state.updateList().empty());
}

TEST_F(WizardStateOnDevice, ProgramFileAndNavigationFolderFollowTheProgramPath) {
    struct Case {
        const char* path;
        std::vector<std::string> files;
        const char* programFile;
        const char* naviFolder;
    };
    // A path that ends in a program file name is used as it is, even on an empty drive. For other
    // paths the drive decides: Kestra.exe if it is there as a file, otherwise Navi.exe. The
    // navigation folder is the first part of a path without a leading separator, so "GPS/App"
    // gives "/GPS", but a path with a leading separator is kept whole and "\GPS\App" gives
    // "/GPS/App".
    const Case cases[] = {
        {"", {"Navi/Kestra.exe"}, "E:/Navi/Kestra.exe", "/Navi"},
        {"", {"Navi/Navi.exe"}, "E:/Navi/Navi.exe", "/Navi"},
        {"", {}, "E:/Navi/Navi.exe", "/Navi"},
        // The device's file system ignores letter case.
        {"", {"NAVI/KESTRA.EXE"}, "E:/Navi/Kestra.exe", "/Navi"},
        {"Navi/Kestra.exe", {}, "E:/Navi/Kestra.exe", "/Navi"},
        {"Navi\\Kestra.exe", {}, "E:/Navi/Kestra.exe", "/Navi"},
        {"GPS\\App\\Navi.exe", {}, "E:/GPS/App/Navi.exe", "/GPS"},
        // A bare folder name is still a place below the root, not "E:Navi".
        {"Navi", {"Navi/Kestra.exe"}, "E:/Navi/Kestra.exe", "/Navi"},
        {"Navi", {"Navi/Navi.exe"}, "E:/Navi/Navi.exe", "/Navi"},
        {"/Navi", {"Navi/Kestra.exe"}, "E:/Navi/Kestra.exe", "/Navi"},
        {"\\GPS\\App", {"GPS/App/Kestra.exe"}, "E:/GPS/App/Kestra.exe", "/GPS/App"},
        {"GPS/App", {"GPS/App/Kestra.exe"}, "E:/GPS/App/Kestra.exe", "/GPS"},
        // A folder called Kestra.exe is not the program file.
        {"Navi", {"Navi/Kestra.exe/x"}, "E:/Navi/Navi.exe", "/Navi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("path \"") + c.path + "\"");
        layOut(c.files);
        // The map before it and the second program after it are decoys: the first program
        // description alone must supply the path.
        state_.updateList() = {description(PackageType::map, "Other/Maps"),
                               description(PackageType::prog, c.path),
                               description(PackageType::prog, "Second/Kestra.exe")};
        EXPECT_EQ(state_.programFilePath(), c.programFile);
        EXPECT_EQ(state_.naviFolder(), c.naviFolder);
    }
}

TEST_F(WizardStateOnDevice, WithoutAProgramDescriptionTheRootAloneAndNoFolder) {
    // The program file is on the drive, yet without a description of it in the list it is not
    // searched for.
    layOut({"Navi/Kestra.exe"});
    state_.updateList() = {description(PackageType::map, "")};
    EXPECT_EQ(state_.programFilePath(), "E:");
    EXPECT_EQ(state_.naviFolder(), "");
}

// Both map types count and the first in the list wins, whichever type it has. An empty path gives
// the standard folder, whereas a list without a map gives an empty text. The result starts with a
// single "/" whether or not the path did.
TEST(WizardState, MapsFolderComesFromTheFirstMapDescription) {
    struct Case {
        UpdateInfos list;
        const char* mapsFolder;
    };
    const Case cases[] = {
        {{description(PackageType::prog, "Navi"), description(PackageType::map, "")}, "/Navi/Maps"},
        {{description(PackageType::mapc, "Navi\\Maps\\Europe")}, "/Navi/Maps/Europe"},
        {{description(PackageType::map, "/Navi/Maps")}, "/Navi/Maps"},
        {{description(PackageType::map, "Navi/Maps")}, "/Navi/Maps"},
        {{description(PackageType::mapc, "A"), description(PackageType::map, "B")}, "/A"},
        {{description(PackageType::prog, ""), description(PackageType::voice, "Voice")}, ""},
        {{}, ""},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        WizardState state;
        state.setDeviceRoot("E:");
        state.updateList() = cases[i].list;
        EXPECT_EQ(state.mapsFolder(), cases[i].mapsFolder);
    }
}

// The three steps share one state and must run in this order. The last layout equals the first,
// but the answer differs because the name changed to Navi.exe in between and is kept.
TEST_F(WizardStateOnDevice, ProgramFileNameNeverGoesBackToKestraExe) {
    layOut({"Navi/Kestra.exe"});
    state_.resolveProgramFileName();
    EXPECT_EQ(state_.programFileName(), "Kestra.exe");

    layOut({"Navi/Navi.exe"});
    state_.resolveProgramFileName();
    EXPECT_EQ(state_.programFileName(), "Navi.exe");

    layOut({"Navi/Kestra.exe"});
    state_.resolveProgramFileName();
    EXPECT_EQ(state_.programFileName(), "Navi.exe");
}

TEST(WizardState, ProgramFileNameStaysUntilADeviceIsKnown) {
    WizardState state;
    state.resolveProgramFileName();
    EXPECT_EQ(state.programFileName(), "Kestra.exe");
}

// The model is the first device of the first program description; devices of a map are ignored. A
// stored name is used when that description lists none, even if a later program has some, and it
// is not overwritten when the list names another.
TEST(WizardState, ModelNameComesFromTheProgramDescriptionAndFillsAnEmptyStore) {
    UpdateInfo map = description(PackageType::map);
    map.supporteddevices = {"MAP-ONLY"};
    UpdateInfo program = description(PackageType::prog);
    program.supporteddevices = {"KESTRA M9", "V-330"};
    UpdateInfo bareProgram = description(PackageType::prog);

    struct Case {
        const char* stored;
        UpdateInfos list;
        const char* model;
        const char* storedAfter;
    };
    const Case cases[] = {
        {"M9", {}, "M9", "M9"},
        {"", {map, program}, "KESTRA M9", "KESTRA M9"},
        {"Q60", {map, program}, "KESTRA M9", "Q60"},
        {"Q60", {bareProgram, program}, "Q60", "Q60"},
        {"", {map}, "", ""},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        WizardState state(cases[i].stored);
        state.updateList() = cases[i].list;
        // modelName() must be called before the stored name is read, because that call is what
        // fills an empty store. In the second case it turns "" into "KESTRA M9".
        EXPECT_EQ(state.modelName(), cases[i].model);
        EXPECT_EQ(state.storedModelName(), cases[i].storedAfter);
    }
}

TEST(WizardState, LocalSourceOnlyWhenTheFirstSourceIsAFileAddress) {
    UpdateInfo local = description(PackageType::map);
    local.sources = {source("file://packages/map.part1.rar")};
    UpdateInfo remote = description(PackageType::map);
    remote.sources = {source("http://download.kestra.example/map.part1.rar"),
                      source("file://packages/map.part2.rar")};
    UpdateInfo upper = description(PackageType::map);
    upper.sources = {source("FILE://packages/map.part1.rar")};
    UpdateInfo sourceless = description(PackageType::prog);

    struct Case {
        UpdateInfos list;
        bool local;
    };
    const Case cases[] = {
        {{}, false},
        {{local}, true},
        {{remote, local}, false},
        {{upper}, false},
        {{sourceless, local}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        WizardState state;
        state.updateList() = cases[i].list;
        EXPECT_EQ(state.isLocalSource(), cases[i].local);
    }
}

TEST(WizardState, LatestVersionsPreferTheMapTypeAndFallBackToOldVersion) {
    struct Case {
        UpdateInfos list;
        Version map;
        Version program;
    };
    // A map entry wins over an earlier mapc entry, so the first case gives "2014/8/26" and not
    // "2014/1/1"; mapc is used when no map is listed. Programs have no such fallback: progc gives
    // std::nullopt. An empty version text is a different result from std::nullopt.
    const Case cases[] = {
        {{description(PackageType::mapc, "", "2014/1/1"),
          description(PackageType::map, "", "2014/8/26"),
          description(PackageType::prog, "", "Q60 V4.0")},
         "2014/8/26",
         "Q60 V4.0"},
        {{description(PackageType::mapc, "", "2014/1/1"),
          description(PackageType::progc, "", "C1")},
         "2014/1/1",
         std::nullopt},
        // A map description without a version is still the map description.
        {{description(PackageType::map, "", ""), description(PackageType::mapc, "", "2014/1/1")},
         "",
         std::nullopt},
        {{description(PackageType::voice, "", "V1")}, std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        WizardState state;
        state.updateList() = cases[i].list;
        EXPECT_EQ(state.latestMapVersion(), cases[i].map);
        EXPECT_EQ(state.latestProgramVersion(), cases[i].program);
    }
}

}  // namespace
}  // namespace vortel::discovery
