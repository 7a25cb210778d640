// Whole updates with packages made by the real RAR archiver, onto a real tmpfs and a FAT32
// device: what installs arrives byte for byte beside the person's files, and what is refused
// leaves the device as it was and says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli_support.h"
#include "control_file.h"
#include "rar_archiver.h"
#include "reference_server.h"
#include "sample_catalog.h"
#include "test_support.h"

namespace vortel::test {
namespace {

namespace fs = std::filesystem;

// A map package tree: identical tiles (stored once with -oi), an empty folder, and a name beyond
// ASCII where the card takes one (fusefat writes ASCII long names only).
void writeMapTree(const std::string& root, bool nonAsciiName) {
    const std::string tile = noiseBytes(60 * 1024, 7);
    writeFile(root + "/EU/Maps/europe.map", noiseBytes(90 * 1024, 8));
    for (int i = 1; i <= 3; ++i) writeFile(root + "/EU/Maps/Tiles/tile" + std::to_string(i) + ".map", tile);
    writeFile(root + "/EU/Maps/Tiles/tile0.map", tile);
    fs::create_directories(root + "/EU/Maps/Empty");
    if (nonAsciiName) writeFile(root + "/EU/Maps/名前.txt", "名前");
}

void writeControlFile(const std::string& folder, const std::vector<std::string>& volumes) {
    writeLocalControlFile(folder, {{1, volumes, ""}});
}

enum class Card { tmpfs, fat };

// A sample device on a real card, a loopback server for the placeholder, and a map tree.
class RealPackageDevice : public ::testing::Test {
  protected:
    void prepare(Card card) {
        if (!isRoot()) GTEST_SKIP() << "mounting needs root";
        if (!haveRarArchiver()) GTEST_SKIP() << "the RAR archiver (Debian non-free rar) is not installed";
        if (card == Card::fat) {
            fat_ = std::make_unique<FatImage>(64ull << 20, "KESTRA");
            if (!fat_->ok()) GTEST_SKIP() << "no FAT image (mkfs.vfat, fusefat)";
            root_ = fat_->path();
        } else {
            tmpfs_ = std::make_unique<TmpfsMount>(64ull << 20);
            ASSERT_TRUE(tmpfs_->ok());
            root_ = tmpfs_->path();
        }
        ASSERT_TRUE(writeSampleDevice(root_));
        writeFile(catalog_ / "Fake/Kestra.exe", "placeholder\n");
        ASSERT_TRUE(server_.start());
        writeFile(config_ / "VORTEL.conf", "placeholderUrl=" + server_.baseUrl() + "Fake/Kestra.exe\n");
        writeMapTree(tree_.path(), card == Card::tmpfs);
    }

    std::vector<std::string> package(const std::string& switches) {
        std::string output;
        std::vector<std::string> volumes = makeRar(tree_.path(), packages_ / "map", switches, &output);
        EXPECT_FALSE(volumes.empty()) << output;
        return volumes;
    }

    CliRun update() {
        return runCli("update --force --drive E: --xml " + quote(packages_ / "update.xml") + " --config-home " +
                          quote(config_.path()) + " --work " + quote(work_.path()),
                      "VORTEL_DRIVES=" + quote("E=" + root_) + " ");
    }

    // The device without its maps: the person's files and the program, which a map update keeps
    // (all but the scratch file that every update's last action clears from Navi/Save).
    Tree outsideTheMaps() const {
        Tree tree = treeDigests(root_);
        std::erase_if(tree, [](const auto& item) {
            return item.first.starts_with("Navi/Maps") || item.first == "Navi/Save/lastroute.tmp";
        });
        return tree;
    }

    std::unique_ptr<TmpfsMount> tmpfs_;
    std::unique_ptr<FatImage> fat_;
    std::string root_;
    TempDir tree_, packages_, catalog_, config_, work_;
    ReferenceServer server_{catalog_.path()};
};

struct Form {
    const char* label;
    const char* switches;
    Card card;
};

void PrintTo(const Form& form, std::ostream* out) { *out << form.label; }

class RealPackageUpdate : public RealPackageDevice, public ::testing::WithParamInterface<Form> {};

TEST_P(RealPackageUpdate, InstallsByteForByteAndKeepsTheUsersFiles) {
    prepare(GetParam().card);
    if (IsSkipped() || HasFatalFailure()) return;
    writeControlFile(packages_.path(), package(GetParam().switches));
    const Tree kept = outsideTheMaps();

    CliRun run = update();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(treeDigests(root_ + "/Navi/Maps"), treeDigests(tree_ / "EU/Maps"));
    EXPECT_EQ(outsideTheMaps(), kept);
}

INSTANTIATE_TEST_SUITE_P(
    Archiver, RealPackageUpdate,
    ::testing::Values(Form{"referencesAndEmptyFolderOnTmpfs", "-oi", Card::tmpfs},
                      Form{"referencesAndEmptyFolderOnFat", "-oi", Card::fat},
                      Form{"solidVolumes", "-s -m0 -v40k", Card::tmpfs},
                      Form{"volumesPastNine", "-m0 -v24k", Card::tmpfs},
                      Form{"recoveryAndBlake2", "-rr5% -htb", Card::tmpfs}),
    [](const ::testing::TestParamInfo<Form>& info) { return info.param.label; });

// A set of an older archiver in the old naming ("name.rar", "name.r00", "name.r01"), which
// today's archiver no longer writes, installs as a custom program package: its whole tree
// goes to the device's root.
TEST_F(RealPackageDevice, InstallsAnOlderArchiversSetInTheOldNaming) {
    prepare(Card::tmpfs);
    if (IsSkipped() || HasFatalFailure()) return;
    std::vector<std::string> volumes;
    for (const char* name : {"rar3-old.rar", "rar3-old.r00", "rar3-old.r01"}) {
        fs::copy_file(fixturesDir() + "/rar3/" + name, packages_ / name);
        volumes.push_back(packages_ / name);
    }
    writeLocalControlFile(packages_.path(), {{5, volumes, ""}});
    const Tree before = treeDigests(root_);
    TempDir reference;
    std::string output;
    ASSERT_EQ(runCommand("unrar x -idq '" + volumes.front() + "' '" + reference.path() + "/' 2>&1", &output), 0)
        << output;

    CliRun run = update();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(treeDigests(root_ + "/vols"), treeDigests(reference / "vols"));
    Tree kept = treeDigests(root_);
    std::erase_if(kept, [](const auto& item) {
        return item.first.starts_with("vols") || item.first == "Navi/Save/lastroute.tmp";
    });
    Tree expected = before;
    expected.erase("Navi/Save/lastroute.tmp");
    EXPECT_EQ(kept, expected);
}

struct Refusal {
    const char* label;
    const char* switches;
    void (*damage)(const std::vector<std::string>& volumes);
    const char* reason;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.label; }

class RefusedPackageUpdate : public RealPackageDevice, public ::testing::WithParamInterface<Refusal> {};

// Refused before the device is touched, with the reason on stderr after the package's name.
TEST_P(RefusedPackageUpdate, LeavesTheDeviceAsItWasAndSaysWhy) {
    prepare(Card::tmpfs);
    if (IsSkipped() || HasFatalFailure()) return;
    std::vector<std::string> volumes = package(GetParam().switches);
    GetParam().damage(volumes);
    if (!fs::exists(volumes.front())) volumes.erase(volumes.begin());
    std::vector<std::string> present;
    for (const std::string& volume : volumes)
        if (fs::exists(volume)) present.push_back(volume);
    writeControlFile(packages_.path(), present);
    const Tree before = treeDigests(root_);

    CliRun run = update();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("could not be unpacked. Your device was not changed. "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(GetParam().reason), std::string::npos) << run.err;
    EXPECT_EQ(treeDigests(root_), before);
}

INSTANTIATE_TEST_SUITE_P(
    Archiver, RefusedPackageUpdate,
    ::testing::Values(Refusal{"encrypted", "-hp123", [](const auto&) {}, "protected by a password"},
                      Refusal{"volumeCut", "-m0 -v40k",
                              [](const auto& v) { fs::resize_file(v[1], fs::file_size(v[1]) / 2); },
                              "map.part02.rar of the package is cut short"},
                      Refusal{"damaged", "-s",
                              [](const auto& v) {
                                  std::string bytes = readFile(v[0]);
                                  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
                                  writeFile(v[0], bytes);
                              },
                              "does not match its checksum"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.label; });

}  // namespace
}  // namespace vortel::test
