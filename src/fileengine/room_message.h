// What the user is told while a drive is too full for a job to go on: the room waits of the
// install (the device) and of the backup (the computer's drive) say it in the same words.
#pragma once

#include <cstdint>
#include <string>

namespace vortel {

// The missing room as the user is told it: whole MiB plus one, so that it is never 0.
std::uint64_t missingMegabytes(std::uint64_t missingBytes);

// The translated status line for a drive ("E", named by its label or size; or the work folder's
// own path) that needs missingBytes more.
std::string notEnoughRoomText(const std::string& drive, std::uint64_t missingBytes);

}  // namespace vortel
