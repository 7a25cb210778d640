/*
 * Turns a shortfall in bytes into the translated sentence shown while a drive is too full.
 */
#include "fileengine/room_message.h"

#include <fmt/printf.h>

#include "platform/translate.h"

namespace vortel {

// One missing byte gives 1, and exactly 1048576 give 2.
std::uint64_t missingMegabytes(std::uint64_t missingBytes) { return missingBytes / 1048576 + 1; }

std::string notEnoughRoomText(const std::string& drive, std::uint64_t missingBytes) {
    return fmt::sprintf(
        translate("Drive %s does not have enough room: %d MB more is needed. Please delete old or unneeded files."),
        drive, missingMegabytes(missingBytes));
}

}  // namespace vortel
