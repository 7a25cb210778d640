#include "discovery/server_settings.h"

#include "platform/settings_store.h"

namespace vortel::discovery {
namespace {

// Only an absent value keeps the default; an empty text handed back by the store replaces it.
void overlay(std::string& value, const char* key) {
    if (std::optional<std::string> stored = platform::readSetting(key)) value = *stored;
}

}  // namespace

std::string serverAddress(const std::string& base, const std::string& path) {
    // back() is undefined on an empty string, so empty() is tested first. "host" with "x" gives
    // "host/x", and so does "host/".
    if (base.empty() || base.back() == '/') return base + path;
    return base + "/" + path;
}

// The fields not set here, the two extra placeholder addresses and the navigation pairs, stay
// empty, which means none.
ServerSettings defaultServerSettings() {
    ServerSettings s;
    s.mainServerUrl = "https://update.kestra.example/";
    s.alternateServerUrl = "https://update-alt.kestra.example/";
    s.reachabilityProbeUrl = "http://example.com/";
    s.placeholderUrl = "https://download.kestra.example/Fake/Kestra.exe";
    s.mapHeaderKey = "4b45535452412d4d41502d4844522d31";  // "KESTRA-MAP-HDR-1"
    s.mapHeaderIv = "564f5254454c2d4356414c55452d3031";   // "VORTEL-CVALUE-01"
    return s;
}

ServerSettings loadServerSettings() {
    ServerSettings s = defaultServerSettings();
    overlay(s.mainServerUrl, settingsKey::mainServerUrl);
    overlay(s.alternateServerUrl, settingsKey::alternateServerUrl);
    overlay(s.reachabilityProbeUrl, settingsKey::reachabilityProbeUrl);
    overlay(s.placeholderUrl, settingsKey::placeholderUrl);
    overlay(s.placeholderExtraUrl1, settingsKey::placeholderExtraUrl1);
    overlay(s.placeholderExtraUrl2, settingsKey::placeholderExtraUrl2);
    overlay(s.mapHeaderKey, settingsKey::mapHeaderKey);
    overlay(s.mapHeaderIv, settingsKey::mapHeaderIv);
    overlay(s.navigationTypePairs, settingsKey::navigationTypePairs);
    overlay(s.trustedKeys, settingsKey::trustedKeys);
    overlay(s.mirrors, settingsKey::mirrors);
    overlay(s.caBundle, settingsKey::caBundle);
    return s;
}

}  // namespace vortel::discovery
