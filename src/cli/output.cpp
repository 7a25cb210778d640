/*
 * Reports failures on stderr as they happen but holds the JSON document back until finish, which
 * picks what to print from the exit code and the --json setting.
 */
#include "cli/output.h"

#include <algorithm>
#include <iostream>

namespace vortel::cli {
namespace {

// One line whatever the message holds (a file name may carry a line break).
std::string oneLine(std::string_view message) {
    std::string line(message);
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return line;
}

}  // namespace

void printJson(const Json& document) {
    std::cout << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
    std::cout.flush();
}

void Reply::failed(std::string_view message) {
    const std::string line = oneLine(message);
    std::cerr << "vortel-cli: " << line << '\n';
    std::cerr.flush();
    if (!error_) error_ = line;
}

int Reply::usageError(std::string_view message) {
    failed(message);
    return kExitUsage;
}

int Reply::operationFailed(std::string_view message) {
    failed(message);
    return kExitFailure;
}

int Reply::finish(int exitCode) {
    const bool failure = exitCode != kExitSuccess;
    if (jsonOnFailure_ && failure) {
        // Starts from {} when the command handed over no document. The fallback text serves a
        // nonzero exit code, such as 130, that came without a reported message.
        Json document = document_.value_or(Json::object());
        document["error"] = error_.value_or("the command failed");
        printJson(document);
    } else if (document_ && exitCode != kExitUsage) {  // bad usage: one line on stderr only
        printJson(*document_);
    }
    return exitCode;
}

}  // namespace vortel::cli
