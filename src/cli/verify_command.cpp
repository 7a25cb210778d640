// vortel-cli verify --key PUB.pem FILE: whether an update document carries a valid signature
// by one public key, and what the signed document claims (serial, expiry).
#include <fmt/format.h>

#include "cli/command.h"
#include "cli/output.h"
#include "discovery/update_document.h"
#include "trust/document_signature.h"
#include "trust/document_trust.h"
#include "trust/ed25519_key.h"

namespace vortel::cli {
namespace {

Json nullOr(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

}  // namespace

int runVerify(const Options& options, Reply& reply) {
    const std::string& file = options.arguments.front();
    std::string bytes, problem;
    if (discovery::readDocumentBytes(file, bytes, &problem) != discovery::DocumentResult::ok) {
        return reply.usageError(fmt::format("cannot read {}: {}", file, problem));
    }
    trust::TrustedKeys keys;
    keys.required = true;
    keys.keys.push_back(trust::readPublicKeyFile(*options.value("--key"), problem));
    if (!keys.keys.front().valid()) return reply.usageError(problem);

    // As a control file: the signature and the claims, without a query to answer or a record.
    const trust::TrustOutcome outcome = trust::vetDocument(bytes, keys, {}, trust::todayUtc());
    // The signature holds for these three; a claim that does not read still fails the command.
    const bool valid = outcome.verdict == trust::TrustVerdict::trusted || outcome.verdict == trust::TrustVerdict::expired ||
                       outcome.verdict == trust::TrustVerdict::badClaims;
    const trust::DocumentClaims& claims = outcome.claims;
    reply.document({{"file", file},
                    {"keyId", keys.keys.front().id()},
                    {"signedBy", nullOr(outcome.keyId)},
                    {"valid", valid},
                    {"serial", valid ? Json(claims.serial) : Json(nullptr)},
                    {"expires", valid && claims.expires ? Json(trust::isoDate(*claims.expires)) : Json(nullptr)},
                    {"expired", outcome.verdict == trust::TrustVerdict::expired}});
    if (!valid || outcome.verdict == trust::TrustVerdict::badClaims) return reply.operationFailed(fmt::format("{}: {}", file, trust::describeVerdict(outcome)));
    return kExitSuccess;
}

}  // namespace vortel::cli
