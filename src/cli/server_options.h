// The settings a discovery subcommand works with: --config-home chooses the settings store,
// and --main-server / --alternate-server lie over the addresses stored there. Main thread only.
#pragma once

#include "cli/options.h"
#include "discovery/server_settings.h"

namespace vortel::cli {

// Points the settings store at --config-home for the rest of the process. Call it before
// anything reads a setting.
void useSettingsHome(const Options& options);

// useSettingsHome, then the stored server settings with the command line's server addresses
// laid over them, each with a trailing "/" since paths are appended to them.
discovery::ServerSettings serverSettingsFor(const Options& options);

}  // namespace vortel::cli
