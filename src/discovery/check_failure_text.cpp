/*
 * Builds the translated sentences for a failed check. The two reason functions shorten the server
 * address to its host through serverHost and put the failure detail in brackets; checkRetryText
 * then wraps a finished reason with the try count and the time of the next try.
 */
#include "discovery/check_failure_text.h"

#include <fmt/printf.h>

#include "discovery/retry_schedule.h"
#include "platform/translate.h"

namespace vortel::discovery {

std::string serverHost(const std::string& address) {
    std::string host = address;
    if (const std::size_t scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (const std::size_t user = host.rfind('@'); user != std::string::npos) host.erase(0, user + 1);
    // A port says nothing to a person; an IPv6 address keeps the colons inside its brackets.
    const std::size_t closing = host.starts_with("[") ? host.find(']') : std::string::npos;
    const std::size_t port = host.find(':', closing == std::string::npos ? 0 : closing);
    if (port != std::string::npos) host.erase(port);
    return host.empty() ? address : host;
}

std::string serverDownReason(const std::string& serverAddress, const std::string& detail) {
    return fmt::sprintf(translate("your Internet connection works, but the KESTRA update server %s does not give the "
                                  "update list (%s). Please try again later"),
                        serverHost(serverAddress), detail);
}

std::string noInternetReason(const std::string& serverAddress, const std::string& detail) {
    return fmt::sprintf(translate("this computer is not connected to the Internet: neither the KESTRA update server "
                                  "%s nor any other site answers (%s). Please check the network connection"),
                        serverHost(serverAddress), detail);
}

// The full stop after the reason comes from this text, which is why the reasons above end without
// one.
std::string checkRetryText(const std::string& reason, int tries, std::chrono::milliseconds pause) {
    return fmt::sprintf(translate("Checking failed: %s.\nTry %d failed; the next one starts %s."), reason, tries,
                        nextTryText(pause));
}

}  // namespace vortel::discovery
