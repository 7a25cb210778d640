/*
 * Converts between the store's values and the types callers use, with one key behind each read and
 * write pair. Readers fill their output even when they return false, so a caller can go on with
 * the default or empty text. Range checks sit on both sides, because a stored number need not be
 * one that these writers produced.
 */
#include "platform/user_settings.h"

#include "platform/settings_store.h"

namespace vortel::platform {

bool readUpdateFrequency(int& frequency) {
    std::optional<std::int64_t> value = readIntegerSetting("updateFrequency");
    bool fits = value && *value >= INT32_MIN && *value <= INT32_MAX;
    frequency = fits ? static_cast<int>(*value) : kDefaultUpdateFrequency;
    return fits;
}

bool writeUpdateFrequency(int frequency) {
    if (frequency < 0 || frequency > 3) return false;
    return writeIntegerSetting("updateFrequency", frequency);
}

namespace {

// A missing key and a stored empty text both give an empty string; only the result tells them
// apart.
bool readText(const char* key, std::string& text) {
    std::optional<std::string> value = readSetting(key);
    text = value.value_or("");
    return value.has_value();
}

}  // namespace

bool readMapVersion(std::string& version) { return readText("mapVersion", version); }
bool writeMapVersion(const std::optional<std::string>& version) {
    return writeSetting("mapVersion", version.value_or(kUnknownVersionRecord));
}
bool readProgramVersion(std::string& version) { return readText("programVersion", version); }
bool writeProgramVersion(const std::optional<std::string>& version) {
    return writeSetting("programVersion", version.value_or(kUnknownVersionRecord));
}

bool readLastUpdateTime(std::int64_t& milliseconds) {
    std::optional<std::int64_t> seconds = readIntegerSetting("lastUpDateTime");
    // Stored seconds fit in 32 bits; anything larger is not a time this program wrote.
    bool fits = seconds && *seconds >= INT32_MIN && *seconds <= INT32_MAX;
    milliseconds = (fits ? *seconds : kDefaultLastUpdateSeconds) * 1000;
    return fits;
}

bool writeLastUpdateTime(std::int64_t milliseconds) {
    std::int64_t seconds = milliseconds / 1000;
    // Division truncates toward zero, so -500 ms would pass as 0 s; the sign is therefore tested
    // on the milliseconds. 1999 ms is stored as 1 s and reads back as 1000.
    if (milliseconds < 0 || seconds > 2147483646) seconds = -1;
    return writeIntegerSetting("lastUpDateTime", seconds);
}

}  // namespace vortel::platform
