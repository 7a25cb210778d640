// The program's own settings, each read or written afresh through the settings store. Every
// operation returns whether the store answered; a key that cannot be read yields its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vortel::platform {

constexpr int kDefaultUpdateFrequency = 1;               // manual only
constexpr std::int64_t kDefaultLastUpdateSeconds = 1234567890;  // 13 February 2009

// Automatic check: 0 disabled, 1 manual only, 2 every week, 3 every month.
bool readUpdateFrequency(int& frequency);
// Refuses values outside 0..3 and writes nothing then.
bool writeUpdateFrequency(int frequency);

// The versions of the last install. One that could not be identified (nullopt) is stored as
// kUnknownVersionRecord, what earlier versions stored for it, so their records compare the same.
inline constexpr const char* kUnknownVersionRecord = "Old version";
bool readMapVersion(std::string& version);
bool writeMapVersion(const std::optional<std::string>& version);
bool readProgramVersion(std::string& version);
bool writeProgramVersion(const std::optional<std::string>& version);

// Milliseconds since 1970; the store keeps whole seconds.
bool readLastUpdateTime(std::int64_t& milliseconds);
// A negative time, or one beyond 2147483646 seconds, is stored as -1.
bool writeLastUpdateTime(std::int64_t milliseconds);

}  // namespace vortel::platform
