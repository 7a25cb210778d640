// vortel-cli hash [--md5] FILE: the SHA-1 (or MD5) of a whole file, as hashFile gives it.
#include <fmt/format.h>

#include "cli/command.h"
#include "cli/output.h"
#include "cli/record_json.h"
#include "cli/update_list.h"
#include "discovery/hash_file.h"

namespace vortel::cli {

// A file that does not even open is the caller's mistake (exit 2); a read that fails half-way
// is the operation's failure (exit 1).
int runHash(const Options& options, Reply& reply) {
    const std::string& file = options.arguments.front();
    std::string problem;
    if (!opensForReading(file, problem)) {
        return reply.usageError(fmt::format("cannot read {}: {}", file, problem));
    }
    discovery::DigestAlgorithm algorithm =
        options.has("--md5") ? discovery::DigestAlgorithm::md5 : discovery::DigestAlgorithm::sha1;
    discovery::PackageDigest digest;
    if (!discovery::hashFile(file, algorithm, digest)) {
        return reply.operationFailed(fmt::format("reading {} failed", file));
    }
    reply.document(toJson(digest));
    // As sha1sum and md5sum print it.
    reply.text(digest.hex() + "  " + file + '\n');
    return kExitSuccess;
}

}  // namespace vortel::cli
