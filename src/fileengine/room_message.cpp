#include "fileengine/room_message.h"

#include <fmt/printf.h>

#include "fileengine/human_names.h"
#include "platform/translate.h"

namespace vortel {

// One missing byte gives 1, and exactly 1048576 give 2.
std::uint64_t missingMegabytes(std::uint64_t missingBytes) { return missingBytes / 1048576 + 1; }

// A drive letter stands for a device, named as the file manager names it; anything else is a
// folder on the computer.
std::string notEnoughRoomText(const std::string& drive, std::uint64_t missingBytes) {
    const bool isDrive = drive.size() == 1 || (drive.size() == 2 && drive[1] == ':');
    if (!isDrive) {
        return fmt::sprintf(translate("The folder %s does not have enough room: %d MB more is needed. Please delete "
                                      "old or unneeded files."),
                            drive, missingMegabytes(missingBytes));
    }
    return fmt::sprintf(
        translate("Your device (%s) does not have enough room: %d MB more is needed. Please delete old or unneeded "
                  "files."),
        util::driveName(drive), missingMegabytes(missingBytes));
}

}  // namespace vortel
