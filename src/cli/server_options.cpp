#include "cli/server_options.h"

#include <cstdlib>

namespace vortel::cli {
namespace {

constexpr const char* kConfigHomeVariable = "VORTEL_CONFIG_HOME";

// The version query glues its path straight onto the base address, so a base given without
// the final "/" would name another path on the server.
std::string asBaseAddress(const std::string& url) {
    if (url.empty() || url.back() == '/') return url;
    return url + '/';
}

}  // namespace

void useSettingsHome(const Options& options) {
    if (options.configHome) ::setenv(kConfigHomeVariable, options.configHome->c_str(), 1);
}

discovery::ServerSettings serverSettingsFor(const Options& options) {
    useSettingsHome(options);
    discovery::ServerSettings settings = discovery::loadServerSettings();
    if (options.mainServer) settings.mainServerUrl = asBaseAddress(*options.mainServer);
    if (options.alternateServer) {
        settings.alternateServerUrl = asBaseAddress(*options.alternateServer);
    }
    return settings;
}

}  // namespace vortel::cli
