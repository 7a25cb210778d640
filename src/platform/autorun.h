// The per-user entry that starts the program minimised at log-on: a desktop entry in
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
#pragma once

#include <string>

namespace vortel::platform {

std::string autorunEntryPath();
// The machine-wide entry an older install may have left; start-up removes it.
std::string machineAutorunEntryPath();

bool isAutorunEnabled();
// Writes the entry for programPath with the "--minimize" switch, or deletes it. Failures are
// only returned.
bool setAutorun(bool enabled, const std::string& programPath);
// Deletes the machine-wide entry; failures are ignored.
void removeMachineAutorunEntry();

}  // namespace vortel::platform
