// How vortel-cli answers: one JSON document on stdout, one-line messages on stderr, and the
// exit codes every subcommand shares. Main thread only.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace vortel::cli {

// Keys stay in the order they are written, so the output reads like the documentation.
using Json = nlohmann::ordered_json;

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the operation's own failure (also in the JSON)
inline constexpr int kExitUsage = 2;    // bad usage or unreadable input

// Writes the document to stdout, indented, with a final line break. Texts that are not valid
// UTF-8 (a document may carry anything) have the bad bytes replaced rather than failing.
void printJson(const Json& document);

// Writes "vortel-cli: " and the message as one line to stderr; returns kExitUsage.
int usageError(std::string_view message);

// Writes "vortel-cli: " and the message as one line to stderr; returns kExitFailure.
int operationFailed(std::string_view message);

}  // namespace vortel::cli
