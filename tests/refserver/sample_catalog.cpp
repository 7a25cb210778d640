/*
 * Builds test data on disk: two RAR packages with an XML list describing them, and a device folder
 * with older content. The catalog and the local update share one path: the packages are written
 * first, then the list is made by reading the finished volumes back, so its sizes and digests
 * match what is on disk. They differ in the address prefix and in the files written beside the
 * list. The device is built apart from this, from fixed contents alone.
 */
#include "sample_catalog.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "discovery/digest.h"
#include "rar_archiver.h"

namespace vortel::test {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders first. An error there is not reported by itself; it shows when
// the file then cannot be opened, and the result is false.
bool write(const fs::path& path, const std::string& content) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

// A file that cannot be opened gives an empty string, not an error.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string sha1Of(const std::string& bytes) {
    discovery::PackageDigest digest;
    discovery::computeDigest(discovery::DigestAlgorithm::sha1, bytes.data(), bytes.size(), digest);
    return digest.hex();
}

RarMember file(const std::string& name, const std::string& content) {
    RarMember member;
    member.name = name;
    member.content = content;
    member.size = content.size();
    return member;
}

// The bytes depend on size and seed alone, so repeated runs give equal content. The i / 251 term
// shifts the 61-step cycle by one every 251 bytes: with seed 'A', offset 251 gives (1757 + 1) % 61
// = 50, hence 's'.
std::string patterned(std::size_t size, char seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + (i * 7 + i / 251) % 61);
    return text;
}

// The type (1 map, 2 program) goes into the list and also decides whether a RemoveMode is written.
struct Package {
    int type;
    const char* base;
    const char* version;
    std::vector<std::string> volumes;  // file names in the folder
};

// The packages as the real archiver makes them; nothing when it is missing or fails.
std::vector<Package> writePackages(const fs::path& folder) {
    RarPackageOptions options;
    options.volumeSize = 96 * 1024;
    std::vector<Package> packages = {{1, "map", kSampleMapVersion, {}}, {2, "prog", kSampleProgramVersion, {}}};
    packages[0].volumes = writeRarPackage(folder.string(), "map",
                                          {file("EU/Maps/europe.map", patterned(200000, 'A')),
                                           file("EU/Maps/TW_2014_08-26_A.key", "key")},
                                          options);
    packages[1].volumes =
        writeRarPackage(folder.string(), "prog",
                        {file("Navi/Kestra.exe", kSampleProgram), file("Navi/USBDectect.exe", "usb"),
                         file("Navi/Skin/day.skin", patterned(30000, 'a')),
                         file("Navi/Save/Defaults.dat", "factory places\n"), file("System.bin", "system")},
                        options);
    for (Package& p : packages) {
        // One package without volumes discards both, so callers need only test for an empty
        // result.
        if (p.volumes.empty()) return {};
        // Bare names are needed because document() joins them both to the folder, to read the
        // volume, and to the address prefix.
        for (std::string& v : p.volumes) v = fs::path(v).filename().string();
    }
    return packages;
}

// Values go into the XML unescaped, so prefix and volume names must hold no markup characters.
std::string document(const std::vector<Package>& packages, const fs::path& folder, const std::string& prefix) {
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<updateinfos>\n";
    for (const Package& p : packages) {
        xml << "  <updateinfo>\n    <type>" << p.type << "</type>\n    <version>" << p.version
            << "</version>\n" << (p.type == 2 ? "    <RemoveMode>DeleteMode</RemoveMode>\n" : "")
            << "    <supporteddevices><device>KESTRA-M9</device></supporteddevices>\n    <sources>\n";
        for (const std::string& volume : p.volumes) {
            std::string bytes = readAll(folder / volume);
            xml << "      <source><uri>" << prefix << volume << "</uri><size>" << bytes.size()
                << "</size><hash><type>sha1</type><value>" << sha1Of(bytes) << "</value></hash></source>\n";
        }
        xml << "    </sources>\n  </updateinfo>\n";
    }
    xml << "</updateinfos>\n";
    return xml.str();
}

}  // namespace

bool writeSampleCatalog(const std::string& catalogFolder) {
    const fs::path catalog = catalogFolder;
    const fs::path packages = catalog / "packages";
    std::error_code ec;
    fs::create_directories(packages, ec);
    std::vector<Package> written = writePackages(packages);
    // The digest in versions.txt is taken from the same bytes that the program package holds as
    // Navi/Kestra.exe, so that program is reported as 2.0. The && chain stops at the first failure
    // and leaves earlier files in place.
    return !written.empty() && write(catalog / "vortel.xml", document(written, packages, "@BASE@packages/")) &&
           write(catalog / "Fake/Kestra.exe", "placeholder\n") &&
           write(catalog / "versions.txt", sha1Of(kSampleProgram) + " " + kSampleProgramVersion + "\n");
}

bool writeSampleControlFile(const std::string& folder) {
    std::vector<Package> written = writePackages(folder);
    return !written.empty() && write(fs::path(folder) / "update.xml", document(written, folder, "file://"));
}

// The program and europe.map share file names with package members but differ in content, so a
// replacement can be detected. The saved places, scratch file, tracks and music are in neither
// package.
bool writeSampleDevice(const std::string& folder) {
    const fs::path device = folder;
    return write(device / "Navi/Kestra.exe", "KESTRA navigation program 1.0\n") &&
           write(device / "Navi/Maps/europe.map", patterned(150000, 'O')) &&
           write(device / "Navi/Maps/TW_2013_05-01_A.key", "key") &&
           write(device / "Navi/Save/KSTPOI17.DAT", "my favourite places\n") &&
           write(device / "Navi/Save/lastroute.tmp", "scratch\n") &&
           write(device / "Navi/HikeMate/FireHydrant.htb", "my hiking tracks\n") &&
           write(device / "Music/road-trip.mp3", patterned(40000, 'm'));
}

}  // namespace vortel::test
