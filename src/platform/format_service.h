// The system's volume formatting service.
//
// The service reports through a callback with the command numbers the format job knows:
// progress (0, data: std::uint32_t percent), done (11, data: std::uint8_t success flag) and
// text output (14, data: FormatText). Calls come on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vortel::platform {

inline constexpr int kFormatProgress = 0;
inline constexpr int kFormatDone = 11;
inline constexpr int kFormatOutput = 14;

struct FormatText {
    std::uint32_t lineCount;
    const char* text;
};

// Answers true to go on.
using FormatCallback = std::function<bool(int command, std::uint32_t subCommand, const void* data)>;

class FormatService {
public:
    virtual ~FormatService() = default;
    // Whether formatting can be asked for at all on this system.
    virtual bool available() = 0;
    // Re-creates the file system of the volume mounted at mountPoint with the given type and
    // label; a quick format skips erasing. Reports progress and the outcome through callback;
    // returns when the service is done. The volume is mounted again at the end when possible,
    // though perhaps elsewhere: the caller checks where the device is before it writes.
    virtual void format(const std::string& mountPoint, const std::string& fileSystem, const std::string& label,
                        bool quick, FormatCallback callback) = 0;
};

// udisks2 over the system D-Bus when the bus offers it; otherwise a service that is never
// available.
std::unique_ptr<FormatService> systemFormatService();

}  // namespace vortel::platform
