// vortel-cli sign --key KEY.pem FILE: signs an update document in place with the publisher's
// private key. The key is read from the file named and from nowhere else, and never printed.
#include <fmt/format.h>

#include "cli/command.h"
#include "cli/output.h"
#include "cli/update_list.h"
#include "discovery/update_document.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "trust/document_signature.h"
#include "trust/ed25519_key.h"

namespace vortel::cli {

int runSign(const Options& options, Reply& reply) {
    const std::string& file = options.arguments.front();
    std::string bytes, problem;
    if (discovery::readDocumentBytes(file, bytes, &problem) != discovery::DocumentResult::ok) {
        return reply.usageError(fmt::format("cannot read {}: {}", file, problem));
    }
    const trust::Ed25519Key key = trust::readPrivateKeyFile(*options.value("--key"), problem);
    if (!key.valid()) return reply.usageError(problem);
    std::string signedBytes;
    switch (trust::signDocument(bytes, key, signedBytes)) {
        case trust::SignResult::signedDocument:
            break;
        case trust::SignResult::notXml:
            return reply.usageError(fmt::format("{} is not one well-formed XML document", file));
        case trust::SignResult::cannotSign:
            return reply.operationFailed(fmt::format("the key of {} cannot sign", *options.value("--key")));
    }
    // Replaced in one rename: a document half signed would be refused by every device.
    if (!platform::writeFileAtomically(platform::nativePath(file), signedBytes)) {
        return reply.operationFailed(fmt::format("{} cannot be written", file));
    }
    reply.document({{"file", file}, {"keyId", key.id()}});
    return kExitSuccess;
}

}  // namespace vortel::cli
