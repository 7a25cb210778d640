#include "cli/output.h"

#include <algorithm>
#include <iostream>
#include <string>

namespace vortel::cli {
namespace {

// One line whatever the message holds (a file name may carry a line break).
void printLine(std::string_view message) {
    std::string line(message);
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    std::cerr << "vortel-cli: " << line << '\n';
    std::cerr.flush();
}

}  // namespace

void printJson(const Json& document) {
    std::cout << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
    std::cout.flush();
}

int usageError(std::string_view message) {
    printLine(message);
    return kExitUsage;
}

int operationFailed(std::string_view message) {
    printLine(message);
    return kExitFailure;
}

}  // namespace vortel::cli
