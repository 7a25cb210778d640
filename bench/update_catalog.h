// The update the end-to-end benchmarks serve and the older device they update: a map package of
// generated files as a stored RAR4 set and a small program package, written as a catalog for the
// reference server, and a device holding older maps, the old program and the user's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "discovery/digest.h"
#include "discovery/hash_file.h"
#include "rar4_writer.h"

namespace vortel::bench {

namespace fs = std::filesystem;
using vortel::test::RarMember;

// The member carries its bytes in content and leaves fill unset, which is how writeMembers tells
// it from a generated one. The size is taken before content is moved from; in the other order it
// could read an emptied string.
inline RarMember text(std::string name, std::string content) {
    RarMember member;
    member.name = std::move(name);
    member.size = content.size();
    member.content = std::move(content);
    return member;
}

// Map files of 64 KiB to 16 MiB in 12 region folders below prefix, size bytes in all.
inline std::vector<RarMember> mapFiles(const std::string& prefix, std::uint64_t size, std::uint64_t seed) {
    std::vector<RarMember> files;
    std::uint64_t total = 0;
    // Lengths double from 64 KiB to 16 MiB over nine files and then start again, and the last file
    // is cut so that the sum is exactly size. For 16 MiB, files 0 to 7 take 16320 KiB and file 8
    // gets the remaining 64 KiB instead of 16 MiB. A size of 0 gives no files.
    for (int n = 0; total < size; ++n) {
        std::uint64_t length = std::min<std::uint64_t>(size - total, (64ull << 10) << (n % 9));
        // The running number keeps each name unique although only 12 folders are used, and gives
        // each file its own seed.
        files.push_back(generatedMember<RarMember>(
            prefix + "region" + std::to_string(n % 12) + "/part" + std::to_string(n) + ".map", length, seed + n));
        total += length;
    }
    return files;
}

// Writes the members below root and stops at the first one that fails, leaving the earlier files
// in place. A folder that cannot be created throws instead of returning false.
inline bool writeMembers(const std::string& root, const std::vector<RarMember>& members) {
    std::vector<char> chunk(kMiB);
    for (const RarMember& member : members) {
        fs::path path = fs::path(root) / member.name;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!member.fill) out << member.content;
        // Generated content is produced piece by piece in the shared 1 MiB buffer, so a large
        // member is not held in memory whole. Members without fill skip this loop, as their
        // content is already written.
        for (std::uint64_t at = 0; member.fill && at < member.size; at += chunk.size()) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), member.size - at));
            member.fill(at, chunk.data(), n);
            out.write(chunk.data(), static_cast<std::streamsize>(n));
        }
        if (!out) return false;
    }
    return true;
}

// A file that cannot be hashed gives an empty string, not an error.
inline std::string sha1Of(const std::string& path) {
    vortel::discovery::PackageDigest digest;
    return vortel::discovery::hashFile(path, vortel::discovery::DigestAlgorithm::sha1, digest) ? digest.hex() : "";
}

inline std::string sha1OfText(const std::string& bytes) {
    vortel::discovery::PackageDigest digest;
    vortel::discovery::computeDigest(vortel::discovery::DigestAlgorithm::sha1, bytes.data(), bytes.size(), digest);
    return digest.hex();
}

// The two pointers are not owned, so they must outlive the package; writeCatalog passes string
// literals.
struct Package {
    int type;
    const char* base;
    const char* version;
    std::vector<RarMember> members;
};

// The update description document of the catalog, with the server's "@BASE@" addresses.
inline std::string catalogDocument(const std::vector<std::pair<const Package*, std::vector<std::string>>>& packages) {
    // The volumes must already be on disk, since their sizes and digests are read here; a missing
    // one makes file_size throw. Values go in unescaped, so they must hold no XML markup
    // characters.
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<updateinfos>\n";
    for (const auto& [package, volumes] : packages) {
        xml << "<updateinfo><type>" << package->type << "</type><version>" << package->version << "</version>"
            << (package->type == 2 ? "<RemoveMode>DeleteMode</RemoveMode>" : "")
            << "<supporteddevices><device>KESTRA-M9</device></supporteddevices><sources>\n";
        for (const std::string& volume : volumes) {
            xml << "<source><uri>@BASE@packages/" << fs::path(volume).filename().string() << "</uri><size>"
                << fs::file_size(volume) << "</size><hash><type>sha1</type><value>" << sha1Of(volume)
                << "</value></hash></source>\n";
        }
        xml << "</sources></updateinfo>\n";
    }
    return xml.str() + "</updateinfos>\n";
}

// The catalog folder the reference server serves; the volumes of the map package in *mapVolumes.
inline bool writeCatalog(const std::string& catalog, std::uint64_t size, std::uint64_t volumeSize,
                         std::vector<std::string>* mapVolumes) {
    // The same text becomes Navi/Kestra.exe in the package and the digest in versions.txt, which
    // ties that program to version 2.0.
    const std::string program = "KESTRA navigation program 2.0\n";
    Package map{1, "map", "2014/8/26", mapFiles("EU/Maps/", size, 1000)};
    map.members.push_back(text("EU/Maps/TW_2014_08-26_A.key", "key"));
    Package prog{2, "prog", "2.0",
                 {text("Navi/Kestra.exe", program), text("Navi/USBDectect.exe", "usb"), text("System.bin", "system")}};
    vortel::test::Rar4Options split;
    split.volumeSize = volumeSize;
    std::vector<std::pair<const Package*, std::vector<std::string>>> written;
    fs::create_directories(catalog + "/packages");
    // The map goes first because its volumes are later taken from the front of the list. The
    // stored pointers refer to the local packages, so the document has to be built before this
    // function returns.
    for (const Package* package : {&map, &prog}) {
        written.emplace_back(package, vortel::test::writeRar4(catalog + "/packages", package->base,
                                                              package->members, split));
        if (written.back().second.empty()) return false;
    }
    *mapVolumes = written.front().second;
    fs::create_directories(catalog + "/Fake");
    // Each temporary stream closes at the end of its statement, so the document is on disk when
    // its existence is tested below.
    std::ofstream(catalog + "/vortel.xml") << catalogDocument(written);
    std::ofstream(catalog + "/Fake/Kestra.exe") << "placeholder\n";
    std::ofstream(catalog + "/versions.txt") << sha1OfText(program) << " 2.0\n";
    return fs::exists(catalog + "/vortel.xml");
}

// An older device of about size bytes: old maps, the old program, the user's files.
inline bool writeOldDevice(const std::string& root, std::uint64_t size) {
    // Seeds start at 5000 here and at 1000 for the update, so equally numbered files in the two
    // sets get different seeds.
    std::vector<RarMember> files = mapFiles("Navi/Maps/", size, 5000);
    files.push_back(text("Navi/Maps/TW_2013_05-01_A.key", "key"));
    files.push_back(text("Navi/Kestra.exe", "KESTRA navigation program 1.0\n"));
    // update_bench looks for this file after each update to see that the user's files came
    // through.
    files.push_back(text("Navi/Save/KSTPOI17.DAT", "my favourite places\n"));
    files.push_back(text("Navi/HikeMate/FireHydrant.htb", "my hiking tracks\n"));
    files.push_back(generatedMember<RarMember>("Music/road-trip.mp3", 4 * kMiB, 9));
    return writeMembers(root, files);
}

// An older device that already holds the update's maps but for changedPercent of their bytes
// (those files have the same names and sizes, other bytes), and outsideBytes of the user's files
// outside the navigation folder. *keptBytes receives the bytes of the maps that are the same.
inline bool writePartlyChangedDevice(const std::string& root, std::uint64_t size, int changedPercent,
                                     std::uint64_t outsideBytes, std::uint64_t* keptBytes) {
    std::vector<RarMember> files = mapFiles("Navi/Maps/", size, 1000);
    const std::uint64_t changed = size / 100 * static_cast<std::uint64_t>(changedPercent);
    std::uint64_t changedSoFar = 0;
    *keptBytes = 0;
    for (std::size_t n = 0; n < files.size(); ++n) {
        if (changedSoFar < changed) {
            changedSoFar += files[n].size;
            files[n] = generatedMember<RarMember>(files[n].name, files[n].size, 5000 + n);
        } else {
            *keptBytes += files[n].size;
        }
    }
    files.push_back(text("Navi/Maps/TW_2013_05-01_A.key", "key"));
    files.push_back(text("Navi/Kestra.exe", "KESTRA navigation program 1.0\n"));
    files.push_back(text("Navi/Save/KSTPOI17.DAT", "my favourite places\n"));
    files.push_back(text("Navi/HikeMate/FireHydrant.htb", "my hiking tracks\n"));
    files.push_back(generatedMember<RarMember>("Music/road-trip.mp3", outsideBytes, 9));
    return writeMembers(root, files);
}

// The folder itself stays, which matters for the device because it is a mount point. A folder that
// cannot be opened yields no entries, so nothing is removed.
inline void removeEverythingIn(const std::string& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) fs::remove_all(entry.path(), error);
}

}  // namespace vortel::bench
