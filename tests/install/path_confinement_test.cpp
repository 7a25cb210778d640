// Update descriptions and packages come from the update server or a control file: none of the
// paths they carry may lead a write or a deletion out of the device root or the work folder.
//
// Each case runs in a world of its own, a tmpfs holding the device (drive E:), the work folder,
// the package folder and, around them, sentinel files placed where the crafted paths point.
// After the operation every file and folder of the world outside the places the operation may
// change must be exactly as before: sentinels unchanged, nothing new, nothing gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "discovery/download.h"
#include "discovery/update_document.h"
#include "discovery/wizard_state.h"
#include "fileengine/user_data.h"
#include "install/decompression.h"
#include "install/navigation_removal.h"
#include "install/package_install.h"
#include "install/update_actions.h"
#include "rar4_writer.h"
#include "rar_archiver.h"
#include "test_support.h"

namespace vortel::install {

// Defined with the decompression tests of the same program.
void PrintTo(DecompressResult result, std::ostream* out);

namespace {

namespace fs = std::filesystem;
using discovery::DownloadResult;
using discovery::PackageType;
using discovery::ReadMode;
using discovery::UpdateInfo;
using discovery::UpdateInfos;
using test::DebugCapture;
using test::readFile;
using test::RarMember;
using test::writeFile;
using ::testing::HasSubstr;

using Tree = std::map<std::string, std::string>;

// "@ROOT@" in a case stands for the world's root folder.
std::string rooted(std::string text, const std::string& root) {
    for (std::size_t at = text.find("@ROOT@"); at != std::string::npos; at = text.find("@ROOT@")) {
        text.replace(at, 6, root);
    }
    return text;
}

// A tmpfs with the device, the work folder and the package folder at different depths, so that
// each number of ".." steps out of them meets a sentinel.
class World {
  public:
    World() {
        if (!ok()) return;
        for (const char* sentinel : {"outside/sentinel.txt", "outside/folder/keep.dat",
                                     "d1/sentinel.txt", "d1/d2/sentinel.txt", "w1/sentinel.txt",
                                     "w1/w2/sentinel.txt", "sentinel.txt"}) {
            writeFile(root() + "/" + sentinel, std::string("sentinel ") + sentinel);
        }
        fs::create_directories(device());
        fs::create_directories(work());
        fs::create_directories(packages());
    }

    bool ok() const { return mount_.ok(); }
    std::string root() const { return mount_.path(); }
    std::string device() const { return root() + "/d1/d2/device"; }
    std::string work() const { return root() + "/w1/w2/work/"; }  // ends with a separator
    std::string packages() const { return root() + "/p1/packages/"; }

    // Every entry below the root but those below the given folders: relative path -> "dir",
    // "file:" + content or "link:" + target. Links are not followed.
    Tree outside(std::vector<std::string> changeable) const {
        for (std::string& folder : changeable) {
            while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        }
        Tree tree;
        for (auto it = fs::recursive_directory_iterator(root()); it != fs::end(it); ++it) {
            const fs::path& path = it->path();
            if (std::find(changeable.begin(), changeable.end(), path.string()) != changeable.end()) {
                it.disable_recursion_pending();
                continue;
            }
            const std::string relative = fs::relative(path, root()).string();
            if (it->is_symlink()) {
                tree[relative] = "link:" + fs::read_symlink(path).string();
            } else if (it->is_directory()) {
                tree[relative] = "dir";
            } else {
                tree[relative] = "file:" + readFile(path.string());
            }
        }
        return tree;
    }

  private:
    test::TmpfsMount mount_{32ull << 20};
    test::DriveMapping drives_{{'E', device()}, {'F', root() + "/outside"}};
};

UpdateInfos readDocument(const std::string& xml) {
    UpdateInfos list;
    EXPECT_EQ(discovery::readUpdateDocument(xml, list, ReadMode::append),
              discovery::DocumentResult::ok)
        << xml;
    return list;
}

// ---------------------------------------------------------------------------------------------
// File actions of a description: each parameter that is absolute, names a drive or climbs out
// with ".." is refused and the action fails, whichever base it would leave.

TEST(PathConfinement, ActionsOfADescriptionNeverLeaveTheDeviceOrThePackage) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    // The action element of the description.
    const char* const actions[] = {
        // Moving a file from beside the device into it deletes it where it was.
        R"(<action type="rename" parameter1="..\sentinel.txt" parameter2="Navi\stolen.txt"/>)",
        R"(<action type="rename" parameter1="@ROOT@/outside/sentinel.txt" parameter2="Navi/stolen.txt"/>)",
        R"(<action type="rename" parameter1="F:\sentinel.txt" parameter2="Navi\stolen.txt"/>)",
        // Moving a device file out writes beside the device.
        R"(<action type="rename" parameter1="Navi/keep.txt" parameter2="Navi/../../escaped.txt"/>)",
        R"(<action type="rename" parameter1="Navi/keep.txt" parameter2="@ROOT@/outside/escaped.txt"/>)",
        // Deleting all but some files of a folder beside the device.
        R"(<action type="deleteAllBut" parameter1="../../../outside" parameter2="none"/>)",
        R"(<action type="deleteAllBut" parameter1="@ROOT@/outside" parameter2="none"/>)",
        R"(<action type="deleteAllBut" parameter1=".." parameter2="none"/>)",
        R"(<action type="deleteAllBut" parameter1="F:" parameter2="none"/>)",
        // Copying the package into a folder beside the device, or a folder beside the package in.
        R"(<action type="copy" parameter1="..\..\..\outside" parameter2="data"/>)",
        R"(<action type="copy" parameter1="@ROOT@/outside" parameter2="data"/>)",
        R"(<action type="copy" parameter1="F:\folder" parameter2="data"/>)",
        R"(<action type="copy" parameter1="Navi" parameter2="..\..\..\..\..\outside"/>)",
        R"(<action type="copy" parameter1="Navi" parameter2="@ROOT@/outside"/>)",
    };
    for (const char* action : actions) {
        SCOPED_TRACE(action);
        World world;
        ASSERT_TRUE(world.ok());
        writeFile(world.device() + "/Navi/keep.txt", "keep");
        const std::string package = unpackedFolder(world.work(), PackageType::datac);
        writeFile(package + "/data/x.txt", "package file");
        const Tree before = world.outside({world.device(), world.work()});

        const UpdateInfos list = readDocument(rooted(
            std::string("<updateinfos><updateinfo><type>6</type><postactions>") + action +
                "</postactions></updateinfo></updateinfos>",
            world.root()));
        ASSERT_EQ(list.size(), 1u);
        ASSERT_EQ(list[0].postactions.size(), 1u);
        DebugCapture capture;
        EXPECT_FALSE(execute(list[0].postactions[0], "E:", package, nullptr, nullptr));
        EXPECT_THAT(capture.text(), HasSubstr("refused action parameter"));
        EXPECT_EQ(world.outside({world.device(), world.work()}), before);
        EXPECT_EQ(readFile(world.device() + "/Navi/keep.txt"), "keep");
    }
}

// The same actions carried out as a custom data package's install: the package fails when its
// copy is refused, and nothing outside changes.
TEST(PathConfinement, ACustomDataPackageWithAnEscapingCopyFailsToInstall) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    World world;
    ASSERT_TRUE(world.ok());
    const std::string package = unpackedFolder(world.work(), PackageType::datac);
    writeFile(package + "/data/x.txt", "package file");
    const Tree before = world.outside({world.device(), world.work()});
    const UpdateInfos list = readDocument(rooted(R"(<updateinfos><updateinfo><type>6</type><actions>
        <action type="rename" parameter1="../sentinel.txt" parameter2="stolen.txt"/>
        <action type="deleteAllBut" parameter1="@ROOT@/outside/folder" parameter2="none"/>
        <action type="copy" parameter1="../../../outside/folder" parameter2="data"/>
        </actions></updateinfo></updateinfos>)",
                                                 world.root()));
    ASSERT_EQ(list.size(), 1u);
    Progress quiet;
    EXPECT_EQ(installPackage(list[0], {"E:", world.work(), "/Navi", "/Navi/Maps", "Kestra.exe"},
                             quiet),
              PackageInstallResult::copyFailed);
    EXPECT_EQ(world.outside({world.device(), world.work()}), before);
}

// ---------------------------------------------------------------------------------------------
// The restore list: the user's files copied back from the backup after the install. The same
// relative path names the source in the backup and the target on the device, so an escaping
// entry would copy a file from beside the backup to beside the device.

TEST(PathConfinement, RestoreListEntriesThatLeaveTheRootsAreSkipped) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    const char* const entries[] = {
        "../payload.dat",  // the work folder's payload.dat to beside the device
        "..\\payload.dat",
        "Navi/../../payload.dat",
        "Navi\\Save\\..\\..\\..\\..\\sentinel.txt",  // w1/w2/sentinel.txt over d1/sentinel.txt
        "../../sentinel.txt",
        "@ROOT@/outside/sentinel.txt",
        "F:\\sentinel.txt",
        "E:\\..\\sentinel.txt",
    };
    for (const char* entry : entries) {
        SCOPED_TRACE(entry);
        World world;
        ASSERT_TRUE(world.ok());
        writeFile(world.device() + "/Navi/Save/KSTPOI17.DAT", "my places");
        Progress quiet;
        ASSERT_EQ(backupDevice("E:", world.work(), quiet).result,
                  BackupOutcome::Result::complete);
        writeFile(world.work() + "payload.dat", "from beside the backup");
        fs::remove_all(world.device() + "/Navi/Save");
        const Tree before = world.outside({world.device(), world.work()});

        const std::string entryXml = rooted(entry, world.root());
        const UpdateInfos list = readDocument(
            "<updateinfos><updateinfo><type>1</type><restorefile>"
            "<file parameter1=\"" + entryXml + "\"/>"
            "<file parameter1=\"Navi\\Save\\KSTPOI17.DAT\"/>"
            "</restorefile></updateinfo></updateinfos>");
        ASSERT_EQ(list.size(), 1u);
        ASSERT_EQ(list[0].restoreFiles.size(), 2u);
        DebugCapture capture;
        EXPECT_EQ(copyUserFiles("E:", world.work(), &list[0].restoreFiles, nullptr), 0u);
        EXPECT_THAT(capture.text(), HasSubstr("refused restore file " + entryXml));
        EXPECT_EQ(world.outside({world.device(), world.work()}), before);
        // The entry that stays inside was copied back: the list was worked through.
        EXPECT_EQ(readFile(world.device() + "/Navi/Save/KSTPOI17.DAT"), "my places");
    }
}

// ---------------------------------------------------------------------------------------------
// Archive entries: names that leave the unpacking folder, and links that a later entry would
// be written through.

struct Entry {
    enum class Kind { file, folder, link } kind = Kind::file;
    std::string name;
    std::string content;  // a file's bytes, or a link's target
};

Entry fileEntry(std::string name, std::string content = "escaped") {
    return {Entry::Kind::file, std::move(name), std::move(content)};
}
Entry folderEntry(std::string name) { return {Entry::Kind::folder, std::move(name), {}}; }
Entry linkEntry(std::string name, std::string target) {
    return {Entry::Kind::link, std::move(name), std::move(target)};
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The writer stores files and folders only: a link is stored as a file whose data is its target,
// then its headers (one per volume it spans) are given the mode of a symbolic link (Unix host)
// and their CRC again. links holds the links' positions among the members.
void markAsLinks(const std::vector<std::string>& volumes, const std::vector<std::size_t>& links) {
    constexpr std::size_t kMarkerSize = 7, kModeAt = 28;
    constexpr std::uint8_t kFileBlock = 0x74;
    constexpr std::size_t kLongBlock = 0x8000, kSplitBefore = 0x0001;
    constexpr std::uint32_t kLinkMode = 0120777;
    std::size_t started = 0;  // members whose first header has been seen
    for (const std::string& volume : volumes) {
        std::ifstream in(volume, std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        in.close();
        auto le16 = [&](std::size_t at) { return static_cast<std::size_t>(bytes[at] | bytes[at + 1] << 8); };
        for (std::size_t at = kMarkerSize; at + 7 <= bytes.size();) {
            const std::size_t flags = le16(at + 3), size = le16(at + 5);
            const std::size_t data = (flags & kLongBlock) ? le16(at + 7) | le16(at + 9) << 16 : 0;
            if (bytes[at + 2] == kFileBlock) {
                if (!(flags & kSplitBefore)) ++started;
                if (std::find(links.begin(), links.end(), started - 1) != links.end()) {
                    for (int i = 0; i < 4; ++i) {
                        bytes[at + kModeAt + i] = static_cast<std::uint8_t>(kLinkMode >> (8 * i));
                    }
                    const std::uint32_t crc = crc32(bytes.data() + at + 2, size - 2);
                    bytes[at] = static_cast<std::uint8_t>(crc);
                    bytes[at + 1] = static_cast<std::uint8_t>(crc >> 8);
                }
            }
            at += size + data;
        }
        std::ofstream(volume, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

// Writes a custom data package (datac.part1.rar, ...) of entries into folder. The RAR4 writer of
// the tests makes it: no archiver stores names that climb or are absolute, and none stores a
// link's own entry before a file beneath it.
void writePackage(const std::string& folder, const std::vector<Entry>& entries,
                  std::uint64_t volumeSize) {
    std::vector<RarMember> members;
    std::vector<std::size_t> links;
    for (const Entry& entry : entries) {
        if (entry.kind == Entry::Kind::link) links.push_back(members.size());
        RarMember member;
        member.name = entry.name;
        member.directory = entry.kind == Entry::Kind::folder;
        member.content = entry.content;
        members.push_back(member);
    }
    test::Rar4Options options;
    options.volumeSize = volumeSize;
    const std::vector<std::string> volumes = test::writeRar4(folder, "datac", members, options);
    ASSERT_FALSE(volumes.empty());
    markAsLinks(volumes, links);
}

// A harmless custom data package of one file, as the real archiver makes it.
void writeOrdinaryPackage(const std::string& folder, const std::string& name, const std::string& content) {
    RarMember member;
    member.name = name;
    member.content = content;
    test::RarPackageOptions options;
    options.volumeSize = 1 << 20;  // one volume, named datac.part1.rar as the download names it
    ASSERT_FALSE(test::writeRarPackage(folder, "datac", {member}, options).empty());
}

UpdateInfo datacPackage() {
    UpdateInfo info;
    info.type = wireNumber(PackageType::datac);
    info.sources.resize(1);
    info.sources[0].uri = "http://127.0.0.1:1/datac.part1.rar";
    return info;
}

TEST(PathConfinement, ArchiveEntriesThatLeaveTheUnpackingFolderFailThePackage) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    // The unpacking folder is work/_decompress_/_custom_data_: five steps below the root.
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::uint64_t volumeSize = 1 << 20;
        DecompressResult result = DecompressResult::pathRefused;
    };
    const std::string manyFiles(700, 'm');
    const Case cases[] = {
        {"a name one step up", {fileEntry("ok.txt", "ok"), fileEntry("../escaped.txt")}},
        {"a name up from a folder", {folderEntry("Navi"), fileEntry("Navi/../../../escaped.txt")}},
        {"a name up to a sentinel", {fileEntry("../../../../sentinel.txt", "overwritten")}},
        {"backslashes up", {fileEntry("..\\..\\..\\..\\..\\outside\\escaped.txt")}},
        {"a lone \"..\" folder", {folderEntry("..")}},
        {"an absolute name", {fileEntry("@ROOT@/outside/escaped.txt")}},
        {"an absolute name over a sentinel", {fileEntry("@ROOT@/outside/sentinel.txt", "overwritten")}},
        {"a drive name", {fileEntry("C:/escaped.txt")}},
        {"an escape in the last volume of a set",
         {fileEntry("a.dat", manyFiles), fileEntry("b.dat", manyFiles), fileEntry("c.dat", manyFiles),
          fileEntry("../../escaped.txt")},
         600},
        // A link is refused as an entry of its own, before anything could pass through it.
        {"a file through a link to an absolute folder",
         {linkEntry("link", "@ROOT@/outside"), fileEntry("link/escaped.txt")}, 1 << 20,
         DecompressResult::entryRefused},
        {"a file through a link that climbs out",
         {linkEntry("link", "../../../../../outside"), fileEntry("link/escaped.txt")}, 1 << 20,
         DecompressResult::entryRefused},
        {"a file over a link to a sentinel",
         {linkEntry("link", "@ROOT@/outside/sentinel.txt"), fileEntry("between.txt", "x"),
          fileEntry("link", "overwritten")},
         1 << 20,
         DecompressResult::entryRefused},
        {"a folder through a link", {linkEntry("link", "@ROOT@/outside"), folderEntry("link/made")}, 1 << 20,
         DecompressResult::entryRefused},
        {"a link through a link",
         {linkEntry("link", "@ROOT@/outside"), linkEntry("link/inner", "@ROOT@/outside/sentinel.txt")}, 1 << 20,
         DecompressResult::entryRefused},
        {"a file through a chain of links",
         {linkEntry("b", "@ROOT@/outside/folder"), linkEntry("a", "b"), fileEntry("a/keep.dat", "overwritten")},
         1 << 20, DecompressResult::entryRefused},
        {"a file through a link in a later volume",
         {linkEntry("link", "@ROOT@/outside"), fileEntry("a.dat", manyFiles), fileEntry("b.dat", manyFiles),
          fileEntry("link/escaped.txt")},
         600, DecompressResult::entryRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World world;
        ASSERT_TRUE(world.ok());
        Progress quiet;
        const std::string destination = unpackedFolder(world.work(), PackageType::datac);
        // A first, harmless package: the unpacking folder exists before the crafted one comes.
        writeOrdinaryPackage(world.packages(), "first.txt", "first");
        ASSERT_EQ(decompressPackage(datacPackage(), world.packages(), world.work(), quiet),
                  DecompressResult::done);
        const Tree before = world.outside({world.packages(), destination});

        std::vector<Entry> entries = c.entries;
        for (Entry& entry : entries) {
            entry.name = rooted(entry.name, world.root());
            entry.content = rooted(entry.content, world.root());
        }
        writePackage(world.packages(), entries, c.volumeSize);
        EXPECT_EQ(decompressPackage(datacPackage(), world.packages(), world.work(), quiet),
                  c.result);
        EXPECT_EQ(world.outside({world.packages(), destination}), before);

        // The next package empties the folder with whatever links the refused one left: the
        // links go, what they point at stays.
        writeOrdinaryPackage(world.packages(), "next.txt", "next");
        ASSERT_EQ(decompressPackage(datacPackage(), world.packages(), world.work(), quiet),
                  DecompressResult::done);
        EXPECT_EQ(world.outside({world.packages(), destination}), before);
        EXPECT_EQ(readFile(destination + "/next.txt"), "next");
    }
}

// ---------------------------------------------------------------------------------------------
// A description's path: the place of the package on the device. One that climbs out of the
// device root rejects the description; the places the install then works on, and the folders it
// deletes and empties there, stay on the device.

TEST(PathConfinement, DescriptionPathsThatLeaveTheDeviceRejectTheDescription) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    struct Case {
        PackageType type;
        const char* path;
    };
    const Case cases[] = {
        {PackageType::prog, "..\\..\\outside"},
        {PackageType::prog, "../../../outside/folder"},
        {PackageType::prog, ".."},
        {PackageType::prog, "\\..\\..\\outside\\Kestra.exe"},
        {PackageType::prog, "Navi/../../.."},
        {PackageType::map, "..\\..\\..\\outside\\folder"},
        {PackageType::map, "/../.."},
        {PackageType::mapc, "Navi\\..\\..\\..\\outside"},
        {PackageType::mapc, "../"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(wireNumber(c.type)) + " " + c.path);
        World world;
        ASSERT_TRUE(world.ok());
        writeFile(world.device() + "/Navi/Kestra.exe", "program");
        writeFile(world.device() + "/Navi/Maps/eu.map", "map");
        const Tree before = world.outside({world.device(), world.work()});

        // The crafted description between two good ones: only it is dropped.
        discovery::WizardState state;
        std::string problem;
        ASSERT_EQ(discovery::readUpdateDocument(
                      "<updateinfos>"
                      "<updateinfo><type>3</type><path>Navi/Voice</path></updateinfo>"
                      "<updateinfo><type>" + std::to_string(wireNumber(c.type)) + "</type><path>" + c.path +
                          "</path></updateinfo>"
                      "<updateinfo><type>6</type></updateinfo>"
                      "</updateinfos>",
                      state.updateList(), ReadMode::append, &problem),
                  discovery::DocumentResult::ok);
        ASSERT_EQ(state.updateList().size(), 2u);
        EXPECT_EQ(state.updateList()[0].type, wireNumber(PackageType::voice));
        EXPECT_EQ(state.updateList()[1].type, wireNumber(PackageType::datac));

        // What the install works on with that list: the removal of the navigation folder and a
        // custom map's emptied map folder.
        state.setDeviceRoot("E:");
        const std::string navi = state.naviFolder().empty() ? "/Navi" : state.naviFolder();
        Progress quiet;
        EXPECT_TRUE(removeNavigation("E:" + navi, quiet));
        writeFile(unpackedFolder(world.work(), PackageType::mapc) + "/Maps/new.map", "new map");
        UpdateInfo customMap;
        customMap.type = wireNumber(PackageType::mapc);
        const std::string maps = state.mapsFolder().empty() ? "/Navi/Maps" : state.mapsFolder();
        EXPECT_EQ(installPackage(customMap, {"E:", world.work(), navi, maps, "Kestra.exe"}, quiet),
                  PackageInstallResult::ok);
        EXPECT_EQ(world.outside({world.device(), world.work()}), before);
    }
}

// ---------------------------------------------------------------------------------------------
// A source's "file://" address names its local file, which the download looks at in the work
// folder and deletes when its digest is wrong: a name that climbs out is refused before that.

TEST(PathConfinement, LocalSourceNamesThatLeaveTheWorkFolderAreRefused) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    const char* const uris[] = {
        "file://../sentinel.txt",
        "file://..\\..\\sentinel.txt",
        "file://../../../outside/sentinel.txt",
        "file://../../../sentinel.txt",
    };
    for (const char* uri : uris) {
        SCOPED_TRACE(uri);
        World world;
        ASSERT_TRUE(world.ok());
        const Tree before = world.outside({world.work()});
        const UpdateInfos list = readDocument(
            std::string("<updateinfos><updateinfo><type>1</type><sources><source><uri>") + uri +
            "</uri><hash><type>md5</type><value>00000000000000000000000000000000</value></hash>"
            "</source></sources></updateinfo></updateinfos>");
        ASSERT_EQ(list.size(), 1u);
        ASSERT_EQ(list[0].sources.size(), 1u);
        discovery::DownloadSettings settings;
        settings.pause = std::chrono::milliseconds(0);
        settings.retryPolicy = {std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
        discovery::PackageDownloader downloader(settings);
        DebugCapture capture;
        EXPECT_EQ(downloader.downloadSource(list[0].sources[0], world.work(), nullptr,
                                            discovery::packageFileName(list[0], list[0].sources[0], 1)),
                  DownloadResult::badAddress);
        // Refused for its scheme already: a download fetches http(s) only.
        EXPECT_THAT(capture.text(), HasSubstr(std::string("Cannot create wxURL(") + uri + ")"));
        EXPECT_EQ(world.outside({world.work()}), before);
    }
}

}  // namespace
}  // namespace vortel::install
