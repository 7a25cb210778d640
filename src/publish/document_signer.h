// Signing the documents a catalog serves, before they are written: the claims a device checks
// go into the root element (serial, expiry, and the query the answer is for), then the core's
// Ed25519 signature comment follows it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "publish/publish_error.h"

namespace vortel::publish {

// The query a document answers: an update answer its index pair, a version answer the program
// digest it was asked for (empty for the answer to builds nobody knows).
struct AnswerClaims {
    std::optional<int> mapIndex;
    std::optional<int> programIndex;
    std::string sha1hash;
};

class DocumentSigner {
  public:
    virtual ~DocumentSigner() = default;
    // Replaces document (an answer's XML bytes) with the form a device verifies; a failure
    // stops the publish before anything is served.
    virtual Outcome sign(std::string& document, const AnswerClaims& claims) const = 0;
};

struct SigningOptions {
    std::string keyFile;        // the private key ("openssl genpkey -algorithm ed25519")
    unsigned validDays = 30;    // from today (UTC): a device refuses the answer after that
    std::uint64_t serial = 0;   // the same for every document of one publish; higher each time
};

// The signer for the key; refused (and nothing published) when the key cannot be read.
Outcome makeDocumentSigner(const SigningOptions& options, std::unique_ptr<DocumentSigner>& out);

}  // namespace vortel::publish
