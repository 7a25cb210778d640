// vortel-cli hash [--md5] FILE: the SHA-1 (or MD5) of a whole file, as hashFile gives it.
#include <fmt/format.h>

#include <cstring>

#include "cli/command.h"
#include "cli/output.h"
#include "cli/record_json.h"
#include "discovery/hash_file.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace vortel::cli {
namespace {

// hashFile only says yes or no; a file that does not even open is the caller's mistake (exit
// 2), a read that fails half-way is the operation's failure (exit 1).
bool opensForReading(const std::string& path, std::string& problem) {
    std::string native = platform::nativePath(path);
    if (native.empty()) {
        problem = "no such drive";
        return false;
    }
    platform::File file;
    if (file.open(native, platform::File::Mode::read)) return true;
    problem = std::strerror(file.lastError());
    return false;
}

}  // namespace

int runHash(const Options& options) {
    const std::string& file = options.arguments.front();
    std::string problem;
    if (!opensForReading(file, problem)) {
        return usageError(fmt::format("cannot read {}: {}", file, problem));
    }
    discovery::DigestAlgorithm algorithm =
        options.has("--md5") ? discovery::DigestAlgorithm::md5 : discovery::DigestAlgorithm::sha1;
    discovery::PackageDigest digest;
    if (!discovery::hashFile(file, algorithm, digest)) {
        return operationFailed(fmt::format("reading {} failed", file));
    }
    printJson(toJson(digest));
    return kExitSuccess;
}

}  // namespace vortel::cli
