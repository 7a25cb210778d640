// The highest serial accepted so far from each place update lists come from, so that an older
// signed list, replayed by whoever answers in the server's place, is refused. Kept in the
// user's own state folder, beside the work folder but not in it: packages are unpacked in the
// work folder, and nothing they bring may lower a record.
//
// One file, "$XDG_STATE_HOME/vortel-trust/serials" (a 0700 folder), of lines "SERIAL PLACE",
// replaced whole on each write. Any thread; two writers at once can only both raise a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vortel::trust {

// The file; empty when the user has no state folder.
std::string serialRecordFile();

// The highest serial recorded for place; nullopt when none is (or the file cannot be read).
std::optional<std::uint64_t> highestSerial(const std::string& place);

// Raises the record for place to serial (a lower or equal one changes nothing). False when
// the file cannot be written; the record is then as it was.
bool recordSerial(const std::string& place, std::uint64_t serial);

}  // namespace vortel::trust
