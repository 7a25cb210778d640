/*
 * Tests the update program end to end by drawing a random case from a seed, running the real
 * command line program on it, and comparing what is left on the card with rules worked out
 * independently. A case holds the old card, the packages, the model and perhaps one fault; it is
 * drawn first, in full, and not changed afterwards. A bench then mounts and fills the card, writes
 * the archives and their description, and starts the server. The card's digests are taken before
 * the first run, the fault is undone after it, and further runs follow until the case is settled.
 * Expectations compare lower-case slash paths, so letter case on the card does not matter.
 */
#include "oracle.h"

#include <sys/mount.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "cli_support.h"
#include "discovery/digest.h"
#include "rar4_writer.h"
#include "rar_archiver.h"
#include "reference_server.h"
#include "test_support.h"

namespace vortel::test {
namespace {

namespace fs = std::filesystem;

// This size is shared by the case's own tmpfs card and the other card that swapRun puts in its
// place, so the two do not differ in capacity.
constexpr std::uint64_t kCardSize = 24ull << 20;
constexpr std::uint64_t kFatCardSize = 64ull << 20;
constexpr std::uint64_t kWorkDriveSize = 48ull << 20;
constexpr std::chrono::seconds kRunLimit{90};
// Shorter than kRunLimit: on FAT the run gets 20 seconds before its driver is stopped, and only
// then does the general limit apply.
constexpr std::chrono::seconds kFatDriverLimit{20};
constexpr const char* kFiller = "fault-filler.bin";  // what the fault hook's fill writes
// withoutSystemFolders spells this name again in lower case; the two must stay the same apart from
// case, or a backup would be compared with files it leaves out.
constexpr const char* kSystemFolder = "System Volume Information";

// ---------------------------------------------------------------------------------------------
// Paths as the device sees them: '/' between folders, no separator at either end, letter case
// ignored (a card's FAT does not tell "Navi" from "NAVI").

std::string lower(std::string text) {
    // The cast to unsigned char matters, because tolower is undefined for the negative values a
    // plain char can hold.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Brings both spellings to one form: "\Navi\Maps" and "Navi/Maps/" each become "Navi/Maps".
std::string normal(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    // For a path made of slashes alone the search gives npos, and erasing that many characters
    // leaves an empty string.
    path.erase(0, path.find_first_not_of('/'));
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

std::string key(const std::string& path) { return lower(normal(path)); }

// Both arguments must already be keys. A folder counts as within itself, and the added slash keeps
// "navi/mapdata" out of "navi/map". An empty folder key contains nothing, so an unset map folder
// does not match the whole card.
bool within(const std::string& pathKey, const std::string& folderKey) {
    if (folderKey.empty()) return false;
    return pathKey == folderKey || pathKey.starts_with(folderKey + "/");
}

// An entry at the top of the card has the empty string as its parent.
std::string parentOf(const std::string& pathKey) {
    const std::size_t cut = pathKey.rfind('/');
    return cut == std::string::npos ? std::string() : pathKey.substr(0, cut);
}

// Without a slash rfind gives npos, and adding 1 wraps it to 0, so a top-level name comes back
// whole.
std::string nameOf(const std::string& pathKey) { return pathKey.substr(pathKey.rfind('/') + 1); }

// ---------------------------------------------------------------------------------------------
// The case.

struct Action {
    std::string type;  // rename, deleteAllBut, copy
    std::string p1, p2;
};

// The type decides where members land, as placePackage spells out: 1 and 4 go into the map folder,
// 2 and 5 to the card's root, 3 into the path or "navi", and 6 wherever its copy actions say.
struct Package {
    int type = 1;
    std::string path;                // the description's <path>
    std::vector<RarMember> members;  // as the archive holds them
    std::vector<Action> pre, post, actions;
    std::vector<std::string> restoreFiles;
    // Unset and empty are different cases: unset writes no RemoveMode element, while an empty
    // string writes an element with nothing in it.
    std::optional<std::string> removeMode;
    // When set, makeRar packs the members with rarSwitches; otherwise writeRar4 writes them and
    // the switches are ignored.
    bool realRar = false;
    std::string rarSwitches;
};

// The last two kinds begin as a plain kill, since ruleText gives them the same action; what sets
// them apart happens in afterFault, between the killed run and the next one.
enum class FaultKind { none, kill, pull, unmount, fillDevice, fillComputer, damageJournal, swapCard };

const char* faultName(FaultKind kind) {
    switch (kind) {
        case FaultKind::none: return "none";
        case FaultKind::kill: return "kill";
        case FaultKind::pull: return "pull";
        case FaultKind::unmount: return "unmount";
        case FaultKind::fillDevice: return "fill the device";
        case FaultKind::fillComputer: return "fill the computer's drive";
        case FaultKind::damageJournal: return "kill, then damage the journal";
        case FaultKind::swapCard: return "kill, then another card";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new kind gets no name.
    return "?";
}

struct Fault {
    FaultKind kind = FaultKind::none;
    std::string event;   // open, openread, openwrite, close, unlink
    int nth = 1;
    std::string suffix;  // "{dev}" stands for the card's folder
    // From 0 to 4, choosing a branch of damageJournal. It is drawn for every case but read only
    // for that one kind of fault.
    int damage = 0;      // how the journal is damaged
};

struct Case {
    std::uint64_t seed = 0;
    bool fat = false;
    bool fromServer = false;
    std::string model;
    std::map<std::string, std::string> files;  // the card before: path → bytes
    // Needed because writing the files creates just the folders that lead to a file.
    std::set<std::string> dirs;                // its folders that hold no file
    std::vector<Package> packages;             // in list order
    Fault fault;
    // Without this mark, a run that turns down such a list would be reported as an update that
    // failed without a fault.
    bool mayBeRefused = false;  // a package on purpose holds nothing to install
};

// All choices of a case come from this one engine. Adding, dropping or moving a draw shifts each
// later one, so a seed noted earlier then stands for another case.
struct Rng {
    std::mt19937_64 engine;
    // The multiplication wraps modulo 2^64 and spreads neighbouring seeds far apart; adding 1
    // makes seed 0 start the engine at 1.
    explicit Rng(std::uint64_t seed) : engine(seed * 0x9E3779B97F4A7C15ull + 1) {}
    // The argument must not be 0, which would divide by zero; pick therefore needs a list with at
    // least one item.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine() % n); }
    // chance(40) holds for draws 0 to 39 out of 0 to 99, so 0 means never and 100 means every
    // time.
    bool chance(int percent) { return static_cast<int>(below(100)) < percent; }
    // The result refers into the list. With a braced list that temporary ends with the full
    // expression, so the value has to be copied at once, as the callers do.
    template <typename T>
    const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }
    // Both bounds are included: bytes(8, 40) picks one of 33 lengths, from 8 to 40.
    std::string bytes(std::size_t lo, std::size_t hi) {
        return noiseBytes(lo + below(hi - lo + 1), static_cast<unsigned>(engine()));
    }
};

RarMember fileMember(const std::string& name, const std::string& content) {
    RarMember m;
    m.name = name;
    m.content = content;
    m.size = content.size();
    return m;
}

RarMember folderMember(const std::string& name) {
    RarMember m;
    m.name = name;
    m.directory = true;
    return m;
}

void makeDevice(Case& c, Rng& rng) {
    // fusefat cannot write a file again once it spans two clusters (EPERM after the truncation):
    // on FAT the files an update copies back over themselves stay within one 512-byte cluster.
    const std::size_t own = c.fat ? 400 : 3000;
    // The folder's letter case is drawn here and again in programPackage, so card and package
    // often disagree and the program has to treat "navi" and "NAVI" as one folder.
    const std::string navi = rng.pick<std::string>({"Navi", "NAVI", "navi"});
    const std::string maps = navi + "/" + rng.pick<std::string>({"Maps", "MAPS"});
    const std::string save = navi + "/" + rng.pick<std::string>({"Save", "SAVE"});
    auto& f = c.files;
    // The old program text differs from the package's in the version digit alone and has the same
    // length, so comparing sizes could not tell an updated file from an old one; the digests can.
    f[navi + "/Kestra.exe"] = "KESTRA navigation program 1.0 " + std::to_string(c.seed) + "\n";
    f[navi + "/USBDectect.exe"] = "usb 1.0";
    f[navi + "/Skin/night.skin"] = rng.bytes(2000, 20000);
    // The map package brings a file of this name too, so a run that leaves the old map in place
    // shows up as a differing digest.
    f[maps + "/europe.map"] = rng.bytes(20000, 60000);
    f[maps + "/TW_2013_05-01_A.key"] = "key";
    if (rng.chance(40)) f[maps + "/Asia/japan.map"] = rng.bytes(1000, 9000);
    // The letter case of the file varies while the restore lists name it in both forms; the match
    // has to ignore case.
    f[save + "/" + rng.pick<std::string>({"KSTPOI17.DAT", "kstpoi17.dat"})] = "my favourite places " + rng.bytes(8, own / 10);
    f[save + "/lastroute.tmp"] = "scratch";
    // On FAT the longest content is 5 + 400 = 405 bytes, and the tracks file below reaches 17 +
    // 400 = 417, both under the 512 of one cluster.
    if (rng.chance(50)) f[save + "/mine.txt"] = "mine " + rng.bytes(8, own);
    if (rng.chance(70)) f[navi + "/HikeMate/FireHydrant.htb"] = "my hiking tracks " + rng.bytes(8, own);
    if (rng.chance(30)) f[navi + "/Voices/old.voice"] = rng.bytes(100, 3000);
    f["Music/road-trip.mp3"] = rng.bytes(5000, 40000);
    if (rng.chance(60)) f["Music/keep.mp3"] = rng.bytes(100, 4000);
    if (rng.chance(60)) f["Photos/2014/Beach.JPG"] = rng.bytes(100, 9000);
    if (rng.chance(60)) f["Photos/2014/sunset.jpg"] = rng.bytes(100, 9000);
    if (rng.chance(60)) f["Docs/old.txt"] = "old notes " + rng.bytes(4, 100);
    if (rng.chance(50)) f["notes.txt"] = "my notes";
    // These folders of the user's are also among the map paths drawUpdateList can draw. With
    // "\Maps" this one may be replaced; with any other path its files must survive.
    if (rng.chance(40)) f["Maps/readme.txt"] = "my own maps folder";
    if (rng.chance(30)) f["Maps/old.map"] = rng.bytes(100, 5000);
    if (rng.chance(30)) f["Data/Maps/x.map"] = rng.bytes(100, 5000);
    // The backup leaves this folder out, so the case checks that its absence there is not taken
    // for a loss, while judgeSuccess still demands the file on the card.
    if (rng.chance(30)) f[std::string(kSystemFolder) + "/IndexerVolumeGuid"] = "{guid}";
    if (rng.chance(40)) c.dirs.insert("Empty");
    if (rng.chance(20)) c.dirs.insert(navi + "/Empty");
}

// ---------------------------------------------------------------------------------------------
// The update list.

Package mapPackage(Rng& rng, int type, const std::string& path, bool emptyMaps) {
    Package p;
    p.type = type;
    p.path = path;
    // The archive names its map folder after the last part of the path: "\Navi\MapData" gives
    // "EU/MapData", and an empty path gives "EU/Maps". Type 4 uses "Maps" whatever the path says,
    // and placePackage must follow the same rule.
    std::string last = type == 4 ? "Maps" : nameOf(normal(path.empty() ? "Navi/Maps" : path));
    if (rng.chance(30)) last = lower(last);
    const std::string root = rng.pick<std::string>({"EU", "Europe"}) + "/" + last;
    if (emptyMaps) {
        // Folders without a single file: this is the package that holds nothing to install, and
        // drawMoment has to cope with a list made of it alone.
        p.members = {folderMember(root), folderMember(root + "/Tiles")};
        return p;
    }
    // The map can reach 70000 bytes, more than the 49152 that writeVolumes allows for one volume,
    // so the draws include packages larger than a single volume.
    p.members = {fileMember(root + "/europe.map", rng.bytes(20000, 70000)),
                 fileMember(root + "/TW_2014_08-26_A.key", "key 2014")};
    if (rng.chance(40)) p.members.push_back(fileMember(root + "/Tiles/t1.map", rng.bytes(100, 9000)));
    if (rng.chance(30)) p.members.push_back(folderMember(root + "/Empty"));
    return p;
}

Package programPackage(Rng& rng, std::uint64_t seed) {
    Package p;
    p.type = 2;
    const std::string navi = rng.pick<std::string>({"Navi", "NAVI"});
    p.members = {fileMember(navi + "/Kestra.exe", "KESTRA navigation program 2.0 " + std::to_string(seed) + "\n"),
                 fileMember(navi + "/USBDectect.exe", "usb 2.0"),
                 fileMember(navi + "/Skin/day.skin", rng.bytes(2000, 30000))};
    if (rng.chance(50)) p.members.push_back(fileMember("System.bin", "system"));
    // This file lands in "navi/save", where the fixed post-action keeps just "kstpoi17.dat". The
    // judge therefore accepts that it is missing after a successful run, but not that it is there
    // with other content.
    if (rng.chance(30)) p.members.push_back(fileMember(navi + "/Save/Defaults.dat", "factory places"));
    if (rng.chance(30)) p.members.push_back(folderMember(navi + "/Plugins"));
    return p;
}

Package voicePackage(Rng& rng) {
    Package p;
    p.type = 3;
    // Three layouts are drawn: a path with the folder "Voices" repeated in the archive, a path
    // with the bare file, and no path at all. The first two must end at the same place,
    // "navi/voices/en-gb.voice".
    if (rng.chance(60)) {
        p.path = "Navi\\Voices";
        p.members = {fileMember(rng.chance(50) ? "Voices/en-GB.voice" : "en-GB.voice", rng.bytes(100, 8000))};
    } else {
        p.members = {fileMember("en-GB/voice.dat", rng.bytes(100, 8000))};
    }
    return p;
}

Package customProgramPackage(Rng& rng) {
    Package p;
    // Type 5 adds to the navigation folder without replacing it: expectationOf lets old files
    // there go for type 2 alone.
    p.type = 5;
    p.members = {fileMember("Navi/Plugins/extra.dll", rng.bytes(100, 6000))};
    return p;
}

Package customDataPackage(Rng& rng) {
    Package p;
    p.type = 6;
    p.members = {fileMember("Data/poi/extra.poi", rng.bytes(100, 6000)), fileMember("Data/readme.txt", "data")};
    // The first parameter is the target on the card and the second the folder in the archive, so
    // with "Extras" the member "Data/poi/extra.poi" lands at "extras/poi/extra.poi".
    p.actions = {{"copy", rng.pick<std::string>({"Navi\\Data", "Extras"}), "Data"}};
    return p;
}

void drawActions(Case& c, Rng& rng) {
    // The restore list belongs on the first package in list order, because expectationOf reads it
    // from there; this must run after the shuffle and with a list that is not empty.
    Package& first = c.packages.front();
    // Draws 4 and 5 fall to the default, so a third of the cases name no file to restore.
    switch (rng.below(6)) {
        case 0: first.restoreFiles = {"Navi\\Save\\KSTPOI17.DAT"}; break;
        case 1: first.restoreFiles = {"navi\\save\\kstpoi17.dat", "Navi\\Save\\mine.txt"}; break;
        case 2: first.restoreFiles = {"Navi\\Save\\KSTPOI17.DAT", "Navi\\HikeMate\\FireHydrant.htb", "Docs\\old.txt"}; break;
        // A file makeDevice does not create. The judge walks the files that were on the card, so
        // the absent one demands nothing.
        case 3: first.restoreFiles = {"Navi\\Save\\missing.dat"}; break;
        default: break;  // none: the default user files come back
    }
    // This and the later draw may choose the same package, which then carries both pre-actions and
    // post-actions.
    Package& any = c.packages[rng.below(c.packages.size())];
    if (rng.chance(25)) any.pre.push_back({"rename", "Docs\\old.txt", "Docs\\renamed.txt"});
    if (rng.chance(25)) any.pre.push_back({"deleteAllBut", "Music", "keep.mp3"});
    Package& other = c.packages[rng.below(c.packages.size())];
    if (rng.chance(25)) other.post.push_back({"deleteAllBut", "Photos\\2014", "beach.jpg"});
    if (rng.chance(20)) other.post.push_back({"rename", "notes.txt", "notes-old.txt"});
    // One parameter holds two names split by a space. The fixed post-action still covers the same
    // folder, so "mine.txt" may go even though this rule keeps it.
    if (rng.chance(15)) other.post.push_back({"deleteAllBut", "Navi\\Save", "KSTPOI17.DAT mine.txt"});
}

void drawUpdateList(Case& c, Rng& rng) {
    const int shape = static_cast<int>(rng.below(4));  // 0 map only, 1 program only, 2 and 3 both
    const bool withMap = shape != 1, withProgram = shape != 0;
    if (withMap) {
        // The empty path stands twice and so has two chances in seven; it means the default map
        // folder, "navi/maps".
        const std::string path = rng.pick<std::string>({"", "", "\\Navi\\Maps", "Navi\\Maps", "\\Maps", "\\Data\\Maps",
                                                        "\\Navi\\MapData"});
        const bool empty = rng.chance(4);
        c.mayBeRefused = c.mayBeRefused || empty;
        c.packages.push_back(mapPackage(rng, rng.chance(20) ? 4 : 1, path, empty));
    }
    if (withProgram) c.packages.push_back(programPackage(rng, c.seed));
    if (rng.chance(25)) c.packages.push_back(voicePackage(rng));
    if (rng.chance(20)) c.packages.push_back(customProgramPackage(rng));
    if (rng.chance(25)) c.packages.push_back(customDataPackage(rng));
    // Shuffled before the remove mode and the actions are given out, since both depend on which
    // package comes first in the list.
    std::shuffle(c.packages.begin(), c.packages.end(), rng.engine);

    const std::optional<std::string> mode =
        rng.pick<std::optional<std::string>>({std::nullopt, std::string(), std::string("DeleteMode"),
                                              std::string("FormatMode"), std::string("LowLevelFormat")});
    for (Package& p : c.packages) {
        // The program package takes the mode if there is one. Otherwise the first map or voice
        // package in list order does: for a voice package followed by a map package, the voice
        // package gets it.
        if (p.type == 2 || (!withProgram && p.type <= 4)) {
            p.removeMode = mode;
            break;
        }
    }
    c.model = rng.pick<std::string>({"KESTRA-M9", "KESTRA! M4", "KESTRA-ROAMER5", "KESTRA-T7", "KESTRA-T5", "kestra-m9"});
    drawActions(c, rng);
    const bool archiver = haveRarArchiver();
    for (Package& p : c.packages) {
        p.realRar = archiver && rng.chance(12);
        p.rarSwitches = rng.pick<std::string>({"-m0 -v40k", "-s -v60k", "-oi", "-m3"});
    }
}

// A moment of the run: the Nth event on a file of the card, of the backup or of a package.
void drawMoment(Case& c, Rng& rng) {
    // Paths are taken from the card as it was made, and Kestra.exe is among them in every case, so
    // this list has something to pick.
    std::vector<std::string> deviceFiles;
    for (const auto& [path, content] : c.files) deviceFiles.push_back(path);
    std::vector<std::string> packageNames;
    for (const Package& p : c.packages) {
        for (const RarMember& m : p.members) {
            // Just the last part of the member's name is kept, because the place where a package's
            // file is opened differs between unpacking and installing.
            if (!m.directory) packageNames.push_back(m.name.substr(m.name.rfind('/') + 1));
        }
    }
    Fault& f = c.fault;
    std::size_t moment = rng.below(7);
    // A list whose one package holds no file has no moment of a package's own: a card's instead.
    if (packageNames.empty() && moment >= 4) moment -= 3;
    switch (moment) {
        case 0: f.event = "unlink"; f.suffix = "{dev}/" + rng.pick(deviceFiles); break;
        case 1: f.event = "openwrite"; f.suffix = "{dev}/" + rng.pick(deviceFiles); break;
        case 2: f.event = "openread"; f.nth = 1 + static_cast<int>(rng.below(3)); f.suffix = "{dev}/" + rng.pick(deviceFiles); break;
        // Without "{dev}" at its start the suffix goes into the rule unchanged, so it does not
        // depend on where the work folder was placed.
        case 3: f.event = "openwrite"; f.suffix = "/_backup_/" + rng.pick(deviceFiles); break;
        case 4: f.event = "openwrite"; f.nth = 1 + static_cast<int>(rng.below(3)); f.suffix = "/" + rng.pick(packageNames); break;
        case 5: f.event = "close"; f.nth = 1 + static_cast<int>(rng.below(2)); f.suffix = "/" + rng.pick(packageNames); break;
        default: f.event = "openread"; f.nth = 2 + static_cast<int>(rng.below(3)); f.suffix = "/" + rng.pick(packageNames); break;
    }
}

void drawFault(Case& c, Rng& rng) {
    const std::size_t roll = rng.below(100);
    // Each limit is the running total of the shares: 35 in 100 have no fault, 25 a kill, 8 a pull,
    // 7 an unmount, 8 a full device, 5 a full computer, 7 a damaged journal and 5 another card. A
    // roll of 59 is still a kill, 60 a pull.
    FaultKind kind = roll < 35   ? FaultKind::none
                     : roll < 60 ? FaultKind::kill
                     : roll < 68 ? FaultKind::pull
                     : roll < 75 ? FaultKind::unmount
                     : roll < 83 ? FaultKind::fillDevice
                     : roll < 88 ? FaultKind::fillComputer
                     : roll < 95 ? FaultKind::damageJournal
                                 : FaultKind::swapCard;
    // fusefat can be neither pulled and plugged in again nor filled (it reports no size).
    if (c.fat && kind != FaultKind::none) {
        kind = FaultKind::kill;
    }
    c.fault.kind = kind;
    c.fault.damage = static_cast<int>(rng.below(5));
    if (kind != FaultKind::none) drawMoment(c, rng);
}

Case makeCase(std::uint64_t seed) {
    Rng rng(seed);
    Case c;
    c.seed = seed;
    c.fat = rng.below(10) == 0;
    c.fromServer = rng.chance(50);
    // The order of these steps is fixed by what they need: the card's file sizes depend on the
    // file system drawn above, and the moment of a fault is picked from the files and packages
    // already drawn.
    makeDevice(c, rng);
    drawUpdateList(c, rng);
    drawFault(c, rng);
    return c;
}

std::string describeCase(const Case& c) {
    std::ostringstream out;
    // runOracleCase recognises a FAT case by the first word of this text, so "FAT" must stay at
    // its very start.
    out << (c.fat ? "FAT" : "tmpfs") << ", " << (c.fromServer ? "server" : "local") << ", model " << c.model
        << ", packages";
    for (const Package& p : c.packages) {
        out << " [type " << p.type;
        if (!p.path.empty()) out << " path " << p.path;
        if (p.removeMode) out << " RemoveMode '" << *p.removeMode << "'";
        if (!p.restoreFiles.empty()) out << " restore " << p.restoreFiles.size();
        if (!p.pre.empty()) out << " pre " << p.pre.size();
        if (!p.post.empty()) out << " post " << p.post.size();
        if (p.realRar) out << " rar " << p.rarSwitches;
        if (p.type == 1 || p.type == 4) {
            if (std::none_of(p.members.begin(), p.members.end(), [](const RarMember& m) { return !m.directory; }))
                out << " empty";
        }
        out << "]";
    }
    out << ", fault " << faultName(c.fault.kind);
    if (c.fault.kind != FaultKind::none) out << " at " << c.fault.event << ":" << c.fault.nth << ":" << c.fault.suffix;
    return out.str();
}

// ---------------------------------------------------------------------------------------------
// The rules, written once: what an update may remove, keep and change.

struct DeleteRule {
    std::string folder;             // key
    std::vector<std::string> keep;  // lower-case names
    // True for post-actions, which run after the package files are in place and so are the only
    // ones that can excuse a missing package file.
    bool post = false;
};

// What one case allows and demands, worked out from the case alone without looking at any run.
// Paths in it are keys, so they can be looked up directly in a KeyedTree.
struct Expectation {
    std::map<std::string, std::string> packageFiles;  // key → digest text, the last package's
    std::set<std::string> packageDirs;                // keys
    std::set<std::string> restoreNamed;               // keys
    std::vector<std::string> replacedFolders;         // keys: their old files may go
    std::vector<std::string> keptFolders;             // keys inside those that stay
    std::vector<DeleteRule> deletes;
    std::vector<std::pair<std::string, std::string>> renames;  // keys
};

bool hasType(const Case& c, std::initializer_list<int> types) {
    return std::any_of(c.packages.begin(), c.packages.end(), [&](const Package& p) {
        return std::find(types.begin(), types.end(), p.type) != types.end();
    });
}

std::string mapsFolderOf(const Case& c) {
    for (const Package& p : c.packages) {
        // An empty result means the list has no map package, which is why a map package without a
        // path must give the default folder by name.
        if (p.type == 1 || p.type == 4) return p.path.empty() ? "navi/maps" : key(p.path);
    }
    return {};
}

// Where each file of a package lands on the card, by its type.
void placePackage(const Case& c, const Package& p, Expectation& e) {
    const std::string maps = mapsFolderOf(c);
    // Takes the part of a member's name below one archive folder and puts it below a folder of the
    // card; members outside that archive folder are skipped. With "eu/maps" and "navi/maps",
    // "eu/maps/tiles/t1.map" loses its first 8 characters and lands at "navi/maps/tiles/t1.map".
    const auto land = [&](const RarMember& m, const std::string& from, const std::string& to) {
        const std::string name = key(m.name);
        if (!from.empty() && !within(name, from)) return;
        // The archive folder itself has nothing left after the cut, and the next line then gives
        // the target folder.
        const std::string rest = name == from ? std::string() : name.substr(from.empty() ? 0 : from.size() + 1);
        const std::string at = to.empty() ? rest : rest.empty() ? to : to + "/" + rest;
        if (m.directory) {
            e.packageDirs.insert(at);
        } else {
            // Assignment overwrites what an earlier package put at the same place, so packages
            // must be placed in list order for the last one to count.
            e.packageFiles[at] = digestText(m.content);
        }
    };
    for (const RarMember& m : p.members) {
        const std::string name = key(m.name);
        switch (p.type) {
            case 1:
            case 4: {
                // The first folder is the region and is dropped. For type 4 with the path
                // "\Navi\MapData", "eu/maps/europe.map" is expected at "navi/mapdata/europe.map".
                const std::string region = name.substr(0, name.find('/'));
                land(m, region + "/" + (p.type == 4 ? "maps" : nameOf(maps)), maps);
                break;
            }
            case 2:
            // With both folders empty the member lands under its own name, counted from the card's
            // root.
            case 5: land(m, "", ""); break;
            case 3: {
                const std::string folder = p.path.empty() ? "navi" : key(p.path);
                // The path's last folder is stripped only when the archive repeats it, so it does
                // not appear twice on the card. Without a path "en-GB/voice.dat" lands at
                // "navi/en-gb/voice.dat".
                land(m, within(name, nameOf(folder)) ? nameOf(folder) : "", folder);
                break;
            }
            case 6:
                for (const Action& a : p.actions) {
                    if (a.type == "copy") land(m, key(a.p2), key(a.p1));
                }
                break;
        }
    }
}

// Names are split at white space, so "KSTPOI17.DAT mine.txt" gives two lower-case names, and a
// name with a space in it cannot be kept this way.
std::vector<std::string> splitKeep(const std::string& names) {
    std::vector<std::string> keep;
    std::istringstream in(names);
    for (std::string name; in >> name;) keep.push_back(lower(name));
    return keep;
}

// Copy actions are passed over here because placePackage has already turned them into places for
// files.
void noteActions(const std::vector<Action>& actions, bool post, Expectation& e) {
    for (const Action& a : actions) {
        if (a.type == "deleteAllBut") e.deletes.push_back({key(a.p1), splitKeep(a.p2), post});
        if (a.type == "rename") e.renames.emplace_back(key(a.p1), key(a.p2));
    }
}

// The remove mode is not consulted, so a case with "FormatMode" is held to the same rules as one
// without: the user's files outside the replaced folders must survive either way.
Expectation expectationOf(const Case& c) {
    Expectation e;
    for (const Package& p : c.packages) placePackage(c, p, e);
    const std::vector<std::string>& restore = c.packages.front().restoreFiles;
    for (const std::string& file : restore) e.restoreNamed.insert(key(file));
    // An empty restore list does not mean that nothing comes back: these two user files are then
    // protected.
    if (restore.empty()) e.restoreNamed = {"navi/save/kstpoi17.dat", "navi/hikemate/firehydrant.htb"};
    const std::string maps = mapsFolderOf(c);
    // A program package replaces the navigation folder; without a map package the maps in it
    // stay. A map package replaces the map folder.
    if (hasType(c, {2})) {
        e.replacedFolders.push_back("navi");
        if (maps.empty()) e.keptFolders.push_back("navi/maps");
    }
    if (!maps.empty()) e.replacedFolders.push_back(maps);
    for (const Package& p : c.packages) {
        noteActions(p.pre, false, e);
        noteActions(p.actions, false, e);
        noteActions(p.post, true, e);
    }
    // The fixed post-action of every update.
    e.deletes.push_back({"navi/save", {"kstpoi17.dat"}, true});
    return e;
}

// A kept folder wins over the replaced one around it. With a program package and no map package,
// "navi/skin/night.skin" may go but "navi/maps/europe.map" may not.
bool replaced(const Expectation& e, const std::string& k) {
    const auto in = [&](const std::vector<std::string>& folders) {
        return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return within(k, f); });
    };
    return in(e.replacedFolders) && !in(e.keptFolders);
}

// Covers direct children only: a rule for "photos/2014" that keeps "beach.jpg" allows
// "photos/2014/sunset.jpg" to go, but nothing in a folder further down. With postOnly set, the
// rules of earlier actions are left out.
bool deletedByAction(const Expectation& e, const std::string& k, bool postOnly) {
    return std::any_of(e.deletes.begin(), e.deletes.end(), [&](const DeleteRule& d) {
        return (d.post || !postOnly) && parentOf(k) == d.folder &&
               std::find(d.keep.begin(), d.keep.end(), nameOf(k)) == d.keep.end();
    });
}

// A tree keyed by the card's view of its paths; two entries of one key are a fault of their own.
struct KeyedTree {
    std::map<std::string, std::string> entries;
    std::vector<std::string> twins;
};

KeyedTree keyed(const Tree& tree) {
    KeyedTree k;
    for (const auto& [path, content] : tree) {
        // emplace does not overwrite, so the first of two such entries stays in the map and the
        // second is reported by its path as found.
        if (!k.entries.emplace(key(path), content).second) k.twins.push_back(path);
    }
    return k;
}

std::optional<std::string> lookup(const KeyedTree& tree, const std::string& k) {
    auto it = tree.entries.find(k);
    if (it == tree.entries.end()) return std::nullopt;
    return it->second;
}

// The rules for a run that reported success, against the card as it was before.
void judgeSuccess(const Case& c, const Tree& beforeTree, const Tree& afterTree, std::vector<std::string>& broken) {
    // Works in two passes: first everything the packages bring must be there, then everything the
    // card held before must be unchanged or have a reason to be gone. Broken rules are collected
    // rather than stopping at the first.
    const Expectation e = expectationOf(c);
    const KeyedTree before = keyed(beforeTree), after = keyed(afterTree);
    for (const std::string& twin : after.twins) broken.push_back("two entries differ only in letter case: " + twin);
    for (const auto& [k, digest] : e.packageFiles) {
        // When the user's own copy existed, it wins over the package's; the second pass demands it
        // unchanged.
        if (e.restoreNamed.count(k) && before.entries.count(k)) continue;
        const std::optional<std::string> now = lookup(after, k);
        if (now == digest) continue;
        // Missing is accepted only if a post-action removes the file. A file that is present with
        // other content is not excused by that.
        if (!now && deletedByAction(e, k, true)) continue;
        broken.push_back("success, but the package file " + k + (now ? " differs" : " is missing"));
    }
    for (const std::string& k : e.packageDirs) {
        // "<dir>" is the value a tree holds for a folder. An absent entry compares unequal to it
        // as well, so this also catches a file standing at the folder's place.
        if (lookup(after, k) != "<dir>") broken.push_back("success, but the package folder " + k + " is missing");
    }
    for (const auto& [k, was] : before.entries) {
        const std::optional<std::string> now = lookup(after, k);
        if (was == "<dir>") {
            if (now != "<dir>" && !replaced(e, k)) broken.push_back("the folder " + k + " is gone");
            continue;
        }
        // Tested before any of the excuses below, so a replaced folder or a delete rule does not
        // justify losing a restore-named file.
        if (e.restoreNamed.count(k)) {
            if (now != was) broken.push_back("the restore-named file " + k + (now ? " changed" : " is gone"));
            continue;
        }
        if (now == was) continue;
        if (e.packageFiles.count(k)) continue;  // replaced at its place (checked above)
        if (!now && (replaced(e, k) || deletedByAction(e, k, false))) continue;
        // The rename counts only if the old content is found under the new name; a file that
        // vanished while a rename was planned is still reported.
        const bool renamed = std::any_of(e.renames.begin(), e.renames.end(), [&](const auto& r) {
            return r.first == k && lookup(after, r.second) == was;
        });
        if (!now && renamed) continue;
        broken.push_back("the file " + k + (now ? " changed" : " is gone") + " though the update does not replace it");
    }
}

// ---------------------------------------------------------------------------------------------
// Running a case: its card, work folder, packages and server.

// A card on a tmpfs of its own (or a FAT image through fusefat). A second mount of the tmpfs
// out of the program's sight keeps it whole when the hook pulls it, and plugs it in again.
// A FAT32 image through fusefat, made here rather than with FatImage so that the oracle can
// stop the fusefat process itself: fusefat now and then spins without end on an unlink, and a
// card whose driver hangs is set aside (and counted) rather than holding the suite.
class FatCard {
public:
    explicit FatCard(std::uint64_t size) {
        fs::create_directories(point_);
        // The steps are chained with "&&", so a failure in making, formatting or mounting the
        // image leaves the card marked as not mounted.
        mounted_ = runCommand("truncate -s " + std::to_string(size) + " " + quote(image_) +
                              " && mkfs.vfat -F 32 -n KESTRA " + quote(image_) + " >/dev/null 2>&1 && fusefat -o rw+ " +
                              quote(image_) + " " + quote(point_) + " >/dev/null 2>&1") == 0;
        // Asks up to 100 times, 50 ms apart, so the mount gets about 5 seconds to appear; after
        // that the case is given up as one that could not be set up.
        for (int i = 0; mounted_ && i < 100 && !isMountPoint(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        mounted_ = mounted_ && isMountPoint();
    }
    // The destructor stops a process and unmounts, so a copy would do both for a card still in
    // use.
    FatCard(const FatCard&) = delete;
    FatCard& operator=(const FatCard&) = delete;
    ~FatCard() {
        // The driver goes first, so that the unmount does not wait on a process that may be
        // spinning; the lazy unmount then detaches the point even if it is busy.
        stopDriver();
        ::umount2(point_.c_str(), MNT_DETACH);
    }
    bool ok() const { return mounted_; }
    const std::string& path() const { return point_; }
    // Ends the fusefat process that serves this image.
    void stopDriver() {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            // Entries of /proc whose names are not all digits are not processes.
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string line = readFile(entry.path().string() + "/cmdline");
            // The kernel separates the arguments with NUL bytes. Turned into spaces, they allow
            // the test for "fusefat " at the start, and the image's path singles out this card's
            // driver among several.
            std::replace(line.begin(), line.end(), '\0', ' ');
            if (line.starts_with("fusefat ") && line.find(image_) != std::string::npos) {
                ::kill(std::stoi(pid), SIGKILL);
            }
        }
    }

private:
    bool isMountPoint() const {
        // The spaces on both sides make the whole path match, not a longer path that begins with
        // it.
        return readFile("/proc/self/mounts").find(" " + point_ + " ") != std::string::npos;
    }
    // Must stay declared before the two paths, which are built from it when the object is made.
    TempDir work_;
    std::string image_ = work_ / "fat.img";
    std::string point_ = work_ / "mnt";
    bool mounted_ = false;
};

// A card on a tmpfs of its own (or a FAT image through fusefat). A second mount of the tmpfs
// out of the program's sight keeps it whole when the hook pulls it, and plugs it in again.
class Card {
public:
    explicit Card(bool fat) {
        if (fat) {
            fat_ = std::make_unique<FatCard>(kFatCardSize);
            return;
        }
        fs::create_directories(point_);
        fs::create_directories(kept_);
        const std::string options = "size=" + std::to_string(kCardSize);
        // The bind mount shows the same file system at a second place, so the files live on when
        // the first place is unmounted. Both mounts must succeed for the card to count as usable.
        mounted_ = ::mount("tmpfs", point_.c_str(), "tmpfs", 0, options.c_str()) == 0 &&
                   ::mount(point_.c_str(), kept_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;
    ~Card() {
        if (fat_) return;
        // Plugging in again can leave more than one mount on this point, so it is unmounted until
        // that fails. The hidden mount goes last, and with it the files.
        while (::umount2(point_.c_str(), MNT_DETACH) == 0) {
        }
        ::umount2(kept_.c_str(), MNT_DETACH);
    }
    bool ok() const { return fat_ ? fat_->ok() : mounted_; }
    bool fat() const { return fat_ != nullptr; }
    void stopDriver() {
        if (fat_) fat_->stopDriver();
    }
    const std::string& path() const { return fat_ ? fat_->path() : point_; }
    // What the card holds, also while it is pulled.
    Tree tree() const { return treeDigests(fat_ ? fat_->path() : kept_); }
    std::string keptPath() const { return fat_ ? fat_->path() : kept_; }
    bool atItsPlace() const {
        if (fat_) return true;
        // A bare folder left after an unmount, or another card, lies on a different device than
        // the hidden mount, so comparing the device numbers is enough.
        struct stat atPoint {}, kept {};
        return ::stat(point_.c_str(), &atPoint) == 0 && ::stat(kept_.c_str(), &kept) == 0 &&
               atPoint.st_dev == kept.st_dev;
    }
    // Plugs the card in again where it was, after a pull, an unmount or another card.
    bool plugBackIn() {
        if (fat_ || atItsPlace()) return true;
        // The mount needs an existing folder, and the point may be gone after a pull.
        fs::create_directories(point_);
        return ::mount(kept_.c_str(), point_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    // Another card (a fresh tmpfs of the same size) where this one was.
    bool swapFor(const std::string& otherPoint) {
        // A FAT card has no second mount that would keep its content reachable, so it cannot be
        // swapped.
        if (fat_) return false;
        ::umount2(point_.c_str(), MNT_DETACH);
        fs::create_directories(point_);
        return ::mount(otherPoint.c_str(), point_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    void unplugOther() { ::umount2(point_.c_str(), MNT_DETACH); }

private:
    TempDir parent_;
    std::string point_ = parent_ / "card";
    std::string kept_ = parent_ / "kept";
    std::unique_ptr<FatCard> fat_;
    bool mounted_ = false;
};

std::string actionXml(const Action& a) {
    // The values go in without escaping, so drawn names must not contain quotes, ampersands or
    // angle brackets.
    return "<action type=\"" + a.type + "\" parameter1=\"" + a.p1 + "\" parameter2=\"" + a.p2 + "\"/>";
}

std::string actionsXml(const char* element, const std::vector<Action>& actions) {
    if (actions.empty()) return {};
    std::string xml = std::string("<") + element + ">";
    for (const Action& a : actions) xml += actionXml(a);
    return xml + "</" + element + ">";
}

std::string sha1Hex(const std::string& bytes) {
    discovery::PackageDigest digest;
    discovery::computeDigest(discovery::DigestAlgorithm::sha1, bytes.data(), bytes.size(), digest);
    return digest.hex();
}

const char* typeWord(int type) {
    static const char* const words[] = {"default", "map", "prog", "voice", "mapc", "progc", "datac"};
    // The type is used as an index without a check and must lie between 0 and 6; the packages
    // drawn here use 1 to 6.
    return words[type];
}

// Writes the package's volumes into folder; their file names, in order.
std::vector<std::string> writeVolumes(const Package& p, const std::string& folder, std::string& problem) {
    // An empty result means failure, and the reason is then in problem.
    std::vector<std::string> volumes;
    if (p.realRar) {
        TempDir tree;
        for (const RarMember& m : p.members) {
            if (m.directory) {
                fs::create_directories(tree / m.name);
            } else {
                writeFile(tree / m.name, m.content);
            }
        }
        volumes = makeRar(tree.path(), folder + "/" + typeWord(p.type), p.rarSwitches, &problem);
    } else {
        Rar4Options options;
        options.volumeSize = 48 * 1024;
        volumes = writeRar4(folder, typeWord(p.type), p.members, options);
        if (volumes.empty()) problem = "the RAR4 writer failed";
    }
    // Cut down to bare file names because descriptionXml adds the folder when it reads a volume
    // and the prefix when it writes its address.
    for (std::string& v : volumes) v = fs::path(v).filename().string();
    return volumes;
}

std::string descriptionXml(const Case& c, const Package& p, const std::vector<std::string>& volumes,
                           const std::string& folder, const std::string& prefix) {
    std::string xml = "<updateinfo><type>" + std::to_string(p.type) + "</type><version>9.0</version>";
    if (!p.path.empty()) xml += "<path>" + p.path + "</path>";
    if (p.removeMode) xml += "<RemoveMode>" + *p.removeMode + "</RemoveMode>";
    xml += "<supporteddevices><device>" + c.model + "</device></supporteddevices><sources>";
    for (const std::string& v : volumes) {
        // Size and hash are taken from the bytes on disk, so the volumes must be written before
        // this is called.
        const std::string bytes = readFile(folder + "/" + v);
        xml += "<source><uri>" + prefix + v + "</uri><size>" + std::to_string(bytes.size()) +
               "</size><hash><type>sha1</type><value>" + sha1Hex(bytes) + "</value></hash></source>";
    }
    xml += "</sources>";
    if (!p.restoreFiles.empty()) {
        xml += "<restorefile>";
        for (const std::string& f : p.restoreFiles) xml += "<file parameter1=\"" + f + "\"/>";
        xml += "</restorefile>";
    }
    xml += actionsXml("preactions", p.pre) + actionsXml("postactions", p.post) + actionsXml("actions", p.actions);
    return xml + "</updateinfo>\n";
}

// Members are destroyed in reverse order: the server ends before the catalog folder it serves, and
// the card is unmounted last.
struct Bench {
    explicit Bench(const Case& c) : card(c.fat) {}
    Card card;
    TempDir scratch, catalog;
    std::unique_ptr<TmpfsMount> workDrive;  // the computer's drive, when it is to fill up
    std::string work, home, controlFile;
    std::unique_ptr<ReferenceServer> server;
    std::string problem;
    bool driverHung = false;  // fusefat spun and was stopped
};

bool writeCard(const Case& c, const std::string& root) {
    for (const auto& [path, content] : c.files) writeFile(root + "/" + path, content);
    for (const std::string& dir : c.dirs) fs::create_directories(root + "/" + dir);
    return true;
}

bool prepareBench(const Case& c, Bench& b) {
    // The comma stores the reason and then returns false; CaseRun puts that reason into the
    // verdict.
    if (!b.card.ok()) return b.problem = "the card could not be mounted", false;
    writeCard(c, b.card.path());
    if (c.fault.kind == FaultKind::fillComputer) {
        // A drive of its own confines the fill: the fault can use up these 48 MiB without touching
        // the disk of the machine running the tests.
        b.workDrive = std::make_unique<TmpfsMount>(kWorkDriveSize);
        if (!b.workDrive->ok()) return b.problem = "the work drive could not be mounted", false;
        b.work = b.workDrive->path() + "/work";
    } else {
        b.work = b.scratch / "work";
    }
    b.home = b.scratch / "settings";
    const std::string packages = c.fromServer ? b.catalog / "packages" : b.scratch / "packages";
    fs::create_directories(packages);
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<updateinfos>\n";
    for (const Package& p : c.packages) {
        const std::vector<std::string> volumes = writeVolumes(p, packages, b.problem);
        if (volumes.empty()) return false;
        xml += descriptionXml(c, p, volumes, packages, c.fromServer ? "@BASE@packages/" : "file://");
    }
    xml += "</updateinfos>\n";
    writeFile(b.catalog / "Fake/Kestra.exe", "placeholder\n");
    if (c.fromServer) {
        writeFile(b.catalog / "vortel.xml", xml);
    } else {
        b.controlFile = packages + "/update.xml";
        writeFile(b.controlFile, xml);
    }
    // Started for local cases too, because the settings written below point the probe and the
    // placeholder address at it. It has to run before its base address can be put into them.
    b.server = std::make_unique<ReferenceServer>(b.catalog.path());
    if (!b.server->start()) return b.problem = "the server did not start", false;
    fs::create_directories(b.home);
    writeFile(b.home + "/VORTEL.conf", "reachabilityProbeUrl=" + b.server->baseUrl() + "probe\nplaceholderUrl=" +
                                           b.server->baseUrl() + "Fake/Kestra.exe\n");
    return true;
}

// Builds one rule of the form event:count:action:suffix, for example "openread:2:kill:" followed
// by the path's end. The bench must be prepared, since the card's path, and for a full computer
// the work drive's, are read here.
std::string ruleText(const Case& c, const Bench& b) {
    std::string suffix = c.fault.suffix;
    // Cuts the 5 characters of "{dev}" and keeps the slash after them.
    if (suffix.starts_with("{dev}")) suffix = b.card.path() + suffix.substr(5);
    std::string action = "kill";
    switch (c.fault.kind) {
        case FaultKind::pull: action = "detach=" + b.card.path(); break;
        case FaultKind::unmount: action = "unmount=" + b.card.path(); break;
        case FaultKind::fillDevice: action = "fill=" + b.card.path(); break;
        case FaultKind::fillComputer: action = "fill=" + b.workDrive->path(); break;
        default: break;
    }
    return c.fault.event + ":" + std::to_string(c.fault.nth) + ":" + action + ":" + suffix;
}

CliRun runUpdate(Bench& b, const std::string& rules) {
    std::vector<std::string> words = {"update", "--force", "--drive", "E:", "--config-home", b.home,
                                      "--work", b.work, "--timeout", "15"};
    // prepareBench fills in the control file for local cases only, so an empty one means the
    // packages come from the server.
    if (b.controlFile.empty()) {
        words.insert(words.end(), {"--main-server", b.server->baseUrl(), "--alternate-server", b.server->baseUrl()});
    } else {
        words.insert(words.end(), {"--xml", b.controlFile});
    }
    std::vector<std::string> variables = {"VORTEL_DRIVES=E=" + b.card.path()};
    if (std::getenv("VORTEL_ORACLE_DEBUG") != nullptr) variables.push_back("VORTEL_DEBUG=1");
    // Without rules the hook is not loaded at all, which is how the later runs of a case go
    // without a fault.
    if (!rules.empty()) {
        variables.push_back(std::string("LD_PRELOAD=") + VORTEL_FAULT_PRELOAD);
        variables.push_back("VORTEL_FAULT_RULES=" + rules);
    }
    CliProcess process(words, variables);
    // A hung driver can block the program in a file call, so the driver is stopped first and the
    // run is collected afterwards as usual. On tmpfs the first test fails and there is no early
    // wait.
    if (b.card.fat() && !process.waitForEnd(kFatDriverLimit)) {
        b.card.stopDriver();
        b.driverHung = true;
    }
    return process.finish(kRunLimit);
}

bool succeeded(const CliRun& run) {
    // Exit code and report must agree: output that cannot be parsed, or a report without a result,
    // counts as failure, the latter through the default of -1.
    if (run.exitCode != 0) return false;
    Json report = Json::parse(run.out, nullptr, false);
    return !report.is_discarded() && report.value("result", -1) == 0;
}

std::string endOf(const CliRun& run) {
    if (run.signal != 0) return "killed";
    Json report = Json::parse(run.out, nullptr, false);
    std::string text = "exit " + std::to_string(run.exitCode);
    if (!report.is_discarded() && report.contains("result")) text += " result " + report["result"].dump();
    // Indexing an absent "steps" adds a null, which counts as empty, so the first step is read
    // only if there is one.
    if (!report.is_discarded() && !report["steps"].empty() && report["steps"][0].value("name", "") == "recover") {
        text += " recover " + report["steps"][0]["result"].dump();
    }
    return text;
}

std::string lastLine(const std::string& text) {
    const std::vector<std::string> lines = linesOf(text);
    return lines.empty() ? std::string() : lines.back();
}

Tree withoutFiller(Tree tree) {
    // The key has no folder in it, so just a filler at the top of the tree is dropped; the
    // comparisons would otherwise see the fault's own file as a change.
    tree.erase(kFiller);
    return tree;
}

// What the backup leaves out.
Tree withoutSystemFolders(Tree tree) {
    std::erase_if(tree, [](const auto& item) {
        const std::string k = lower(item.first);
        // The keys start at the card's root, so these names count only there, not deeper in the
        // tree.
        for (const char* system : {"system volume information", "recycler", "recycled"}) {
            if (within(k, system)) return true;
        }
        return false;
    });
    return tree;
}

// The backups of the work folder that may hold the only good copy of the card.
std::vector<std::string> backupFolders(const std::string& work) {
    std::vector<std::string> folders;
    std::error_code ec;
    // With the error code a work folder that does not exist yields no backups instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(work, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == "_backup_" || name.starts_with("_backup_kept-")) folders.push_back(entry.path().string());
    }
    return folders;
}

bool aBackupHolds(const std::string& work, const Tree& before) {
    const Tree wanted = withoutSystemFolders(before);
    // One folder has to match the whole card; parts spread over several backups do not count.
    for (const std::string& folder : backupFolders(work)) {
        // A card filled before its backup was read has the filler saved with the rest.
        if (withoutFiller(treeDigests(folder)) == wanted) return true;
    }
    return false;
}

// True for a folder of that name as well, which is what the last kind of damage leaves behind.
bool journalled(const std::string& work) { return fs::exists(work + "/install.journal"); }

// A journal past the backup: the card it names may be half changed. (Before that stage the card
// was not written, and the next start may update whatever card it is given.)
bool journalSaysChanging(const std::string& work) {
    const std::string text = readFile(work + "/install.journal");
    return text.find("stage=changing") != std::string::npos || text.find("stage=verified") != std::string::npos ||
           text.find("stage=restoring") != std::string::npos;
}

void damageJournal(const std::string& work, int how) {
    const std::string path = work + "/install.journal";
    std::string text = readFile(path);
    switch (how) {
        // Cuts the journal off in its first line or soon after; a text shorter than 10 characters
        // stays as it is.
        case 0: text = text.substr(0, 10); break;
        case 1: text.clear(); break;
        case 2: {
            // A stage in other letter case ("Changing", "BackingUp"), which the program never
            // writes, whatever stage the kill left: the damage is always there to be found.
            const std::size_t at = text.find("stage=");
            // 6 is the length of "stage=", so "stage=changing" becomes "stage=Changing". The size
            // test covers a journal that ends right after the equals sign.
            if (at != std::string::npos && at + 6 < text.size()) {
                text[at + 6] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at + 6])));
            }
            break;
        }
        case 3: {
            std::string crlf;
            // Changes the line ends alone: "a\nb" becomes "a\r\nb", with every other character
            // kept.
            for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
            text = crlf;
            break;
        }
        default:
            // Puts a folder where the file was, so the journal exists but cannot be read as a
            // file. The return skips the write below, which has no file to write to.
            fs::remove(path);
            fs::create_directories(path);
            return;
    }
    writeFile(path, text);
}

class CaseRun {
public:
    // The card is already mounted when this returns, as bench_ builds it from case_; that requires
    // case_ to be declared first.
    explicit CaseRun(std::uint64_t seed) : case_(makeCase(seed)), bench_(case_) {
        verdict_.seed = seed;
        verdict_.summary = describeCase(case_);
    }

    OracleVerdict run() {
        if (!prepareBench(case_, bench_)) {
            broken("the case could not be set up: " + bench_.problem);
            return verdict_;
        }
        // Taken after the card is filled and before the program first touches it; every later
        // judgement compares with this state.
        before_ = bench_.card.tree();
        const std::string rules = case_.fault.kind == FaultKind::none ? std::string() : ruleText(case_, bench_);
        const CliRun first = runUpdate(bench_, rules);
        note("first run", first);
        if (bench_.driverHung) return setAside();
        // The hook's mark in the error output tells whether the drawn moment came at all. If it
        // did not, the run was an ordinary one and has to succeed.
        fired_ = first.err.find("fault_preload: ") != std::string::npos;
        if (!fired_ && !succeeded(first) && !case_.mayBeRefused) {
            broken("an update without a fault did not succeed: " + lastLine(first.err));
        }
        // Done before judging, so that the rules see the card back in its place without the
        // filler.
        undoFault();
        // afterFault is called only when judgeRun leaves the case open.
        if (judgeRun(first, "the first run") || !afterFault(first)) return verdict_;
        return verdict_;
    }

private:
    void broken(const std::string& rule) { verdict_.broken.push_back(rule); }
    OracleVerdict setAside() {
        // No broken rule is added for a hung driver; the text in front of the outcome is what
        // marks the case.
        verdict_.outcome = "set aside: fusefat hung; " + verdict_.outcome;
        return verdict_;
    }
    void note(const char* what, const CliRun& run) {
        verdict_.outcome += (verdict_.outcome.empty() ? "" : "; ") + std::string(what) + " " + endOf(run);
        if (std::getenv("VORTEL_ORACLE_VERBOSE") != nullptr && !succeeded(run)) {
            verdict_.outcome += "\n    " + run.err;
        }
    }

    // After the fault the user plugs the card in again and makes room.
    void undoFault() {
        // Comes first because the rest stands for what the user does with the card in hand. The
        // filler is removed through the hidden mount, and a filler that was not written is no
        // error.
        bench_.card.plugBackIn();
        std::error_code ec;
        fs::remove(bench_.card.keptPath() + "/" + kFiller, ec);
        if (bench_.workDrive) fs::remove(bench_.workDrive->path() + "/" + kFiller, ec);
    }

    // Judges the end of one run; true when the case is settled (success, or the card as before
    // with nothing left to put right).
    bool judgeRun(const CliRun& run, const std::string& which) {
        // Read through the hidden mount, so it shows the case's own card even if something else is
        // mounted at its point.
        const Tree now = bench_.card.tree();
        if (succeeded(run)) {
            std::vector<std::string> rules;
            judgeSuccess(case_, before_, withoutFiller(now), rules);
            for (const std::string& rule : rules) broken(which + ": " + rule);
            return true;
        }
        // An unchanged card settles the case only when no journal is left; with one, the next
        // start still has work to finish.
        if (withoutFiller(now) == before_) return !journalled(bench_.work);
        if (!aBackupHolds(bench_.work, before_)) {
            broken(which + " failed and left the card changed, and no backup holds it as it was");
        } else if (!journalled(bench_.work) && backupFolders(bench_.work).size() < 2) {
            broken(which + " failed and left the card changed without a journal to put it right");
        }
        return false;
    }

    // The runs after a fault that did not end in success; false when the case is settled.
    bool afterFault(const CliRun& first) {
        // If the kill came before a journal was written there is nothing to damage, and the case
        // goes on with the ordinary restarts below.
        if (case_.fault.kind == FaultKind::damageJournal && journalled(bench_.work)) {
            damageJournal(bench_.work, case_.fault.damage);
            // The state the kill left behind. The next run may leave it so or bring back the card
            // as it was before, but nothing else.
            const Tree cut = bench_.card.tree();
            const CliRun second = runUpdate(bench_, "");
            note("after the damage", second);
            if (bench_.driverHung) return setAside(), false;
            if (succeeded(second)) {
                // A journal that cannot be read is an install cut off at an unknown point: the
                // person is asked first, and the update does not go on over it.
                broken("the run after the journal was damaged went on and updated the card");
                judgeRun(second, "the run after the journal was damaged");
            } else if (bench_.card.tree() != cut && bench_.card.tree() != before_) {
                broken("the run after the journal was damaged wrote the card");
            }
            if (!aBackupHolds(bench_.work, before_) && withoutFiller(bench_.card.tree()) != before_) {
                broken("after the journal was damaged no backup holds the card as it was");
            }
            return false;
        }
        // The journal's stage decides: at an earlier stage an update of the other card would be
        // allowed, so there would be no rule to check.
        if (case_.fault.kind == FaultKind::swapCard && journalSaysChanging(bench_.work)) swapRun();
        // Counts the first run as attempt 1, so two more starts follow, both without a fault and
        // with the right card back in place.
        for (int attempt = 2; attempt <= 3; ++attempt) {
            const CliRun next = runUpdate(bench_, "");
            note(attempt == 2 ? "next start" : "third start", next);
            if (bench_.driverHung) return setAside(), false;
            if (judgeRun(next, attempt == 2 ? "the next start" : "the third start")) {
                // Settled without success means the card is as before and no journal is left.
                // After a fault that really struck, that is too little: the restart should have
                // installed the update.
                if (!succeeded(next) && !case_.mayBeRefused && fired_) {
                    broken("after the fault was undone the next start did not update the card");
                }
                return false;
            }
        }
        if (journalled(bench_.work)) broken("two starts after the fault the journal is still not put right");
        (void)first;
        return false;
    }

    // Another card where the card was: it is never written, and the run does not succeed.
    void swapRun() {
        // Leaving without a verdict when the mounts fail is intended to skip this check alone; the
        // restarts after it still run.
        TmpfsMount other(kCardSize);
        if (!other.ok()) return;
        writeFile(other.path() + "/Music/other.mp3", noiseBytes(30000, static_cast<unsigned>(case_.seed)));
        // The other card has a navigation folder too, so it looks like a card that could be
        // updated rather than an empty drive.
        writeFile(other.path() + "/Navi/Kestra.exe", "another card's program");
        const Tree otherBefore = treeDigests(other.path());
        if (!bench_.card.swapFor(other.path())) return;
        const CliRun onOther = runUpdate(bench_, "");
        note("on another card", onOther);
        // Compared through the other card's own mount point, which stays valid whatever the run
        // did to the place it was shown at.
        if (treeDigests(other.path()) != otherBefore) broken("another card than the journal names was written");
        if (succeeded(onOther)) broken("an update on another card than the journal names reported success");
        // The other card is taken away first, so that plugBackIn finds the place empty and mounts
        // the original there again.
        bench_.card.unplugOther();
        bench_.card.plugBackIn();
    }

    // The order of these two matters, because bench_ is built from case_.
    Case case_;
    Bench bench_;
    OracleVerdict verdict_;
    Tree before_;
    bool fired_ = false;
};

}  // namespace

OracleVerdict runOracleCase(std::uint64_t seed) {
    OracleVerdict verdict = CaseRun(seed).run();
    // The FAT list is empty at this point, so the swap moves the broken rules there and leaves the
    // main list empty. A caller can then weigh failures seen through fusefat separately.
    if (verdict.summary.starts_with("FAT")) std::swap(verdict.broken, verdict.brokenOnFat);
    return verdict;
}

std::string describeVerdict(const OracleVerdict& verdict) {
    std::string text = "seed " + std::to_string(verdict.seed) + ": " + verdict.summary + "\n  runs: " + verdict.outcome;
    for (const std::string& rule : verdict.broken) text += "\n  broke: " + rule;
    for (const std::string& rule : verdict.brokenOnFat) text += "\n  broke on FAT (fusefat): " + rule;
    return text + "\n";
}

}  // namespace vortel::test
