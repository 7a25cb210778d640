/*
 * Keeps one highest serial per place in a text file that is read afresh on each call. Lookup and
 * raise share the same path, place check and parser, so they agree on what counts as a record. A
 * raise first makes and checks the folder, then merges the new serial into the records it has read
 * and replaces the file whole.
 */
#include "trust/serial_record.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/debug_output.h"
#include "platform/private_folder.h"

namespace vortel::trust {
namespace {

constexpr const char* kFolderName = "/vortel-trust";
constexpr const char* kFileName = "/serials";

using Records = std::map<std::string, std::uint64_t>;

// A record folder that is a link or another user's would let someone else lower a record.
bool usableFolder(const std::string& folder) { return platform::isWritableOnlyByUser(folder); }

// A file that does not open yields no lines, so it reads as having no records.
Records readRecords(const std::string& file) {
    Records records;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t space = line.find(' ');
        // The place is all that follows the first space and may hold spaces itself: "7 a b" is
        // serial 7 for "a b".
        if (space == std::string::npos || space + 1 >= line.size()) continue;
        std::uint64_t serial = 0;
        auto [end, error] = std::from_chars(line.data(), line.data() + space, serial);
        // The number must fill everything before the space: "12x place" is dropped, as is a value
        // too big for 64 bits.
        if (error != std::errc() || end != line.data() + space) continue;
        // A new place starts at 0, so of two lines for one place the higher counts: 5 then 3 keeps
        // 5.
        std::uint64_t& kept = records[line.substr(space + 1)];
        kept = std::max(kept, serial);
    }
    return records;
}

// A place is one line: a line break in it would make two.
bool isOneLine(const std::string& place) { return !place.empty() && place.find_first_of("\r\n") == std::string::npos; }

}  // namespace

std::string serialRecordFile() {
    const std::string state = platform::userStateFolder();
    return state.empty() ? std::string() : state + kFolderName + kFileName;
}

std::optional<std::uint64_t> highestSerial(const std::string& place) {
    const std::string file = serialRecordFile();
    if (file.empty() || !isOneLine(place)) return std::nullopt;
    const Records records = readRecords(file);
    auto found = records.find(place);
    if (found == records.end()) return std::nullopt;
    return found->second;
}

bool recordSerial(const std::string& place, std::uint64_t serial) {
    const std::string file = serialRecordFile();
    if (file.empty() || !isOneLine(place)) return false;
    const std::string folder = platform::userStateFolder() + kFolderName;
    if (!platform::makePrivateFolder(folder, true) || !usableFolder(folder)) {
        platform::debugPrintf("recordSerial folder(%s) refused\n", folder.c_str());
        return false;
    }
    Records records = readRecords(file);
    // An equal serial is success too, without a write.
    if (auto found = records.find(place); found != records.end() && found->second >= serial) return true;
    records[place] = serial;
    std::ostringstream text;
    for (const auto& [where, value] : records) text << value << ' ' << where << '\n';
    const bool written = platform::writeFileAtomically(file, text.str(), 0600);
    platform::debugPrintf("recordSerial(%s, %llu)=%d\n", place.c_str(), static_cast<unsigned long long>(serial),
                          written ? 1 : 0);
    return written;
}

}  // namespace vortel::trust
