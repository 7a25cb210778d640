/*
 * Runs installPackage on package files laid out by hand and checks what reaches the device, a
 * temporary folder mapped as drive E:. A test writes files below the work folder, describes the
 * package with an UpdateInfo of some type, calls install and then reads the device folder back.
 * The held-back program and the status log belong to the fixture, so successive installs within
 * one test share them.
 */
#include "install/package_install.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fileengine/install_tree.h"
#include "platform/paths.h"
#include "status_recorder.h"
#include "test_support.h"

namespace vortel::install {
namespace {

namespace fs = std::filesystem;
using discovery::ActionKind;
using discovery::UpdateInfo;
using test::DriveMapping;
using test::TempDir;
using test::readFile;
using test::writeFile;

using StatusLog = test::StatusRecorder;

UpdateInfo package(std::int32_t type) {
    UpdateInfo info;
    info.type = type;
    return info;
}

class PackageInstallTest : public ::testing::Test {
protected:
    // The same work folder is handed over in inputs_, so a file written here is where the install
    // looks for it.
    std::string unpacked(const std::string& relative) const { return work_ / ("_decompress_/" + relative); }
    PackageInstallResult install(const UpdateInfo& info) {
        return installPackage(info, inputs_, log_);
    }

    // The order of these members matters: drives_ and inputs_ are built from the paths of device_
    // and work_, which must therefore be declared first.
    TempDir device_, work_;
    DriveMapping drives_{{'E', device_.path()}};
    HeldBackProgram heldBack_{"Kestra.exe", {}};
    // The install reports through the heldBack_ pointer, which is how a test learns which
    // executable was not copied.
    InstallInputs inputs_{"E:", work_.path() + "/", "/Navi", "/Navi/Maps", "Kestra.exe", &heldBack_};
    StatusLog log_;
};

TEST_F(PackageInstallTest, InstallsEachTypeWhereItBelongs) {
    writeFile(unpacked("_program_/Navi/Kestra.exe"), "program");
    writeFile(unpacked("_program_/Navi/Skin/skin.dat"), "skin");
    writeFile(unpacked("_mapdata_/EU/Maps/eu.map"), "map");
    writeFile(device_ / "Navi/Maps/old.map", "old");

    EXPECT_EQ(install(package(2)), PackageInstallResult::ok);
    EXPECT_EQ(readFile(device_ / "Navi/Skin/skin.dat"), "skin");
    EXPECT_FALSE(fs::exists(device_ / "Navi/Kestra.exe"));
    EXPECT_EQ(heldBack_.file, unpacked("_program_/Navi/Kestra.exe"));

    // The region folder is dropped on the way: _mapdata_/EU/Maps/eu.map arrives as
    // Navi/Maps/eu.map. Maps already there stay, unlike with type 4 below.
    EXPECT_EQ(install(package(1)), PackageInstallResult::ok);
    EXPECT_EQ(readFile(device_ / "Navi/Maps/eu.map"), "map");
    EXPECT_EQ(readFile(device_ / "Navi/Maps/old.map"), "old");
    // The user reads what is being installed; the copy's result code is no news for them.
    EXPECT_EQ(log_.statuses(), (std::vector<std::string>{"Installing the navigation program...", "Installing the map data..."}));
}

TEST_F(PackageInstallTest, ACustomMapReplacesTheWholeMapFolder) {
    writeFile(unpacked("_custom_mapdata_/Maps/custom.map"), "custom");
    writeFile(device_ / "Navi/Maps/old.map", "old");
    writeFile(device_ / "Navi/Maps/Sub/older.map", "older");
    EXPECT_EQ(install(package(4)), PackageInstallResult::ok);
    EXPECT_EQ(readFile(device_ / "Navi/Maps/custom.map"), "custom");
    EXPECT_FALSE(fs::exists(device_ / "Navi/Maps/old.map"));
    EXPECT_FALSE(fs::exists(device_ / "Navi/Maps/Sub"));
}

TEST_F(PackageInstallTest, CustomDataRunsItsActions) {
    writeFile(unpacked("_custom_data_/Poi/speedcams.poi"), "cams");
    UpdateInfo data = package(6);
    // The target counts from the device root and the source from _custom_data_, so
    // Poi/speedcams.poi lands in Navi/Poi.
    data.actions.push_back({ActionKind::copy, "Navi/Poi", "Poi"});
    EXPECT_EQ(install(data), PackageInstallResult::ok);
    EXPECT_EQ(readFile(device_ / "Navi/Poi/speedcams.poi"), "cams");
    EXPECT_EQ(log_.statuses().front(), "Installing the data...");

    // The first action is still in the list, so this install also copies speedcams.poi again over
    // the existing file.
    data.actions.push_back({ActionKind::copy, "Navi/Poi", "Missing"});
    EXPECT_EQ(install(data), PackageInstallResult::ok);  // an empty source copies nothing
}

TEST_F(PackageInstallTest, PackagesWithoutTheirFolderLeaveTheDeviceAlone) {
    // The folder is NotMaps rather than Maps, so type 1 finds no map folder to install.
    writeFile(unpacked("_mapdata_/EU/NotMaps/eu.map"), "map");
    UpdateInfo offTheDevice = package(3);
    // The voice files do exist, which leaves the path climbing out of the device root as the
    // reason to refuse this package.
    offTheDevice.path = "../Voices";
    writeFile(unpacked("_voice_/Voices/en.dat"), "voice");
    for (UpdateInfo info : {package(1), package(4), package(5), offTheDevice}) {
        info.sources.emplace_back();  // unpacked from a package, so it must install
        // Nothing to install still counts as ok; it is isInstallable that tells such a package
        // apart.
        EXPECT_EQ(install(info), PackageInstallResult::ok) << info.type;
        EXPECT_FALSE(isInstallable(info, inputs_)) << info.type;
    }
    EXPECT_TRUE(fs::is_empty(device_.path()));
}

TEST_F(PackageInstallTest, VoiceAndCustomProgramPackagesAreInstalled) {
    // A voice goes into its description's folder, found by name in the package or not.
    writeFile(unpacked("_voice_/Voices/en-GB/en.dat"), "voice");
    UpdateInfo voice = package(3);
    // Backslashes separate folders here too. The package's own Voices folder is matched with the
    // last name of the path, so the files do not end up in Navi/Voices/Voices.
    voice.path = "Navi\\Voices";
    EXPECT_EQ(install(voice), PackageInstallResult::ok);
    EXPECT_EQ(readFile(device_ / "Navi/Voices/en-GB/en.dat"), "voice");
    // Without a path it goes into the navigation folder.
    fs::remove_all(unpacked("_voice_"));
    // With the first voice removed, this is the only one unpacked. Its Voice folder is kept as a
    // folder below Navi.
    writeFile(unpacked("_voice_/Voice/de.dat"), "stimme");
    EXPECT_EQ(install(package(3)), PackageInstallResult::ok);
    EXPECT_EQ(readFile(device_ / "Navi/Voice/de.dat"), "stimme");

    // A custom program goes over the device root, its executable held back like a program's.
    writeFile(unpacked("_custom_program_/Navi/Plugins/x.dll"), "x");
    writeFile(unpacked("_custom_program_/Navi/Kestra.exe"), "custom");
    EXPECT_EQ(install(package(5)), PackageInstallResult::ok);
    EXPECT_EQ(readFile(device_ / "Navi/Plugins/x.dll"), "x");
    EXPECT_FALSE(fs::exists(device_ / "Navi/Kestra.exe"));
    EXPECT_EQ(heldBack_.file, unpacked("_custom_program_/Navi/Kestra.exe"));
    EXPECT_EQ(log_.statuses(), (std::vector<std::string>{"Installing the data...", "Installing the data...", "Installing the navigation program..."}));
}

TEST_F(PackageInstallTest, AFileThatDoesNotArriveFailsThePackage) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    test::TmpfsMount small(64 * 1024);
    ASSERT_TRUE(small.ok());
    // Maps E: to the small volume for this test, as inputs_ still names E:. Declared after the
    // mount, the mapping is undone before the volume goes.
    DriveMapping drives({{'E', small.path()}});
    // 256 KiB cannot fit on a 64 KiB volume, so the copy must fail.
    test::writeBytes(unpacked("_program_/Navi/big.bin"), 256 * 1024, 1);
    EXPECT_EQ(install(package(2)), PackageInstallResult::copyFailed);
}

}  // namespace
}  // namespace vortel::install
