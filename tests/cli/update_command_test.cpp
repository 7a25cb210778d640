#include <sys/mount.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <thread>

#include "cli_support.h"
#include "discovery/digest.h"
#include "install/install_chain.h"
#include "install/install_journal.h"
#include "rar_archiver.h"
#include "reference_server.h"
#include "sample_catalog.h"
#include "test_support.h"

namespace vortel::test {
namespace {

namespace fs = std::filesystem;

// Folders get an entry of their own beside the files, so an empty folder that appears or goes also
// makes two snapshots differ. Keys are relative to root, which lets trees at different places be
// compared.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        tree[fs::relative(entry.path(), root).string()] = entry.is_directory() ? "<dir>" : readFile(entry.path());
    }
    return tree;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would match everywhere and the loop
// would never end.
void replaceText(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The sample answer for a model that is formatted rather than having its folder deleted.
void asFormattedModel(std::string& xml) {
    // A text that is not found is passed over in silence, so if the sample catalog's wording
    // changes, these lines leave the model as it was and the tests that rely on a format lose
    // their point.
    replaceText(xml, "<RemoveMode>DeleteMode</RemoveMode>", "");
    replaceText(xml, "KESTRA-M9", "KESTRA-T7");
}

// One package of a local update: its type, volume base name, members and description path.
struct LocalPackage {
    int type;
    std::string base;
    std::vector<RarMember> members;
    std::string path;
    std::string moreXml = {};  // further elements of the description ("<RemoveMode>...")
};

// RarMember holds the size apart from the content, so both are set together here to keep them in
// step.
RarMember member(const std::string& name, const std::string& content) {
    RarMember m;
    m.name = name;
    m.content = content;
    m.size = content.size();
    return m;
}

// Writes the packages as RAR volumes into folder, beside an update.xml that names them.
void writeControlFile(const std::string& folder, const std::vector<LocalPackage>& packages) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<updateinfos>\n";
    for (const LocalPackage& p : packages) {
        RarPackageOptions options;
        options.volumeSize = 64 * 1024;
        xml += "  <updateinfo><type>" + std::to_string(p.type) + "</type><version>9.0</version>";
        if (!p.path.empty()) xml += "<path>" + p.path + "</path>";
        xml += p.moreXml;
        xml += "<supporteddevices><device>KESTRA-M9</device></supporteddevices><sources>";
        const std::vector<std::string> volumes = writeRarPackage(folder, p.base, p.members, options);
        ASSERT_FALSE(volumes.empty()) << p.base;
        for (const std::string& volume : volumes) {
            const std::string bytes = readFile(volume);
            discovery::PackageDigest digest;
            discovery::computeDigest(discovery::DigestAlgorithm::sha1, bytes.data(), bytes.size(), digest);
            xml += "<source><uri>file://" + fs::path(volume).filename().string() + "</uri><size>" +
                   std::to_string(bytes.size()) + "</size><hash><type>sha1</type><value>" + digest.hex() +
                   "</value></hash></source>";
        }
        xml += "</sources></updateinfo>\n";
    }
    writeFile(folder + "/update.xml", xml + "</updateinfos>\n");
}

// Keeps the order of the report and any repeats, so callers can check the first step or count how
// often one ran.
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
    // With 7 steps and n = 2 the first 5 are erased. When n is larger than the report, min keeps
    // the iterator in range and all steps are returned, so a short report fails the caller's
    // comparison instead of crashing.
    steps.erase(steps.begin(), steps.end() - static_cast<std::ptrdiff_t>(std::min(n, steps.size())));
    return steps;
}

// A folder held open, so that what is on it stays readable after its file system is detached
// (the file system lives on while a descriptor holds it).
// A second mount of a device's file system, out of the program's sight: it keeps what a pull
// left, and the same file system (the same device, to the program) can come back elsewhere.
class KeptFileSystem {
public:
    // The bind mount is made while kept_ is initialised and needs the path of folder_, so folder_
    // must stay declared before kept_. A failed mount is not reported here; callers ask ok().
    explicit KeptFileSystem(const std::string& mountPoint)
        : kept_(::mount(mountPoint.c_str(), folder_.path().c_str(), nullptr, MS_BIND, nullptr) == 0) {}
    // A copy would unmount the same places a second time.
    KeptFileSystem(const KeptFileSystem&) = delete;
    KeptFileSystem& operator=(const KeptFileSystem&) = delete;
    // Only what was mounted here is unmounted. The detach is lazy, so an open file does not make
    // it fail, and it happens in the body, before folder_ itself is destroyed.
    ~KeptFileSystem() {
        if (!pluggedAt_.empty()) ::umount2(pluggedAt_.c_str(), MNT_DETACH);
        if (kept_) ::umount2(folder_.path().c_str(), MNT_DETACH);
    }
    bool ok() const { return kept_; }
    const std::string& path() const { return folder_.path(); }
    // Mounts the same file system at folder, as when the device is plugged in again.
    bool plugInAt(const std::string& folder) {
        // The folder is remembered only after the mount succeeded, so the destructor leaves a
        // folder alone that was not mounted here.
        if (::mount(folder_.path().c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        pluggedAt_ = folder;
        return true;
    }

private:
    // Declared first because the constructor mounts onto this folder while it initialises the next
    // member.
    TempDir folder_;
    bool kept_;
    std::string pluggedAt_;
};

// Gives each test a freshly filled device with work and settings folders of its own, so no
// journal, backup or recorded version passes from one test to the next.
class CliUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from this function only. A derived SetUp runs on after the call and has
        // to ask IsSkipped() itself.
        if (!isRoot()) GTEST_SKIP() << "mounting needs root";
        ASSERT_TRUE(device_.ok());
        ASSERT_TRUE(writeSampleDevice(device_.path()));
    }
    // Ends in a blank so that it can stand before further variables, as in the state folder test,
    // which appends XDG_STATE_HOME and TMPDIR.
    std::string drives() const { return "VORTEL_DRIVES=" + quote("E=" + device_.path()) + " "; }
    std::string onDevice(const std::string& path) const { return device_.path() + "/" + path; }

    // 600ull << 20 is 629145600, that is 600 MiB; the unsigned long long literal keeps the shift
    // clear of int arithmetic.
    TmpfsMount device_{600ull << 20};
    TempDir work_, config_;
};

// The same arguments are run twice on purpose: the first run must record the installed versions in
// the settings, and the second must find them there and stop after the detection.
TEST_F(CliUpdate, UpdatesTheDeviceFromTheServerAndKeepsTheUsersFiles) {
    TempDir catalog;
    ASSERT_TRUE(writeSampleCatalog(catalog.path()));
    ReferenceServer server(catalog.path());
    ASSERT_TRUE(server.start());
    std::string home = settingsHome(config_.path(), server.baseUrl() + "probe");
    // The settings file is read and written back with one more line, because writing only the new
    // line would lose what settingsHome put there.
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
    // The whole folder is compared, not just the user's file, so a file that the package left in
    // Navi/Save fails the test too.
    EXPECT_EQ(snapshot(onDevice("Navi/Save")),
              (std::map<std::string, std::string>{{"KSTPOI17.DAT", "my favourite places\n"}}));
    // The line break is part of the search, so a longer version that merely begins with 2.0 does
    // not match.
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
    // Taken before any run, as the state that the refused update has to leave behind.
    std::map<std::string, std::string> before = snapshot(device_.path());

    // Only this volume is overwritten and update.xml stays, so the file no longer agrees with its
    // description. The refusal must name it and must come before the device is touched.
    writeFile(packages / "map.part2.rar", "damaged");
    CliRun refused = runCli(args, drives());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("map.part2.rar"), std::string::npos) << refused.err;
    EXPECT_EQ(snapshot(device_.path()), before);

    // Writes the packages anew, which undoes the damage; the second run then uses the very same
    // arguments.
    ASSERT_TRUE(writeSampleControlFile(packages.path()));
    CliRun run = runCli(args, drives());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(onDevice("Navi/Kestra.exe")), kSampleProgram);
    // The package's own file in Navi/Save goes, as after an update from the server.
    EXPECT_EQ(snapshot(onDevice("Navi/Save")),
              (std::map<std::string, std::string>{{"KSTPOI17.DAT", "my favourite places\n"}}));
    // Local updates record no versions.
    EXPECT_EQ(readFile(config_ / "VORTEL.conf").find("Version="), std::string::npos);
}

// What the update keeps: a device that is formatted gets everything outside the navigation
// folder back, and an update that brings no program keeps the one on the device.
TEST_F(CliUpdate, KeepsWhatTheUpdateDoesNotReplace) {
    // A case edits the catalog's XML before the server starts and checks, after the run, what is
    // special to it. What must hold in all cases is checked in the loop.
    struct Case {
        const char* what;
        std::function<void(std::string&)> catalog;  // changes the server's answer
        std::function<void()> expect;
    };
    // The assertion returns from the lambda only, not from the test; the XML then stays whole and
    // the failure is already recorded.
    const auto mapOnly = [](std::string& xml) {
        const std::size_t start = xml.find("  <updateinfo>\n    <type>2</type>");
        ASSERT_NE(start, std::string::npos);
        const std::string end = "</updateinfo>\n";
        // The length runs from the start of the element through its closing tag. With start at 100
        // and the closing tag, 14 characters with its line break, found at 400, it is 400 + 14 -
        // 100 = 314.
        xml.erase(start, xml.find(end, start) + end.size() - start);
    };
    const std::vector<Case> cases = {
        {"formatted", asFormattedModel,
         [&] {
             EXPECT_EQ(readFile(onDevice("Navi/Kestra.exe")), kSampleProgram);
             EXPECT_FALSE(fs::exists(onDevice("Navi/Voices/old.voice")));
             EXPECT_FALSE(fs::exists(onDevice("Navi/Maps/TW_2013_05-01_A.key")));
         }},
        {"map only", mapOnly,
         [&] {
             // With no program package in the answer, the old program and the voice must survive,
             // while the map's old key file must give way to the new one.
             EXPECT_EQ(readFile(onDevice("Navi/Kestra.exe")), "KESTRA navigation program 1.0\n");
             EXPECT_FALSE(fs::exists(onDevice("Kestra.exe")));
             EXPECT_FALSE(fs::exists(onDevice("System.bin")));
             EXPECT_FALSE(fs::exists(onDevice("Navi/Maps/TW_2013_05-01_A.key")));
             EXPECT_EQ(readFile(onDevice("Navi/Maps/TW_2014_08-26_A.key")), "key");
             EXPECT_EQ(readFile(onDevice("Navi/Voices/old.voice")), "voice");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The contents are deleted and not the folder, because the folder is the mount point and
        // has to stay for the next case.
        for (const auto& entry : fs::directory_iterator(device_.path())) fs::remove_all(entry.path());
        ASSERT_TRUE(writeSampleDevice(device_.path()));
        writeFile(onDevice("Photos/2014/beach.jpg"), "beach");
        writeFile(onDevice("notes.txt"), "my notes");
        writeFile(onDevice("Navi/Voices/old.voice"), "voice");
        // Taken after the extra files were added, so that they are among the files looked up
        // below.
        const Tree before = treeDigests(device_.path());
        TempDir catalog, work, config;
        ASSERT_TRUE(writeSampleCatalog(catalog.path()));
        std::string xml = readFile(catalog / "vortel.xml");
        c.catalog(xml);
        writeFile(catalog / "vortel.xml", xml);
        ReferenceServer server(catalog.path());
        ASSERT_TRUE(server.start());
        std::string home = settingsHome(config.path(), server.baseUrl() + "probe");
        writeFile(home + "/VORTEL.conf", readFile(home + "/VORTEL.conf") + "placeholderUrl=" + server.baseUrl() +
                                             "Fake/Kestra.exe\n");

        CliRun run = runCli("update --force --drive E: --main-server " + quote(server.baseUrl()) +
                                " --alternate-server " + quote(server.baseUrl()) + " --config-home " + quote(home) +
                                " --work " + quote(work.path()),
                            drives());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readFile(onDevice("Navi/Maps/europe.map")).size(), 200000u);
        const Tree after = treeDigests(device_.path());
        for (const char* own : {"Music/road-trip.mp3", "Photos/2014/beach.jpg", "notes.txt",
                                "Navi/HikeMate/FireHydrant.htb", "Navi/Save/KSTPOI17.DAT"}) {
            // The count guards at(), which throws on a missing key. A lost file is compared as an
            // empty digest instead, so the failure names it and the remaining files are still
            // checked.
            EXPECT_EQ(after.count(own) ? after.at(own) : "", before.at(own)) << own;
        }
        c.expect();
    }
}

// A local update of the given packages, with the placeholder from a loopback server.
class CliLocalUpdate : public CliUpdate {
protected:
    void SetUp() override {
        CliUpdate::SetUp();
        // An assertion or skip in the base SetUp ends only that function. Without this line the
        // server would be started for a test that is not going to run.
        if (IsSkipped() || HasFatalFailure()) return;
        writeFile(catalog_ / "Fake/Kestra.exe", "placeholder\n");
        ASSERT_TRUE(server_.start());
        writeFile(config_ / "VORTEL.conf", "placeholderUrl=" + server_.baseUrl() + "Fake/Kestra.exe\n");
    }
    CliRun update() {
        return runCli("update --force --drive E: --xml " + quote(packages_ / "update.xml") + " --config-home " +
                          quote(config_.path()) + " --work " + quote(work_.path()),
                      drives());
    }
    static LocalPackage map() { return {1, "map", {member("EU/Maps/europe.map", "new map")}, ""}; }

    // The catalog folder has to come before the server, whose initialiser uses its path.
    TempDir packages_, catalog_;
    ReferenceServer server_{catalog_.path()};
};

TEST_F(CliLocalUpdate, InstallsAndChecksVoiceAndCustomProgramPackages) {
    // Only the voice package names a path, written with a backslash: its member
    // en-GB.tmp/voice.dat must end up as Navi/Voices/en-GB.tmp/voice.dat.
    writeControlFile(packages_.path(),
                     {map(),
                      {2, "prog", {member("Navi/Kestra.exe", kSampleProgram), member("Navi/Skin/day.skin", "day")}, ""},
                      {3, "voice", {member("en-GB.tmp/voice.dat", "hello")}, "Navi\\Voices"},
                      {5, "progc", {member("Navi/Plugins/extra.dll", "extra")}, ""}});
    CliRun run = update();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The user's files go back after the last package's check, so copyUserFiles must close the
    // report.
    EXPECT_EQ(lastSteps(jsonOf(run), 2), (std::vector<Step>{{"checkUpdateFiles", 0}, {"copyUserFiles", 0}}));
    EXPECT_EQ(readFile(onDevice("Navi/Voices/en-GB.tmp/voice.dat")), "hello");
    EXPECT_EQ(readFile(onDevice("Navi/Plugins/extra.dll")), "extra");
    EXPECT_EQ(readFile(onDevice("Navi/Kestra.exe")), kSampleProgram);
    // Each of the four packages was installed and checked.
    const std::vector<std::string> names = stepNames(jsonOf(run));
    EXPECT_EQ(std::count(names.begin(), names.end(), "install"), 4);
    EXPECT_EQ(std::count(names.begin(), names.end(), "checkUpdateFiles"), 4);
}

// The part of a tree below folder.
Tree below(const Tree& tree, const std::string& folder) {
    Tree part;
    for (const auto& [path, content] : tree) {
        if (path.rfind(folder + "/", 0) == 0) part.emplace(path, content);
    }
    return part;
}

// A program update brings no maps: whatever the removal, the device's maps stay byte for byte.
TEST_F(CliLocalUpdate, AProgramUpdateWithoutMapsKeepsTheMapsInEveryRemovalMode) {
    for (const char* removeMode : {"DeleteMode", "FormatMode", ""}) {
        SCOPED_TRACE(removeMode);
        for (const auto& entry : fs::directory_iterator(device_.path())) fs::remove_all(entry.path());
        ASSERT_TRUE(writeSampleDevice(device_.path()));
        writeFile(onDevice("Navi/Maps/Asia/japan.map"), "japan");
        const Tree maps = below(treeDigests(device_.path()), "Navi/Maps");
        const std::string mode = *removeMode ? std::string("<RemoveMode>") + removeMode + "</RemoveMode>" : "";
        writeControlFile(packages_.path(),
                         {{2, "prog", {member("Navi/Kestra.exe", kSampleProgram), member("Navi/Skin/day.skin", "day")},
                           "", mode}});
        CliRun run = update();
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readFile(onDevice("Navi/Kestra.exe")), kSampleProgram);
        EXPECT_EQ(below(treeDigests(device_.path()), "Navi/Maps"), maps);
    }
}

// A map package whose Maps folder is empty would take the old maps and put nothing in their place.
TEST_F(CliLocalUpdate, AMapPackageWithAnEmptyMapsFolderIsRefusedBeforeTheDeviceChanges) {
    RarMember maps;
    maps.name = "EU/Maps";
    maps.directory = true;
    writeControlFile(packages_.path(), {{1, "map", {maps}, ""}});
    const std::map<std::string, std::string> before = snapshot(device_.path());
    CliRun run = update();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(jsonOf(run)["result"], static_cast<int>(install::ChainOutcome::packageNotInstallable));
    EXPECT_NE(run.err.find("map.part1.rar"), std::string::npos) << run.err;
    EXPECT_EQ(snapshot(device_.path()), before);
}

// What the computer keeps of a file beyond its bytes: the same inode (hard links), its links,
// owner, mode and times.
struct FileFacts {
    ino_t inode;
    nlink_t links;
    uid_t owner;
    mode_t mode;
    std::int64_t modified;
    bool operator==(const FileFacts&) const = default;
};
std::optional<FileFacts> factsOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return FileFacts{st.st_ino, st.st_nlink, st.st_uid, st.st_mode, st.st_mtim.tv_sec};
}

// A drive is the root of a mounted volume: a folder of the computer's named as a drive (a plain
// folder, the folder above a card's mount, a folder of a volume bound elsewhere) is refused with
// words that name the entry, and nothing in it changes, not even a hard link or a file's times.
TEST_F(CliLocalUpdate, ADriveThatIsNotTheRootOfAVolumeIsRefusedAndItsFolderLeftAlone) {
    TempDir parent;
    const std::string card = parent / "card";
    const std::string inner = card + "/inner";
    const std::string bound = parent / "bound";
    fs::create_directories(card);
    fs::create_directories(bound);
    ASSERT_EQ(::mount("tmpfs", card.c_str(), "tmpfs", 0, "size=600m"), 0);
    struct Unmount {
        std::vector<std::string> points;
        ~Unmount() {
            for (auto it = points.rbegin(); it != points.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        }
    } unmount{{card}};
    ASSERT_TRUE(writeSampleDevice(card));
    ASSERT_TRUE(writeSampleDevice(inner));
    ASSERT_EQ(::mount(inner.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr), 0);
    unmount.points.push_back(bound);
    ASSERT_TRUE(writeSampleDevice(parent.path()));
    writeFile(parent / "Docs/tax.pdf", "my tax return");
    ASSERT_EQ(::chmod((parent / "Docs/tax.pdf").c_str(), 0640), 0);
    const timespec times[2] = {{978307200, 0}, {978307200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (parent / "Docs/tax.pdf").c_str(), times, 0), 0);
    ASSERT_EQ(::link((parent / "Docs/tax.pdf").c_str(), (parent / "Docs/tax-link.pdf").c_str()), 0);
    writeControlFile(packages_.path(),
                     {map(),
                      {2, "prog", {member("Navi/Kestra.exe", kSampleProgram), member("Navi/Skin/day.skin", "day")},
                       "", "<RemoveMode>FormatMode</RemoveMode>"}});

    struct Case {
        const char* what;
        std::string drives;  // VORTEL_DRIVES
        const char* drive;   // --drive
        std::string refused; // the entry named in the message
        std::string folder;  // the folder that must stay as it was
    };
    const std::vector<Case> cases = {
        {"a plain folder", "E=" + parent.path(), "E:", "E=" + parent.path(), parent.path()},
        {"the folder above the card's mount", "E=" + card + "/..", "E:", "E=" + card + "/..", parent.path()},
        {"the folder above the card's mount, named by its own letter", "E=" + card + ";F=" + parent.path(), "F:",
         "F=" + parent.path(), parent.path()},
        {"a folder of the card bound elsewhere", "E=" + bound, "E:", "E=" + bound, inner},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Tree before = treeDigests(c.folder);
        const Tree cardBefore = treeDigests(card);
        const std::optional<FileFacts> taxBefore = factsOf(parent / "Docs/tax.pdf");
        CliRun run = runCli("update --force --drive " + std::string(c.drive) + " --xml " +
                                quote(packages_ / "update.xml") + " --config-home " + quote(config_.path()) +
                                " --work " + quote(work_.path()),
                            "VORTEL_TEST_FOLDER_DRIVES=0 VORTEL_DRIVES=" + quote(c.drives) + " ");
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find("vortel-cli: The drive entry " + c.refused + " is not used: "), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("is not the root of a mounted volume"), std::string::npos) << run.err;
        EXPECT_EQ(treeDigests(c.folder), before);
        EXPECT_EQ(treeDigests(card), cardBefore);
        EXPECT_EQ(factsOf(parent / "Docs/tax.pdf"), taxBefore);
        EXPECT_EQ(factsOf(parent / "Docs/tax-link.pdf"), taxBefore);
    }
    // The card's own mount is a drive, and is updated.
    CliRun run = runCli("update --force --drive E: --xml " + quote(packages_ / "update.xml") + " --config-home " +
                            quote(config_.path()) + " --work " + quote(work_.path()),
                        "VORTEL_TEST_FOLDER_DRIVES=0 VORTEL_DRIVES=" + quote("E=" + card) + " ");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(card + "/Navi/Kestra.exe"), kSampleProgram);
    EXPECT_EQ(readFile(card + "/Navi/HikeMate/FireHydrant.htb"), "my hiking tracks\n");
}

// The fixed post-action keeps only the POI file in Navi/Save, but the update's restore list asked
// for more of that folder back.
TEST_F(CliLocalUpdate, TheFixedPostActionSparesTheFilesTheRestoreListNames) {
    writeFile(onDevice("Navi/Save/mine.txt"), "mine");
    writeControlFile(packages_.path(),
                     {{2, "prog", {member("Navi/Kestra.exe", kSampleProgram)}, "",
                       "<restorefile><file parameter1=\"Navi\\Save\\KSTPOI17.DAT\"/>"
                       "<file parameter1=\"navi\\save\\MINE.TXT\"/></restorefile>"}});
    CliRun run = update();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(snapshot(onDevice("Navi/Save")),
              (std::map<std::string, std::string>{{"KSTPOI17.DAT", "my favourite places\n"}, {"mine.txt", "mine"}}));
}

TEST_F(CliLocalUpdate, AUserFileWithoutAPlaceIsKeptAndTheNextRunGoesOn) {
    // The program package brings a plain file called Navi/Save, where the device has a folder. The
    // user's KSTPOI17.DAT inside it then has no folder to return to.
    writeControlFile(packages_.path(),
                     {map(), {2, "prog", {member("Navi/Kestra.exe", kSampleProgram), member("Navi/Save", "a file")}, ""}});
    CliRun first = update();
    EXPECT_EQ(first.exitCode, 1) << first.err;
    EXPECT_EQ(jsonOf(first)["result"], static_cast<int>(install::ChainOutcome::userFilesNotCopied));
    EXPECT_NE(first.err.find("Your files Navi/Save/KSTPOI17.DAT could not be put back in their place on the device. "
                             "They are kept in " + work_.path() + "/_kept_"),
              std::string::npos)
        << first.err;
    EXPECT_EQ(readFile(work_ / "_kept_/Navi/Save/KSTPOI17.DAT"), "my favourite places\n");

    CliRun second = update();
    ASSERT_EQ(second.exitCode, 0) << second.err;
    // A first step named recover would mean that the first run left an unfinished install behind.
    // It ended with a failure but was complete, so the next run must start normally.
    EXPECT_NE(stepNames(jsonOf(second)).front(), "recover");
    // Both runs share one work folder, so this shows that the second did not clear away the only
    // copy of the user's file.
    EXPECT_EQ(readFile(work_ / "_kept_/Navi/Save/KSTPOI17.DAT"), "my favourite places\n");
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
        writeFile(
            journal,
            "stage=changing\ndeviceRoot=E:\nbackupFiles=5\nbackupBytes=190066\n");  // as an earlier
                                                                                    // version wrote
                                                                                    // it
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
    EXPECT_FALSE(fs::exists(old));  // used once, then gone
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
    // Bounds each wait for the program, so a run that hangs ends the test instead of blocking it.
    static constexpr std::chrono::seconds kRunLimit{120};

    void SetUp() override {
        CliUpdate::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(writeSampleCatalog(catalog_.path()));
        ASSERT_TRUE(server_.start());
        // Taken once per test. resetDevice writes the same sample again, so this stays the
        // yardstick for later cases of the same test.
        before_ = treeDigests(device_.path());
    }

    // Settings in a fresh folder, for --config-home.
    std::string settings(const TempDir& folder) const {
        std::string home = settingsHome(folder.path(), server_.baseUrl() + "probe");
        writeFile(home + "/VORTEL.conf",
                  readFile(home + "/VORTEL.conf") + "placeholderUrl=" + server_.baseUrl() + "Fake/Kestra.exe\n");
        return home;
    }
    // The arguments are separate list items and so are not quoted, unlike those in the command
    // strings of the other fixtures.
    std::vector<std::string> updateArguments(const std::string& home, const std::string& work) const {
        return {"update",          "--drive", "E:",  "--main-server", server_.baseUrl(), "--alternate-server",
                server_.baseUrl(), "--config-home", home, "--work", work};
    }
    // The environment of a run: the device as drive E and the hook with its fault variables.
    static std::vector<std::string> faultEnvironment(const std::string& device, std::vector<std::string> faults) {
        // The list was taken by value, so the caller's faults are not changed by what is added
        // here.
        faults.push_back("VORTEL_DRIVES=E=" + device);
        faults.push_back(std::string("LD_PRELOAD=") + VORTEL_FAULT_PRELOAD);
        return faults;
    }
    // The device is a parameter and not always device_, because a device that was pulled can come
    // back on another mount point.
    CliRun update(const std::string& home, const std::string& work, const std::string& device,
                  const std::vector<std::string>& faults) const {
        CliProcess run(updateArguments(home, work), faultEnvironment(device, faults));
        EXPECT_TRUE(run.started());
        return run.finish(kRunLimit);
    }
    // Empties the mounted device without unmounting it and fills it with the sample again.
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
        // Joined below with "=" and the path to form one environment entry.
        const char* fault;  // the hook's variable
        std::string path;   // the file it concerns
        const char* fired;  // what the hook reports when it acts
        ChainOutcome outcome;
        std::vector<Step> lastSteps;
        const char* message;
    };
    TempDir runs;
    // A fixed path inside runs, because the case table needs it to name an unpacked file. The
    // folder can then be deleted between cases without changing the path.
    const std::string work = runs / "work";
    // The expected steps show how far the update got. In the second case the map's check passes
    // with 0, the program's fails with 1 and the restore follows. In the last the backup itself
    // fails, so nothing was changed and no restore is expected.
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
        // Removes journal, backup and unpacked files of the case before, which the next run would
        // otherwise find in the same folder.
        fs::remove_all(work);
        TempDir config;
        const std::string home = settings(config);

        CliRun run = update(home, work, device_.path(), {std::string(c.fault) + "=" + c.path});
        // Shows that the fault struck the intended file. Without it, a run that failed for another
        // reason could pass for the case under test.
        ASSERT_NE(run.err.find("fault_preload: " + std::string(c.fired) + " " + c.path), std::string::npos) << run.err;
        EXPECT_EQ(run.exitCode, 1) << run.err;
        Json report = jsonOf(run);
        EXPECT_EQ(report["result"], static_cast<int>(c.outcome));
        // The number of steps compared follows from the case: three expected steps are held
        // against the last three of the report.
        EXPECT_EQ(lastSteps(report, c.lastSteps.size()), c.lastSteps);
        EXPECT_NE(run.err.find("vortel-cli: " + std::string(c.message)), std::string::npos) << run.err;
        EXPECT_EQ(treeDigests(device_.path()), before_);
        // Nothing of the update was recorded as installed.
        EXPECT_EQ(readFile(home + "/VORTEL.conf").find("Version="), std::string::npos);
    }
}

TEST_F(CliUpdateFault, AFileThatCannotComeBackAfterTheFormatPutsTheDeviceBack) {
    std::string xml = readFile(catalog_ / "vortel.xml");
    asFormattedModel(xml);
    writeFile(catalog_ / "vortel.xml", xml);
    const std::string song = onDevice("Music/road-trip.mp3");
    // The setting asks for the quick format; without it the song never leaves the device.
    const std::string home = settings(config_);
    writeFile(home + "/VORTEL.conf", readFile(home + "/VORTEL.conf") + "formatBeforeInstall=1\n");

    CliRun run = update(home, work_.path(), device_.path(), {"VORTEL_FAULT_RULES=openwrite:1:eio:" + song});
    ASSERT_NE(run.err.find("fault_preload: "), std::string::npos) << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.err;
    Json report = jsonOf(run);
    EXPECT_EQ(report["result"], static_cast<int>(install::ChainOutcome::restored));
    EXPECT_EQ(lastSteps(report, 3), (std::vector<Step>{{"format", 1}, {"keepOutsideFiles", 1}, {"restore", 0}}));
    EXPECT_NE(run.err.find("vortel-cli: Your files Music/road-trip.mp3 could not be put back on the device after it "
                           "was formatted"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(treeDigests(device_.path()), before_);
}

TEST_F(CliUpdateFault, ADeviceTooFullWaitsUntilRoomIsMadeAndThenUpdates) {
    struct statvfs volume {};
    ASSERT_EQ(::statvfs(device_.path().c_str(), &volume), 0);
    const std::uint64_t freeBytes = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
    const std::string filler = onDevice("Music/filler.bin");
    ASSERT_EQ(runCommand("fallocate -l " + std::to_string(freeBytes - 4096) + " " + quote(filler)), 0);
    const std::string home = settings(config_);

    CliProcess run(updateArguments(home, work_.path()), faultEnvironment(device_.path(), {}));
    ASSERT_TRUE(run.waitFor(" MB volume) does not have enough room: 1 MB more is needed", kRunLimit))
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
    // Has to be mounted before the run: once the hook has detached the device's own mount, this
    // second one is the test's way to the file system.
    KeptFileSystem held(device_.path());
    ASSERT_TRUE(held.ok());
    const std::string map = onDevice("Navi/Maps/europe.map");
    const std::string home = settings(config_);

    // Detaching when the map file is closed puts the pull in the middle of the install, with the
    // backup complete and the device half changed.
    CliRun pulled = update(home, work_.path(), device_.path(),
                           {"VORTEL_FAULT_DETACH_ON_CLOSE=" + map, "VORTEL_FAULT_DETACH_MOUNT=" + device_.path()});
    ASSERT_NE(pulled.err.find("fault_preload: detached the device after " + map), std::string::npos) << pulled.err;
    EXPECT_EQ(pulled.exitCode, 1);
    EXPECT_EQ(jsonOf(pulled)["result"], static_cast<int>(install::ChainOutcome::restoreFailed));
    EXPECT_NE(pulled.err.find("vortel-cli: The update failed and your device could not be fully restored. Your files "
                              "are kept in " + work_.path() + "/_backup_"),
              std::string::npos)
        << pulled.err;
    // With the device gone, the backup in the work folder is the user's only full copy, so it must
    // match the device as it was before the update.
    EXPECT_EQ(treeDigests(work_ / "_backup_"), before_);

    // Plugged in again as the pull left it, now on another mount point.
    TempDir again;
    ASSERT_TRUE(held.plugInAt(again.path()));
    // Makes sure that the pull left real damage; on an unchanged device the recovery below would
    // prove nothing.
    ASSERT_NE(treeDigests(again.path()), before_);

    // Uses the same work folder, where the journal and the backup lie, but another mount point and
    // no faults. The program has to recognise the device by its file system and not by its path.
    CliRun recovered = update(home, work_.path(), again.path(), {});
    ASSERT_EQ(recovered.exitCode, 0) << recovered.err;
    Json report = jsonOf(recovered);
    ASSERT_FALSE(report["steps"].empty());
    EXPECT_EQ(report["steps"][0]["name"], "recover");
    EXPECT_EQ(report["steps"][0]["result"], static_cast<int>(install::RecoveryResult::restored));
    // This run's backup was taken from the recovered device: it is the device before the pull.
    EXPECT_EQ(treeDigests(work_ / "_backup_"), before_);
    // The run does not stop at the recovery: it goes on to install the update, so the new program
    // is expected beside the user's own files.
    EXPECT_EQ(readFile(again.path() + "/Navi/Kestra.exe"), kSampleProgram);
    EXPECT_EQ(readFile(again.path() + "/Navi/Save/KSTPOI17.DAT"), "my favourite places\n");
    EXPECT_EQ(readFile(again.path() + "/Navi/HikeMate/FireHydrant.htb"), "my hiking tracks\n");
}

}  // namespace
}  // namespace vortel::test
