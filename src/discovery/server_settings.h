// Addresses and keys the program talks to the outside world with. They are settings, never
// literals in code paths: each comes from the settings store, else from its default here.
#pragma once

#include <string>

namespace vortel::discovery {

struct ServerSettings {
    std::string mainServerUrl;         // base address of the update server (answer is used)
    std::string alternateServerUrl;    // asked first; its answer is never read
    std::string reachabilityProbeUrl;  // a public page that is not the update server
    std::string placeholderUrl;        // the placeholder program
    std::string placeholderExtraUrl1;  // files fetched beside the placeholder; empty: none
    std::string placeholderExtraUrl2;
    std::string mapHeaderKey;          // AES-128 key of the map header file, 32 hex digits
    std::string mapHeaderIv;           // its initial chain value, 32 hex digits
    std::string navigationTypePairs;   // "prog1,map1;prog2,map2" for two-type devices; empty: none
    // The publishers' Ed25519 public keys, base64 as "openssl pkey -pubout" prints them between
    // its PEM lines, separated by commas. Empty: update lists are used unsigned, as always.
    std::string trustedKeys;
    // More base addresses for packages, comma-separated: a source the main server's list names
    // is also looked for under each, in order, and then under the alternate server. Their files
    // are proven by the list's digests (and signature) like the main server's. Empty: none.
    std::string mirrors;
    // A PEM file of certificate authorities to trust for HTTPS (a private CA); empty: the
    // CURL_CA_BUNDLE or SSL_CERT_FILE variable, else the system's store.
    std::string caBundle;
};

// The settings keys, in the store's own spelling.
namespace settingsKey {
inline constexpr const char* mainServerUrl = "mainServerUrl";
inline constexpr const char* alternateServerUrl = "alternateServerUrl";
inline constexpr const char* reachabilityProbeUrl = "reachabilityProbeUrl";
inline constexpr const char* placeholderUrl = "placeholderUrl";
inline constexpr const char* placeholderExtraUrl1 = "placeholderExtraUrl1";
inline constexpr const char* placeholderExtraUrl2 = "placeholderExtraUrl2";
inline constexpr const char* mapHeaderKey = "mapHeaderKey";
inline constexpr const char* mapHeaderIv = "mapHeaderIv";
inline constexpr const char* navigationTypePairs = "navigationTypePairs";
inline constexpr const char* trustedKeys = "trustedKeys";
inline constexpr const char* mirrors = "mirrors";
inline constexpr const char* caBundle = "caBundle";
}  // namespace settingsKey

// An address on a server: base, a "/" when base does not end in one, then path (which has
// no leading "/"). Every query builds its address here.
std::string serverAddress(const std::string& base, const std::string& path);

// The built-in defaults only.
ServerSettings defaultServerSettings();

// The defaults overlaid with what the settings store holds. Any thread.
ServerSettings loadServerSettings();

}  // namespace vortel::discovery
