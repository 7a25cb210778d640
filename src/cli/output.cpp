#include "cli/output.h"

#include <unistd.h>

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

bool answersInJson(bool jsonAsked) { return jsonAsked || ::isatty(STDOUT_FILENO) != 1; }

bool closesWithSummary(bool quiet) {
    return !quiet && (::isatty(STDERR_FILENO) == 1 || ::isatty(STDOUT_FILENO) == 1);
}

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
    if (!answerInJson_) {
        if (exitCode != kExitUsage && !text_.empty()) {
            std::cout << text_;
            std::cout.flush();
        }
    } else if (jsonOnFailure_ && failure) {
        Json document = document_.value_or(Json::object());
        document["error"] = error_.value_or("the command failed");
        printJson(document);
    } else if (document_ && exitCode != kExitUsage) {  // bad usage: one line on stderr only
        printJson(*document_);
    }
    if (summaryShown_ && exitCode != kExitUsage && !summary_.empty()) {
        std::cerr << oneLine(summary_) << '\n';
        std::cerr.flush();
    }
    return exitCode;
}

}  // namespace vortel::cli
