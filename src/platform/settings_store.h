// The per-user settings store: an INI file of key=value lines (no sections).
//
// Reads look in the user file first and fall back to the machine file; writes go to the user
// file only. The store is opened afresh for every access, so several threads and processes
// may use it; a write replaces the file in one rename, flushed to disk with its folder, so a
// reader never sees half of it and a power cut leaves the old file or the new one. A write
// changes only the lines of its key: the user's comments, section lines and keys this program
// does not know stay as they were. A user file that is there but cannot be read is not written.
//
// User file: $VORTEL_CONFIG_HOME/VORTEL.conf when set, else
// ${XDG_CONFIG_HOME:-~/.config}/Corvane/VORTEL.conf. Machine file:
// /etc/xdg/Corvane/VORTEL.conf.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vortel::platform {

std::string userSettingsFile();
std::string machineSettingsFile();

// The value of key, or nullopt when neither file has it.
std::optional<std::string> readSetting(const std::string& key);
// A value that is a whole decimal number (optional sign); nullopt otherwise.
std::optional<std::int64_t> readIntegerSetting(const std::string& key);

// Stores key=value in the user file, creating it and its folder. False when the file cannot
// be written, or when key or value would break the line format (a line break, or "=" in key).
bool writeSetting(const std::string& key, const std::string& value);
bool writeIntegerSetting(const std::string& key, std::int64_t value);

// Removes key from the user file; true when it is absent afterwards.
bool removeSetting(const std::string& key);

}  // namespace vortel::platform
