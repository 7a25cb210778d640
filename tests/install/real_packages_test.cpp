// Packages as makers make them: written at test time by the real RAR archiver (RAR5) in every
// form it offers, and the RAR 3.x samples of the older archivers, each unpacked by VORTEL and
// compared with the tree it was made from and with what the RAR authors' unrar makes of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "install/decompression.h"
#include "rar_archiver.h"
#include "test_support.h"

namespace vortel::install {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using ::testing::HasSubstr;

// Everything below root: relative path -> "dir", or "file:" + size + ":" + SHA-1-free digest of
// the bytes (the bytes themselves make failure messages unreadable).
using Tree = std::map<std::string, std::string>;

std::string fingerprint(const std::string& bytes) {
    std::uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ULL;
    return std::to_string(bytes.size()) + ":" + std::to_string(hash);
}

Tree treeOf(const std::string& root) {
    Tree tree;
    std::error_code error;
    if (!fs::is_directory(root, error)) return tree;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(item.path(), root).string();
        if (item.is_symlink()) {
            tree[relative] = "link";
        } else if (item.is_directory()) {
            tree[relative] = "dir";
        } else {
            tree[relative] = "file:" + fingerprint(test::readFile(item.path().string()));
        }
    }
    return tree;
}

Tree unrarTree(const std::string& first, const std::string& into) {
    fs::create_directories(into);
    std::string output;
    EXPECT_EQ(test::runCommand("LANG=C.UTF-8 unrar x -idq -o+ '" + first + "' '" + into + "/' 2>&1", &output), 0)
        << output;
    return treeOf(into);
}

// A small map package: identical tiles (what "-oi" stores once), an empty folder, names
// beyond ASCII, and bytes that do not compress, so that volumes of 64 KiB cut through files.
void writeMapTree(const std::string& root) {
    const std::string tile = test::noiseBytes(100 * 1024, 1);
    test::writeFile(root + "/Maps/a.map", tile);
    for (int i = 1; i <= 3; ++i) test::writeFile(root + "/Maps/Sub/tile" + std::to_string(i) + ".map", tile);
    fs::create_directories(root + "/Maps/Empty");
    test::writeFile(root + "/Maps/中文/名前.txt", "名前");
    test::writeFile(root + "/Navi/Kestra.exe", test::noiseBytes(70 * 1024, 2));
    test::writeFile(root + "/readme.txt", std::string(5000, 'r'));
}

class RealPackage : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::haveRarArchiver()) GTEST_SKIP() << "the RAR archiver (Debian non-free rar) is not installed";
        writeMapTree(tree_.path());
    }

    std::vector<std::string> make(const std::string& switches) {
        std::string output;
        std::vector<std::string> volumes = test::makeRar(tree_.path(), packages_ / "map", switches, &output);
        EXPECT_FALSE(volumes.empty()) << switches << ": " << output;
        return volumes;
    }

    TempDir tree_;
    TempDir packages_;
    TempDir out_;
};

struct FormCase {
    const char* label;
    const char* switches;
    std::size_t volumes;  // at least
};

void PrintTo(const FormCase& c, std::ostream* out) { *out << c.label; }

class EveryForm : public RealPackage, public ::testing::WithParamInterface<FormCase> {};

// Byte for byte the tree it was made from, empty folder and identical tiles included, and what
// unrar makes of it.
TEST_P(EveryForm, UnpacksToTheTreeItWasMadeFrom) {
    const FormCase& c = GetParam();
    std::vector<std::string> volumes = make(c.switches);
    ASSERT_GE(volumes.size(), c.volumes) << c.switches;
    std::string reason;

    ASSERT_EQ(extractArchive(volumes.front(), out_ / "ours", &reason), DecompressResult::done) << reason;
    const Tree ours = treeOf(out_ / "ours");
    EXPECT_TRUE(ours == treeOf(tree_.path())) << ::testing::PrintToString(ours);
    EXPECT_TRUE(ours == unrarTree(volumes.front(), out_ / "unrar"));
}

INSTANTIATE_TEST_SUITE_P(
    Archiver, EveryForm,
    ::testing::Values(FormCase{"plain", "-m3", 1}, FormCase{"stored", "-m0", 1}, FormCase{"solid", "-s", 1},
                      FormCase{"volumes", "-m0 -v64k", 5}, FormCase{"solidVolumes", "-s -m0 -v64k", 5},
                      // Ten volumes or more are numbered "part01" ...; RAR5 knows no ".r00" names
                      // (those come from older archivers: see OlderArchivers below).
                      FormCase{"volumesPastNine", "-m0 -v24k", 10},
                      FormCase{"fileReferences", "-oi", 1}, FormCase{"recoveryRecord", "-rr10%", 1},
                      FormCase{"blake2", "-htb", 1},
                      FormCase{"allAtOnce", "-s -oi -htb -rr5% -m0 -v64k", 3}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return info.param.label; });

// "rar a -ver" keeps the older versions as "name;1", "name;2" beside the current one.
TEST_F(RealPackage, UnpacksOnlyTheCurrentVersionOfAFile) {
    test::writeFile(tree_ / "readme.txt", "first");
    make("-ver");
    for (const char* text : {"second", "third"}) {
        test::writeFile(tree_ / "readme.txt", text);
        std::string output;
        ASSERT_TRUE(test::addToRar(tree_.path(), packages_ / "map", "-ver", "readme.txt", &output)) << output;
    }
    std::string listing;
    test::runCommand("unrar lb '" + packages_ / "map.rar" + "'", &listing);
    ASSERT_THAT(listing, HasSubstr("readme.txt;2"));

    ASSERT_EQ(extractArchive(packages_ / "map.rar", out_ / "ours"), DecompressResult::done);
    EXPECT_TRUE(treeOf(out_ / "ours") == treeOf(tree_.path()));
    EXPECT_EQ(test::readFile(out_ / "ours/readme.txt"), "third");
    EXPECT_FALSE(fs::exists(out_ / "ours/readme.txt;1"));
}

// The work folder lies in the person's home, whose name may be anything; the reader opens the
// further volumes by name, whatever the process locale (the tests run in the C locale).
TEST_F(RealPackage, ReadsVolumesFromAFolderNamedBeyondAscii) {
    const std::string folder = packages_ / "Jörg 名前";
    fs::create_directories(folder);
    std::string output;
    std::vector<std::string> volumes = test::makeRar(tree_.path(), folder + "/map", "-m0 -v64k", &output);
    ASSERT_GE(volumes.size(), 3u) << output;
    std::string reason;

    ASSERT_EQ(extractArchive(volumes.front(), out_ / "Jörg 名前", &reason), DecompressResult::done) << reason;
    EXPECT_TRUE(treeOf(out_ / "Jörg 名前") == treeOf(tree_.path()));
}

struct RefusalCase {
    const char* label;
    const char* switches;
    void (*damage)(const std::vector<std::string>& volumes);
    DecompressResult expected;
    const char* reason;  // a part of the sentence the person reads
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.label; }

void flipByteAt(const std::string& path, std::uintmax_t offset) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekg(static_cast<std::streamoff>(offset));
    const char byte = static_cast<char>(file.get() ^ 0x5A);
    file.seekp(static_cast<std::streamoff>(offset));
    file.put(byte);
}

void noDamage(const std::vector<std::string>&) {}

class RefusedForm : public RealPackage, public ::testing::WithParamInterface<RefusalCase> {};

// A refusal says why, and leaves no tree that could pass for the package.
TEST_P(RefusedForm, SaysWhyAndUnpacksNothing) {
    const RefusalCase& c = GetParam();
    ASSERT_EQ(::symlink("readme.txt", (tree_ / "link.txt").c_str()), 0);
    std::vector<std::string> volumes = make(c.switches);
    ASSERT_FALSE(volumes.empty());
    c.damage(volumes);
    std::string reason;

    EXPECT_EQ(extractArchive(volumes.front(), out_ / "ours", &reason), c.expected);
    EXPECT_THAT(reason, HasSubstr(c.reason));
    for (const auto& [path, what] : treeOf(out_ / "ours")) EXPECT_EQ(what, "dir") << path;
}

INSTANTIATE_TEST_SUITE_P(
    Archiver, RefusedForm,
    ::testing::Values(
        RefusalCase{"encryptedData", "-p123", noDamage, DecompressResult::encrypted, "protected by a password"},
        RefusalCase{"encryptedHeaders", "-hp123", noDamage, DecompressResult::encrypted, "protected by a password"},
        RefusalCase{"link", "-ol", noDamage, DecompressResult::entryRefused, "link.txt, which is a link"},
        RefusalCase{"damagedData", "-s -m3",
                    [](const auto& v) { flipByteAt(v[0], std::filesystem::file_size(v[0]) / 2); },
                    DecompressResult::archiveDamaged, "does not match its checksum"},
        RefusalCase{"damagedStoredData", "-m0",
                    [](const auto& v) { flipByteAt(v[0], std::filesystem::file_size(v[0]) / 2); },
                    DecompressResult::archiveDamaged, "does not match its checksum"},
        RefusalCase{"volumeMissing", "-m0 -v64k", [](const auto& v) { std::filesystem::remove(v[1]); },
                    DecompressResult::volumeMissing, "map.part2.rar of the package is missing"},
        RefusalCase{"lastVolumeMissing", "-m0 -v64k", [](const auto& v) { std::filesystem::remove(v.back()); },
                    DecompressResult::volumeMissing, "is missing"},
        RefusalCase{"volumeCut", "-m0 -v64k",
                    [](const auto& v) { std::filesystem::resize_file(v[1], std::filesystem::file_size(v[1]) / 2); },
                    DecompressResult::archiveDamaged, "map.part2.rar of the package is cut short"},
        // Without its end block the reader would end the archive there without a word.
        RefusalCase{"endBlockCut", "-m0",
                    [](const auto& v) { std::filesystem::resize_file(v[0], std::filesystem::file_size(v[0]) - 8); },
                    DecompressResult::archiveDamaged, "map.rar of the package is cut short"},
        RefusalCase{"notRar", "-m0", [](const auto& v) { test::writeFile(v[0], "PK\x03\x04 a zip, say"); },
                    DecompressResult::unknownFormat, "map.rar is not a RAR archive"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.label; });

// The samples of the RAR 3.x archivers, which today's archiver no longer writes: solid, sets
// in both namings, folders.
TEST(OlderArchivers, UnpackWhatUnrarUnpacks) {
    for (const char* first : {"rar3-solid.rar", "rar3-vols.part1.rar", "rar3-old.rar", "rar3-subdirs.rar"}) {
        TempDir out;
        const std::string path = test::fixturesDir() + "/rar3/" + first;
        std::string reason;
        ASSERT_EQ(extractArchive(path, out / "ours", &reason), DecompressResult::done) << first << ": " << reason;
        const Tree ours = treeOf(out / "ours");
        EXPECT_FALSE(ours.empty()) << first;
        EXPECT_TRUE(ours == unrarTree(path, out / "unrar")) << first << ": " << ::testing::PrintToString(ours);
    }
}

}  // namespace
}  // namespace vortel::install
