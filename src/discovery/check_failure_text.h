// The words of a failed check for updates: which server, and whether the Internet itself can
// be reached, so that a person knows whether to wait for the server or mend the connection.
// Translated; any thread.
#pragma once

#include <chrono>
#include <string>

namespace vortel::discovery {

// The host a server address names ("update.kestra.example" of "https://update.kestra.example/"),
// the address itself when it names none.
std::string serverHost(const std::string& address);

// The main server gave no list (no answer, an HTTP error) while the reachability probe
// answered: the server is at fault, not the connection.
std::string serverDownReason(const std::string& serverAddress, const std::string& detail);
// Neither the main server nor the probe answered: this computer has no Internet.
std::string noInternetReason(const std::string& serverAddress, const std::string& detail);

// The status after failed try number tries: the reason, then on a line of its own when the next
// try comes, so that the count is never broken apart from its words.
std::string checkRetryText(const std::string& reason, int tries, std::chrono::milliseconds pause);

}  // namespace vortel::discovery
