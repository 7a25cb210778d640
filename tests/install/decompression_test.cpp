#include "install/decompression.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "install/volume_set.h"
#include "platform/translate.h"
#include "rar4_writer.h"
#include "rar_archiver.h"
#include "status_recorder.h"
#include "test_support.h"

namespace vortel::install {

// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in the namespace
// of DecompressResult and not in the unnamed one below. Failed comparisons then show the number
// that the debug output also carries.
void PrintTo(DecompressResult result, std::ostream* out) { *out << toInt(result); }

namespace {

namespace fs = std::filesystem;
using discovery::UpdateInfo;
using discovery::UpdateSource;
using test::DebugCapture;
using test::Rar4Options;
using test::RarMember;
using test::RarPackageOptions;
using test::TempDir;
using test::VolumeNaming;
using test::writeRar4;
using test::writeRarPackage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Tree = std::map<std::string, std::string>;

// Bytes that differ from file to file and from place to place.
std::string pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // The i / 251 term keeps the bytes from repeating every 256 places. With seed 1, byte 0 is 97
    // and byte 256 is 98, where i * 31 alone would give the same value for both. A block written
    // at the wrong offset therefore shows up in a comparison.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed * 97 + i / 251) & 0xFF);
    return bytes;
}

// Leaves the other RarMember fields at their defaults. A test that needs a special entry changes
// the field afterwards, as the pipe and device test does with mode.
RarMember file(std::string name, std::string content) {
    RarMember member;
    member.name = std::move(name);
    member.content = std::move(content);
    return member;
}

RarMember folder(std::string name) {
    RarMember member;
    member.name = std::move(name);
    member.directory = true;
    return member;
}

// Covers the shapes an unpacker can get wrong: a folder listed before its files, a folder with
// nothing in it, an empty file, files whose parent folder has no entry of its own (Navi, Straße),
// and a name beyond ASCII. The contents add up to 21319 bytes, which the volume sizes used below
// rely on.
std::vector<RarMember> sampleMembers() {
    return {
        folder("Maps"),
        file("Maps/Europe.map", pattern(9000, 1)),
        file("Maps/Asia.map", pattern(7000, 2)),
        file("Maps/empty.dat", ""),
        folder("Maps/Unused"),
        file("Navi/Kestra.exe", pattern(5000, 3)),
        file("Straße/Ünïcödé 名前.txt", "a name beyond ASCII"),
        file("readme.txt", pattern(300, 4)),
    };
}

// Everything below root: relative path -> "dir", "file:" + content, or "link:" + target.
Tree treeOf(const std::string& root) {
    Tree tree;
    std::error_code error;
    // A missing root gives an empty tree instead of an exception, so a comparison with Tree{}
    // holds both for a destination that was never made and for one that is empty.
    if (!fs::is_directory(root, error)) return tree;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
        std::string relative = fs::relative(item.path(), root).string();
        // Links are tested first because is_directory and the file read both follow a link and
        // would report its target instead.
        if (item.is_symlink()) {
            tree[relative] = "link:" + fs::read_symlink(item.path()).string();
        } else if (item.is_directory()) {
            tree[relative] = "dir";
        } else {
            tree[relative] = "file:" + test::readFile(item.path().string());
        }
    }
    return tree;
}

// The tree that members unpack to, parent folders included.
Tree treeOf(const std::vector<RarMember>& members) {
    Tree tree;
    for (const RarMember& member : members) {
        // Adds one "dir" for each prefix that ends before a slash: "a/b/c.txt" gives "a" and
        // "a/b". Unpacking creates these folders even where the archive has no entry for them, so
        // the expected tree needs them too.
        for (std::size_t slash = member.name.find('/'); slash != std::string::npos;
             slash = member.name.find('/', slash + 1)) {
            tree[member.name.substr(0, slash)] = "dir";
        }
        // A name that occurs twice keeps its last content, as the map holds one value per path.
        tree[member.name] = member.directory ? "dir" : "file:" + member.content;
    }
    return tree;
}

// Single quotes keep spaces and other special characters literal for the shell. The path itself
// must not contain a single quote, which would end the quoting early.
std::string shellQuoted(const std::string& path) { return "'" + path + "'"; }

// What the RAR authors' own unrar unpacks from the set whose first volume is first.
Tree unrarTree(const std::string& first, const std::string& into) {
    fs::create_directories(into);
    std::string output;
    EXPECT_EQ(test::runCommand("LANG=C.UTF-8 unrar x -idq -o+ " + shellQuoted(first) + " " +
                                   shellQuoted(into + "/") + " 2>&1",
                               &output),
              0)
        << output;
    return treeOf(into);
}

std::vector<std::string> fixtureSet(const std::string& first, int count) {
    std::vector<std::string> volumes;
    std::string path = test::fixturesDir() + "/rar/" + first;
    // Later names come from nextVolumeName, so the fixture tests depend on it as well. The step
    // after the last volume computes one more name, which is dropped.
    for (int i = 0; i < count; ++i, path = nextVolumeName(path)) volumes.push_back(path);
    return volumes;
}

// The file keeps its name and its beginning, so the set looks complete by its file names and the
// damage can be seen in the content alone.
void cutInHalf(const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); }

// One byte in the middle of the file changed, where a stored set keeps entry data.
void flipMiddleByte(const std::string& path) {
    // Opening for both reading and writing keeps the existing content; with out alone the file
    // would be emptied.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    const std::streamoff middle = static_cast<std::streamoff>(fs::file_size(path) / 2);
    file.seekg(middle);
    // XOR with 0x20 flips one bit, so the new byte differs from the old one whatever its value,
    // and the file length stays the same.
    const char byte = static_cast<char>(file.get() ^ 0x20);
    // Reading moved the position one byte on, and a file stream also needs a seek between a read
    // and a write.
    file.seekp(middle);
    file.put(byte);
}

using RecordingReporter = test::StatusRecorder;

// Translations for the test's lifetime.
class Translations {
  public:
    explicit Translations(std::unordered_map<std::string, std::string> table) {
        setTranslationTable(std::move(table));
    }
    // A copy would clear the table in its own destructor while the first object was still in use.
    Translations(const Translations&) = delete;
    Translations& operator=(const Translations&) = delete;
    // The table outlives the object that set it, so it is emptied here; later tests expect the
    // untranslated English texts.
    ~Translations() { setTranslationTable({}); }
};

// Keeps the URIs in the order given. An empty list gives a package without sources, and the type
// is not checked, so tests can pass values outside the known range.
UpdateInfo package(std::int32_t type, std::initializer_list<const char*> uris) {
    UpdateInfo info;
    info.type = type;
    for (const char* uri : uris) {
        UpdateSource source;
        source.uri = uri;
        info.sources.push_back(source);
    }
    return info;
}

// ---------------------------------------------------------------------------------------------
// The RAR4 writer of the tests, checked against unrar.

TEST(Rar4Writer, UnrarListsEveryMemberInOrder) {
    TempDir dir;
    std::vector<RarMember> members = sampleMembers();
    std::vector<std::string> volumes = writeRar4(dir.path(), "single", members);
    ASSERT_THAT(volumes, ElementsAre(dir / "single.rar"));
    std::string listing;
    ASSERT_EQ(test::runCommand("LANG=C.UTF-8 unrar lb " + shellQuoted(volumes[0]), &listing), 0);
    std::string expected;
    for (const RarMember& member : members) expected += member.name + "\n";
    EXPECT_EQ(listing, expected);
    EXPECT_EQ(unrarTree(volumes[0], dir / "ref"), treeOf(members));
}

TEST(Rar4Writer, UnrarUnpacksItsVolumes) {
    TempDir dir;
    std::vector<RarMember> members = sampleMembers();
    Rar4Options options;
    options.volumeSize = 4000;
    std::vector<std::string> volumes = writeRar4(dir.path(), "map", members, options);
    ASSERT_GE(volumes.size(), 5u);
    for (const std::string& volume : volumes) EXPECT_LE(fs::file_size(volume), 4000u);
    EXPECT_EQ(unrarTree(volumes[0], dir / "ref"), treeOf(members));
}

// ---------------------------------------------------------------------------------------------
// The packages of the real archiver as the tests ask for them: named as asked whatever names the
// archiver chose (it pads N to the count it expects and calls a set of one volume "map.rar"),
// each volume at most the size asked for, and unrar unpacks them to the members.

struct PackageCase {
    const char* label;
    std::uint64_t volumeSize;
    int digits;
    std::vector<std::string> names;  // empty: "map.part1.rar" ... up to ten volumes at least
};

TEST(RarPackage, NamesItsVolumesAsAskedAndUnrarUnpacksThem) {
    const PackageCase cases[] = {
        {"one archive", 0, 1, {"map.rar"}},
        {"one volume", 1 << 20, 1, {"map.part1.rar"}},
        {"three volumes", 8500, 1, {"map.part1.rar", "map.part2.rar", "map.part3.rar"}},
        {"padded", 8500, 2, {"map.part01.rar", "map.part02.rar", "map.part03.rar"}},
        {"ten and more", 1500, 1, {}},
    };
    const std::vector<RarMember> members = sampleMembers();
    for (const PackageCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        RarPackageOptions options;
        options.volumeSize = c.volumeSize;
        options.digits = c.digits;
        const std::vector<std::string> volumes = writeRarPackage(dir.path(), "map", members, options);
        ASSERT_FALSE(volumes.empty());
        std::vector<std::string> names;
        for (const std::string& volume : volumes) names.push_back(fs::path(volume).filename().string());
        std::vector<std::string> expected = c.names;
        for (std::size_t i = 0; c.names.empty() && i < std::max<std::size_t>(volumes.size(), 10); ++i) {
            expected.push_back("map.part" + std::to_string(i + 1) + ".rar");
        }
        EXPECT_EQ(names, expected);
        for (const std::string& volume : volumes) {
            EXPECT_LE(fs::file_size(volume), c.volumeSize == 0 ? UINT64_MAX : c.volumeSize) << volume;
        }
        EXPECT_EQ(unrarTree(volumes.front(), dir / "ref"), treeOf(members));
    }
}

// Files in the members' order, as the RAR4 writer stores them, so that a test can act on the last
// file unpacked; every folder stored as well, after the files.
TEST(RarPackage, StoresFilesInTheMembersOrder) {
    TempDir dir;
    const std::vector<RarMember> members = {file("z.txt", "z"), folder("Empty"), file("Navi/Skin/b.txt", "b"),
                                            file("a.txt", "a")};
    const std::vector<std::string> volumes = writeRarPackage(dir.path(), "map", members);
    ASSERT_EQ(volumes.size(), 1u);
    std::string listing;
    ASSERT_EQ(test::runCommand("LANG=C.UTF-8 unrar lb " + shellQuoted(volumes[0]), &listing), 0);
    std::vector<std::string> files;
    std::set<std::string> folders;
    for (std::size_t at = 0, end; (end = listing.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string name = listing.substr(at, end - at);
        if (name.ends_with(".txt")) {
            files.push_back(name);
        } else {
            folders.insert(name);
        }
    }
    EXPECT_THAT(files, ElementsAre("z.txt", "Navi/Skin/b.txt", "a.txt"));
    EXPECT_EQ(folders, (std::set<std::string>{"Empty", "Navi", "Navi/Skin"}));
}

// What only the RAR4 writer stores is refused, and nothing is written.
TEST(RarPackage, RefusesWhatNoArchiverStoresOnPurpose) {
    RarMember pipe = file("Navi/fifo", "");
    pipe.mode = 0010644;
    const std::vector<RarMember> refused[] = {
        {file("ok.txt", "ok"), pipe}, {file("../up.txt", "x")}, {file("Navi/../../up.txt", "x")},
        {file("/tmp/absolute.txt", "x")}, {file("", "x")},
    };
    for (const std::vector<RarMember>& members : refused) {
        TempDir dir;
        EXPECT_TRUE(writeRarPackage(dir / "packages", "map", members).empty()) << members.back().name;
        EXPECT_FALSE(fs::exists(dir / "up.txt"));
        EXPECT_FALSE(fs::exists(dir / "packages"));
    }
    EXPECT_FALSE(fs::exists("/tmp/absolute.txt"));
}

// ---------------------------------------------------------------------------------------------
// Volume names.

TEST(VolumeNames, FollowTheSchemeOfTheFirstName) {
    // The number keeps its leading zeros (part01 to part02) and grows when it runs out of digits
    // (part9 to part10). Old style names start with .r00 after .rar and go on to the next letter
    // after 99. The case of the letters is kept. A folder called x.part1 does not count, and
    // neither does a bare part1.rar without a dot before "part". An empty result means that no
    // name follows, as for .z99, where no letter is left.
    const std::pair<const char*, const char*> cases[] = {
        {"/w/map.part1.rar", "/w/map.part2.rar"},
        {"/w/map.part01.rar", "/w/map.part02.rar"},
        {"/w/map.part001.rar", "/w/map.part002.rar"},
        {"/w/map.part9.rar", "/w/map.part10.rar"},
        {"/w/map.part09.rar", "/w/map.part10.rar"},
        {"/w/map.part99.rar", "/w/map.part100.rar"},
        {"/w/MAP.PART1.RAR", "/w/MAP.PART2.RAR"},
        {"/w/map.rar", "/w/map.r00"},
        {"/w/MAP.RAR", "/w/MAP.R00"},
        {"/w/map.r00", "/w/map.r01"},
        {"/w/map.r09", "/w/map.r10"},
        {"/w/map.r99", "/w/map.s00"},
        {"/w/x.part1/map.rar", "/w/x.part1/map.r00"},
        {"/w/part1.rar", "/w/part1.r00"},
        {"map.part1.rar", "map.part2.rar"},
        {"/w/map.zip", ""},
        {"/w/map", ""},
        {"/w/map.z99", ""},
    };
    for (const auto& [volume, next] : cases) EXPECT_EQ(nextVolumeName(volume), next) << volume;
}

// ---------------------------------------------------------------------------------------------
// extractArchive on RAR4 volume sets written by the tests' own writer. They stay on it because
// they are about the RAR4 volume structure, which today's archiver no longer writes (it writes
// RAR5 sets named base.partN.rar only; those, and their damages, are in real_packages_test.cpp):
// the names and numbering of RAR4 sets, a volume that ends between entries, a set not whole.

struct NamingCase {
    const char* label;
    Rar4Options options;
    std::vector<std::string> names;  // the volume names the set must have
};

// Without this, GoogleTest would show the parameter as raw bytes in its messages.
void PrintTo(const NamingCase& c, std::ostream* out) { *out << c.label; }

class ExtractNamedSet : public ::testing::TestWithParam<NamingCase> {};

TEST_P(ExtractNamedSet, UnpacksEveryVolumeWhole) {
    const NamingCase& c = GetParam();
    TempDir dir;
    std::vector<RarMember> members = sampleMembers();
    std::vector<std::string> volumes = writeRar4(dir.path(), "map", members, c.options);
    std::vector<std::string> names;
    // The temporary folder has a different path on each run, so the comparison uses the file names
    // alone.
    for (const std::string& volume : volumes) names.push_back(fs::path(volume).filename().string());
    // Stops here if the writer made a different set, since the unpacking below would then no
    // longer test the naming scheme that the case stands for.
    ASSERT_EQ(names, c.names);

    // Just the first volume is handed over; extractArchive has to find the others from its name.
    EXPECT_EQ(extractArchive(volumes.front(), dir / "out"), DecompressResult::done);
    EXPECT_EQ(treeOf(dir / "out"), treeOf(members));
}

// Options that split the sample members into three RAR4 volumes.
Rar4Options setOptions(VolumeNaming naming, int digits) {
    Rar4Options options;
    // The sample members hold 21319 bytes, more than two volumes of 8500 (17000) and, with their
    // headers, still less than three (25500). Tests that index written[1] and written[2] depend on
    // this, so a change to the sample sizes can break them.
    options.volumeSize = 8500;
    options.naming = naming;
    options.digits = digits;
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Namings, ExtractNamedSet,
    ::testing::Values(NamingCase{"partN",
                                 setOptions(VolumeNaming::partN, 1),
                                 {"map.part1.rar", "map.part2.rar", "map.part3.rar"}},
                      NamingCase{"partNN",
                                 setOptions(VolumeNaming::partN, 2),
                                 {"map.part01.rar", "map.part02.rar", "map.part03.rar"}},
                      NamingCase{"partNNN",
                                 setOptions(VolumeNaming::partN, 3),
                                 {"map.part001.rar", "map.part002.rar", "map.part003.rar"}},
                      NamingCase{"oldStyle",
                                 setOptions(VolumeNaming::oldStyle, 0),
                                 {"map.rar", "map.r00", "map.r01"}},
                      NamingCase{"single", Rar4Options{}, {"map.rar"}}),
    [](const ::testing::TestParamInfo<NamingCase>& info) { return info.param.label; });

// Numbers that outgrow their first width ("part9", then "part10"; "r99", then "s00"), which only
// the RAR4 writer makes on purpose: today's archiver pads the number to the count it expects.
TEST(ExtractArchive, FollowsNumbersPastTheirFirstWidth) {
    struct Case {
        VolumeNaming naming;
        std::uint64_t volumeSize;
        const char* pastWidth;  // a volume name that only a grown number gives
    };
    // 30000 bytes at 2600 a volume take at least 12 volumes, which passes part10. In the old
    // style, .rar and .r00 to .r99 make 101 names, so .s00 is volume 102; headers take part of
    // each 300 bytes, which pushes the set past that.
    const Case cases[] = {{VolumeNaming::partN, 2600, "map.part10.rar"},
                          {VolumeNaming::oldStyle, 300, "map.s00"}};
    std::vector<RarMember> members = {file("big.bin", pattern(30000, 5)), file("small.txt", "end")};
    for (const Case& c : cases) {
        TempDir dir;
        Rar4Options options;
        options.volumeSize = c.volumeSize;
        options.naming = c.naming;
        std::vector<std::string> written = writeRar4(dir.path(), "map", members, options);
        // Makes sure that the sizes above still produce the grown name; otherwise the case could
        // pass without testing it.
        ASSERT_TRUE(fs::exists(dir / c.pastWidth)) << c.pastWidth;
        EXPECT_EQ(extractArchive(written.front(), dir / "out"), DecompressResult::done)
            << c.pastWidth;
        EXPECT_EQ(treeOf(dir / "out"), treeOf(members)) << c.pastWidth;
    }
}

// A volume that ends between two entries: the reader must open the next one all the same. Only
// the RAR4 writer ends a volume at an exact byte, here right after a whole entry.
TEST(ExtractArchive, UnpacksEntriesAfterAVolumeThatEndsBetweenEntries) {
    TempDir dir;
    std::vector<RarMember> members = {file("x.txt", pattern(1000, 6)),
                                      file("y.txt", pattern(1000, 7)),
                                      file("z.txt", pattern(3000, 8))};
    Rar4Options options;
    options.volumeSize = 7 + 13 + (32 + 5) + 1000 + 9;  // exactly x.txt and the end block
    std::vector<std::string> written = writeRar4(dir.path(), "map", members, options);
    ASSERT_GE(written.size(), 3u);
    VolumeSet set = findVolumeSet(written.front());
    ASSERT_EQ(set.status, VolumeSetStatus::complete);
    EXPECT_EQ(set.volumes, written);

    EXPECT_EQ(extractArchive(written.front(), dir / "out"), DecompressResult::done);
    EXPECT_EQ(treeOf(dir / "out"), treeOf(members));
}

// The next file name exists here, so the end of the set has to be recognised from the volumes
// themselves and not from the first missing name.
TEST(ExtractArchive, IgnoresVolumesBeyondTheEndOfTheSet) {
    TempDir dir;
    std::vector<RarMember> members = sampleMembers();
    std::vector<std::string> written =
        writeRar4(dir.path(), "map", members, setOptions(VolumeNaming::partN, 1));
    ASSERT_EQ(written.size(), 3u);
    // A fourth volume left over from an older, longer package.
    TempDir older;
    // 40000 bytes at 8500 a volume need at least five volumes, so old[3], the fourth, exists and
    // comes from the middle of a longer set.
    std::vector<std::string> old =
        writeRar4(older.path(), "map", {file("old.bin", pattern(40000, 9))},
                  setOptions(VolumeNaming::partN, 1));
    ASSERT_GE(old.size(), 4u);
    fs::copy_file(old[3], dir / "map.part4.rar");

    EXPECT_EQ(findVolumeSet(written.front()).volumes, written);
    EXPECT_EQ(extractArchive(written.front(), dir / "out"), DecompressResult::done);
    EXPECT_EQ(treeOf(dir / "out"), treeOf(members));
}

struct DamageCase {
    const char* label;
    // A plain function pointer is enough, because the lambdas below capture nothing. It receives
    // the volumes in set order.
    void (*damage)(const std::vector<std::string>& volumes);
    DecompressResult expected;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.label; }

class ExtractDamagedSet : public ::testing::TestWithParam<DamageCase> {};

// Nothing is unpacked from a set that is not whole, so no partial tree can pass for the package.
TEST_P(ExtractDamagedSet, FailsAndUnpacksNothing) {
    const DamageCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> written =
        writeRar4(dir.path(), "map", sampleMembers(), setOptions(VolumeNaming::partN, 1));
    ASSERT_EQ(written.size(), 3u);
    // The damage is done before the capture starts, so the text checked below comes from the
    // unpacking.
    c.damage(written);
    DebugCapture capture;

    EXPECT_EQ(extractArchive(written.front(), dir / "out"), c.expected);
    // Holds whether the destination was never created or was created and left empty.
    EXPECT_EQ(treeOf(dir / "out"), Tree{});
    // Checks the whole debug entry, with the path of the first volume and the numeric result, up
    // to its line break.
    EXPECT_TRUE(capture.contains("extractArchive(" + written.front() +
                                 ")=" + std::to_string(toInt(c.expected)) + "\n"));
}

// A gap anywhere in the set, the end included, must give volumeMissing: the absence of a next file
// is not enough to count as the end. A volume that is present but too short gives archiveDamaged.
INSTANTIATE_TEST_SUITE_P(
    Damages, ExtractDamagedSet,
    ::testing::Values(DamageCase{"firstVolumeMissing", [](const auto& v) { fs::remove(v[0]); },
                                 DecompressResult::volumeMissing},
                      DamageCase{"middleVolumeMissing", [](const auto& v) { fs::remove(v[1]); },
                                 DecompressResult::volumeMissing},
                      DamageCase{"lastVolumeMissing", [](const auto& v) { fs::remove(v[2]); },
                                 DecompressResult::volumeMissing},
                      DamageCase{"middleVolumeCut", [](const auto& v) { cutInHalf(v[1]); },
                                 DecompressResult::archiveDamaged},
                      DamageCase{"lastVolumeCut", [](const auto& v) { cutInHalf(v[2]); },
                                 DecompressResult::archiveDamaged}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.label; });

// A changed byte of stored data fails the set on its CRC (an older reader took stored RAR4 data
// unchecked); the same for RAR5 is in real_packages_test.cpp.
TEST(ExtractArchive, FailsOnAChangedByteOfStoredData) {
    TempDir dir;
    std::vector<std::string> written =
        writeRar4(dir.path(), "map", sampleMembers(), setOptions(VolumeNaming::partN, 1));
    ASSERT_EQ(written.size(), 3u);
    // The middle volume is continued from one side and into the other, so both its neighbours are
    // intact and a single changed bit is all that is wrong with the set. Names and sizes still
    // fit, so it takes a checksum comparison to notice it.
    flipMiddleByte(written[1]);
    DebugCapture capture;

    EXPECT_EQ(extractArchive(written.front(), dir / "out"), DecompressResult::archiveDamaged);
    EXPECT_TRUE(capture.contains(": CRC error")) << capture.text();
}

TEST(ExtractArchive, FailsOnVolumesOutOfOrder) {
    TempDir dir;
    std::vector<std::string> written =
        writeRar4(dir.path(), "map", sampleMembers(), setOptions(VolumeNaming::partN, 1));
    ASSERT_EQ(written.size(), 3u);
    // The detour through a third name is needed because a rename onto an existing file replaces
    // it. Afterwards all three names exist, and the wrong order can be seen only in the content.
    fs::rename(written[1], dir / "swap");
    fs::rename(written[2], written[1]);
    fs::rename(dir / "swap", written[2]);

    EXPECT_EQ(extractArchive(written.front(), dir / "out"), DecompressResult::archiveDamaged);
}

// ---------------------------------------------------------------------------------------------
// extractArchive on ordinary packages of the real archiver.

// Volumes of the size of the RAR4 sets above: the sample members span three.
RarPackageOptions packageOptions() {
    RarPackageOptions options;
    options.volumeSize = 8500;
    return options;
}

TEST(ExtractArchive, FailsWhenTheDestinationFillsUp) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    test::TmpfsMount disk(256 * 1024);
    ASSERT_TRUE(disk.ok());
    TempDir dir;
    std::vector<std::string> written = writeRarPackage(
        dir.path(), "map", {file("a.bin", pattern(200000, 10)), file("b.bin", pattern(200000, 11))},
        packageOptions());
    ASSERT_FALSE(written.empty());

    EXPECT_EQ(extractArchive(written.front(), disk.path() + "/out"), DecompressResult::writeFailed);
}

// The reader's names are UTF-8 whatever the process locale (the tests run in the C locale),
// and the calling thread gets its own locale back.
TEST(ExtractArchive, KeepsNamesBeyondAsciiAndTheThreadLocale) {
    ASSERT_STREQ(setlocale(LC_ALL, nullptr), "C");
    locale_t before = uselocale(locale_t{});
    TempDir dir;
    std::vector<RarMember> members = {file("Ünïcödé/名前.txt", "x"), file("👋🌎.txt", "y")};
    std::vector<std::string> written = writeRarPackage(dir.path(), "map", members);
    ASSERT_FALSE(written.empty());

    EXPECT_EQ(extractArchive(written.front(), dir / "out"), DecompressResult::done);
    EXPECT_EQ(treeOf(dir / "out"), treeOf(members));
    EXPECT_EQ(uselocale(locale_t{}), before);
    EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
}

// ---------------------------------------------------------------------------------------------
// extractArchive on the committed fixtures (real RAR4 and RAR5 archives).

struct FixtureCase {
    const char* label;
    const char* first;  // first volume, under fixtures/rar
    // Number of volumes in the set; fixtureSet derives the names after the first from it.
    int volumes;
    const char* knownFile;  // one file of the archive and its size
    std::size_t knownSize;
    bool holdsLink = false;  // refused whole: a package holds files and folders only
};

void PrintTo(const FixtureCase& c, std::ostream* out) { *out << c.label; }

class ExtractFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ExtractFixture, UnpacksWhatUnrarUnpacks) {
    const FixtureCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> set = fixtureSet(c.first, c.volumes);
    EXPECT_EQ(findVolumeSet(set.front()).volumes, set);

    if (c.holdsLink) {
        EXPECT_EQ(extractArchive(set.front(), dir / "out"), DecompressResult::entryRefused);
        for (const auto& [path, what] : treeOf(dir / "out")) EXPECT_FALSE(what.starts_with("link:")) << path;
        return;
    }
    ASSERT_EQ(extractArchive(set.front(), dir / "out"), DecompressResult::done);
    Tree tree = treeOf(dir / "out");
    EXPECT_EQ(tree, unrarTree(set.front(), dir / "ref"));
    EXPECT_EQ(fs::file_size(dir / "out/" + c.knownFile), c.knownSize);
}

// Covers single archives and sets of both formats, stored, compressed and solid. Rows that end in
// true expect a refusal, so their file name and size serve as information only. In the backslash
// row the character is part of the file name and must not become a folder separator.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ExtractFixture,
    ::testing::Values(
        FixtureCase{"rar4", "test_read_format_rar.rar", 1, "testdir/test.txt", 20, true},
        FixtureCase{"rar4Windows", "test_read_format_rar_windows.rar", 1, "testshortcut.lnk", 441},
        FixtureCase{"rar4Unicode", "test_read_format_rar_unicode.rar", 1,
                    "表だよ/漢字長いファイル名long-filename-in-漢字.txt", 5, true},
        FixtureCase{"rar4Compressed", "test_read_format_rar_compress_normal.rar", 1,
                    "LibarchiveAddingTest.html", 20111, true},
        FixtureCase{"rar5Stored", "test_read_format_rar5_stored.rar", 1, "helloworld.txt", 29},
        FixtureCase{"rar5Compressed", "test_read_format_rar5_compressed.rar", 1, "test.bin", 1200},
        FixtureCase{"rar5Win32", "test_read_format_rar5_win32.rar", 1, "test2.bin", 4096},
        FixtureCase{"rar5Unicode", "test_read_format_rar5_unicode.rar", 1, "👋🌎.txt", 13, true},
        FixtureCase{"rar5BackslashInName", "crafted/rar5_backslash_unix.rar", 1, "hello\\orld.txt",
                    29},
        FixtureCase{"rar4CompressedSet", "test_rar_multivolume_multiple_files.part1.rar", 6,
                    "LibarchiveAddingTest2.html", 20111},
        FixtureCase{"rar4StoredSet", "test_rar_multivolume_uncompressed_files.part01.rar", 10,
                    "testdir/testsubdir/LibarchiveAddingTest.html", 20111, true},
        FixtureCase{"rar5Set", "test_read_format_rar5_multiarchive.part01.rar", 8,
                    "home/antek/temp/build/unrar5/libarchive/bin/bsdtar_test", 365672},
        FixtureCase{"rar5SolidSet", "test_read_format_rar5_multiarchive_solid.part01.rar", 4,
                    "elf-Linux-ARMv7-ls", 90808}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) { return info.param.label; });

TEST(ExtractArchive, FailsOnDamagedFixtures) {
    const char* damaged[] = {
        "test_read_format_rar_invalid1.rar", "test_read_format_rar5_truncated_huff.rar",
        "test_read_format_rar5_dirdata.rar",  // a reader that goes on after its error never ends
        "crafted/rar4_truncated.rar",        "crafted/rar5_truncated.rar",
    };
    for (const char* name : damaged) {
        TempDir dir;
        // Each of these comes out as archiveDamaged, whether the data is cut short or broken
        // inside.
        EXPECT_EQ(extractArchive(test::fixturesDir() + "/rar/" + name, dir / "out"),
                  DecompressResult::archiveDamaged)
            << name;
    }
}

// Valid archives that libarchive before 3.7.4 called damaged ("File CRC error", its bug #1794);
// the volume set holds a link as well, and is refused for it alone.
TEST(ExtractArchive, UnpacksArchivesThatAnOlderReaderCalledDamaged) {
    TempDir dir;
    const std::string single = test::fixturesDir() + "/rar/test_read_format_rar_multi_lzss_blocks.rar";
    EXPECT_EQ(extractArchive(single, dir / "out"), DecompressResult::done);
    EXPECT_TRUE(treeOf(dir / "out") == unrarTree(single, dir / "ref"));

    std::string reason;
    EXPECT_EQ(extractArchive(test::fixturesDir() + "/rar/test_read_format_rar_multivolume.part0001.rar",
                             dir / "set", &reason),
              DecompressResult::entryRefused);
    EXPECT_THAT(reason, HasSubstr("testlink, which is a link"));
}

struct EscapeCase {
    const char* archive;
    const char* outsidePath;  // where the entry would land; relative to the scratch folder
                              // unless absolute
    const char* keptAs = nullptr;  // the name the reader gives it inside, when it is not refused
};

// Entries that would land outside the destination are refused before anything is written;
// nothing lands beside or above the destination (which lies two levels down in a scratch
// folder, where a "../../" entry would land). A Windows archive's backslashes are not
// separators in RAR5, and the reader turns them into '_', which stays inside.
TEST(ExtractArchive, RefusesEntriesThatLeaveTheDestination) {
    const EscapeCase cases[] = {
        {"crafted/rar4_dotdot_bs.rar", "evil12.txt"},
        {"crafted/rar4_abs.rar", "/tmp/evil3xy.txt"},
        {"crafted/rar5_dotdot.rar", "evil.txt"},
        {"crafted/rar5_abs.rar", "/tmp/evil1.txt"},
        {"crafted/rar5_dotdot_bs_win.rar", "evil.txt", ".._.._evil.txt"},
    };
    for (const EscapeCase& c : cases) {
        TempDir scratch;
        const std::string destination = scratch / "a/b/out";
        const std::string outside =
            c.outsidePath[0] == '/' ? c.outsidePath : scratch / c.outsidePath;
        const bool wasThere = fs::exists(outside);

        const DecompressResult result = extractArchive(test::fixturesDir() + "/rar/" + c.archive, destination);
        if (!wasThere) {
            EXPECT_FALSE(fs::exists(outside)) << c.archive;
        }
        Tree around = treeOf(scratch.path());
        std::erase_if(around, [](const auto& item) { return item.first.starts_with("a/b/out"); });
        EXPECT_EQ(around, (c.keptAs == nullptr ? Tree{} : Tree{{"a", "dir"}, {"a/b", "dir"}})) << c.archive;
        if (c.keptAs != nullptr) {
            EXPECT_EQ(result, DecompressResult::done) << c.archive;
            EXPECT_TRUE(fs::is_regular_file(destination + "/" + c.keptAs)) << c.archive;
            continue;
        }
        // An archive that holds a link is refused at the link, before its escaping entry.
        EXPECT_THAT(result, ::testing::AnyOf(DecompressResult::pathRefused, DecompressResult::entryRefused))
            << c.archive;
        EXPECT_FALSE(fs::exists(destination)) << c.archive;
    }
}

// Only regular files and folders are unpacked: the install could not copy a link, a pipe or a
// device file (and a pipe would block its open for ever) once the device was already changed.
TEST(ExtractArchive, RefusesEntriesThatAreNeitherFilesNorFolders) {
    RarMember pipe = file("Navi/Save/fifo", "");
    // The upper octal digits of a Unix mode give the file type: 0010000 is a named pipe and
    // 0020000, used below, a character device. The lower 0644 are ordinary permissions, so the
    // type alone makes the entry unacceptable.
    pipe.mode = 0010644;
    RarMember device = file("Navi/zero", "");
    device.mode = 0020644;
    TempDir written;
    // The regular file comes first, so the pipe is met after an entry that is acceptable. The
    // device archive has its bad entry at the very start. at(0) throws if the writer returned no
    // volume.
    const std::string pipeArchive = writeRar4(written.path(), "pipe", {file("Navi/a.txt", "a"), pipe}).at(0);
    const std::string deviceArchive = writeRar4(written.path(), "device", {device}).at(0);
    const std::string links = test::fixturesDir() + "/rar/";
    const std::string archives[] = {pipeArchive, deviceArchive, links + "test_read_format_rar5_symlink.rar",
                                    links + "crafted/rar4_symlink_escape.rar"};
    for (const std::string& archive : archives) {
        TempDir scratch;
        EXPECT_EQ(extractArchive(archive, scratch / "out"), DecompressResult::entryRefused) << archive;
        for (const fs::directory_entry& item : fs::recursive_directory_iterator(scratch.path())) {
            // symlink_status describes the item itself; status would follow a link and could
            // report a regular file.
            const fs::file_type type = item.symlink_status().type();
            EXPECT_TRUE(type == fs::file_type::regular || type == fs::file_type::directory)
                << archive << ": " << item.path();
        }
    }
    // This path lies outside the scratch folders, so the walk above could not have seen a file
    // written there.
    EXPECT_FALSE(fs::exists("/tmp/xyz/tst.txt"));
}

// ---------------------------------------------------------------------------------------------
// decompressPackage: the job for one package.

class DecompressPackageTest : public ::testing::Test {
  protected:
    std::string destination(const std::string& folderName) const {
        return work_ / ("_decompress_/" + folderName);
    }
    // Writes a package named after the type word into the package folder, in volumes of
    // packageOptions().
    std::vector<RarMember> writePackage(const std::string& word,
                                        const std::vector<RarMember>& members) {
        EXPECT_FALSE(writeRarPackage(packages_.path(), word, members, packageOptions()).empty());
        return members;
    }

    // GoogleTest creates a new fixture object for each test, so the folders start empty and the
    // recorded texts do not carry over.
    TempDir packages_;
    TempDir work_;
    RecordingReporter reporter_;
};

struct TypeCase {
    std::int32_t type;
    const char* word;
    const char* folderName;
    const char* status;  // shown before unpacking; nullptr: none
};

TEST_F(DecompressPackageTest, UnpacksEachTypeIntoItsFolderWithItsStatus) {
    Translations german({{"Unpacking the map data...", "Kartendaten werden entpackt..."},
                         {"Unpacking the navigation program...", "Programm wird entpackt..."},
                         {"Unpacking the data...", "Daten werden entpackt..."}});
    const TypeCase cases[] = {
        {1, "map", "_mapdata_", "Kartendaten werden entpackt..."},
        {2, "prog", "_program_", "Programm wird entpackt..."},
        {3, "voice", "_voice_", nullptr},
        {4, "mapc", "_custom_mapdata_", "Kartendaten werden entpackt..."},
        {5, "progc", "_custom_program_", "Programm wird entpackt..."},
        {6, "datac", "_custom_data_", "Daten werden entpackt..."},
    };
    for (const TypeCase& c : cases) {
        std::vector<RarMember> members =
            writePackage(c.word, {file(std::string(c.word) + "/data.bin", pattern(20000, 12))});
        RecordingReporter reporter;
        DebugCapture capture;

        EXPECT_EQ(decompressPackage(package(c.type, {"http://h/a", "http://h/b", "http://h/c"}),
                                    packages_.path() + "/", work_.path() + "/", reporter),
                  DecompressResult::done);
        std::vector<std::string> statuses;
        if (c.status != nullptr) statuses.push_back(c.status);
        EXPECT_EQ(reporter.statuses(), statuses) << c.word;
        EXPECT_EQ(treeOf(destination(c.folderName)), treeOf(members)) << c.word;
        EXPECT_TRUE(capture.contains(packages_.path() + "/" + c.word + ".part1.rar\n"))
            << capture.text();
        EXPECT_TRUE(capture.contains("deleteDirectory(" + destination(c.folderName) + ")="))
            << capture.text();
    }
    // Every package kept its own tree; the voice package emptied none of the others.
    ASSERT_TRUE(fs::is_directory(work_ / "_decompress_"));
    std::vector<std::string> folders;
    for (const auto& item : fs::directory_iterator(work_ / "_decompress_")) {
        folders.push_back(item.path().filename().string());
    }
    std::sort(folders.begin(), folders.end());
    EXPECT_THAT(folders, ElementsAre("_custom_data_", "_custom_mapdata_", "_custom_program_",
                                     "_mapdata_", "_program_", "_voice_"));
    EXPECT_TRUE(fs::exists(destination("_mapdata_") + "/map/data.bin"));
}

TEST_F(DecompressPackageTest, LeavesOnlyTheSecondTreeWhenUnpackedTwice) {
    writePackage("map", {file("old/only-in-first.txt", "1"), file("both.txt", "first")});
    ASSERT_EQ(
        decompressPackage(package(1, {"http://h/a"}), packages_.path(), work_.path(), reporter_),
        DecompressResult::done);
    // Uses the same word and so the same first volume name, which puts this package in place of
    // the first. both.txt has new content, while the old folder has no counterpart.
    std::vector<RarMember> second =
        writePackage("map", {file("both.txt", "second"), file("new.txt", "2")});

    EXPECT_EQ(
        decompressPackage(package(1, {"http://h/a"}), packages_.path(), work_.path(), reporter_),
        DecompressResult::done);
    // Unpacking over the old tree would leave old/only-in-first.txt behind, so this holds only if
    // the destination is emptied first.
    EXPECT_EQ(treeOf(destination("_mapdata_")), treeOf(second));
}

// A package that cannot be unpacked stops the chain: the job reports its failure once, to the
// chain and the debug output (not as news for the user), and the tree of an earlier run is gone
// rather than standing in for the new package.
TEST_F(DecompressPackageTest, ReportsAFailedExtractionOnce) {
    writePackage("map", sampleMembers());
    ASSERT_EQ(
        decompressPackage(package(1, {"http://h/a"}), packages_.path(), work_.path(), reporter_),
        DecompressResult::done);
    fs::remove(packages_ / "map.part2.rar");
    RecordingReporter reporter;
    DebugCapture capture;

    EXPECT_EQ(decompressPackage(package(1, {"http://h/a", "http://h/b", "http://h/c"}),
                                packages_.path(), work_.path(), reporter),
              DecompressResult::volumeMissing);
    EXPECT_THAT(reporter.statuses(), ElementsAre("Unpacking the map data..."));
    EXPECT_TRUE(capture.contains("decompressPackage(map)=3\n")) << capture.text();
    EXPECT_EQ(treeOf(destination("_mapdata_")), Tree{});
}

TEST_F(DecompressPackageTest, ReadsLocalSourcesRelativeToThePackageFolderUnlessAbsolute) {
    TempDir elsewhere;
    const std::string absolute = "file://" + elsewhere.path() + "/pkg/map.part1.rar";
    struct Case {
        std::string uri;
        std::string folder;  // where the volumes lie
    };
    const Case cases[] = {
        {"file://pkg/map.part1.rar", packages_ / "pkg"},
        {"file://pkg\\map.part1.rar", packages_ / "pkg"},
        {absolute, elsewhere / "pkg"},
    };
    for (const Case& c : cases) {
        fs::create_directories(c.folder);
        std::vector<RarMember> members = {file("local.txt", c.uri)};
        ASSERT_FALSE(writeRarPackage(c.folder, "map", members, packageOptions()).empty());
        DebugCapture capture;

        EXPECT_EQ(decompressPackage(package(1, {c.uri.c_str()}), packages_.path() + "/",
                                    work_.path(), reporter_),
                  DecompressResult::done)
            << c.uri;
        EXPECT_EQ(treeOf(destination("_mapdata_")), treeOf(members)) << c.uri;
        EXPECT_TRUE(capture.contains(c.folder + "/map.part1.rar\n")) << capture.text();
        fs::remove_all(c.folder);
    }
}

TEST_F(DecompressPackageTest, FailsWithoutAnythingToUnpack) {
    fs::create_directories(destination("_mapdata_"));
    test::writeFile(destination("_mapdata_") + "/kept.txt", "earlier");

    EXPECT_EQ(decompressPackage(package(1, {}), packages_.path(), work_.path(), reporter_),
              DecompressResult::noSource);
    EXPECT_EQ(
        decompressPackage(package(0, {"http://h/a"}), packages_.path(), work_.path(), reporter_),
        DecompressResult::unknownType);
    EXPECT_THAT(reporter_.statuses(), ElementsAre("Unpacking the map data..."));
    EXPECT_EQ(treeOf(work_ / "_decompress_"),
              (Tree{{"_mapdata_", "dir"}, {"_mapdata_/kept.txt", "file:earlier"}}));
}

TEST(DecompressDestination, NamesOneFolderPerType) {
    // The result is the same with or without a slash at the end of the work folder, and it ends in
    // a slash itself. 0 and 7 lie just outside the valid range of 1 to 6 and give an empty string,
    // which callers must not use as a folder.
    EXPECT_EQ(decompressDestination("/w/", 1), "/w/_decompress_/_mapdata_/");
    EXPECT_EQ(decompressDestination("/w", 3), "/w/_decompress_/_voice_/");
    EXPECT_EQ(decompressDestination("/w/", 6), "/w/_decompress_/_custom_data_/");
    EXPECT_EQ(decompressDestination("/w/", 0), "");
    EXPECT_EQ(decompressDestination("/w/", 7), "");
}

}  // namespace
}  // namespace vortel::install
