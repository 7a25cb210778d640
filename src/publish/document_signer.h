// The seam where the documents a catalog serves are signed, before they are written. Signing
// itself belongs to the core (the trusted-updates work); this tool only hands each answer over.
#pragma once

#include <memory>
#include <string>

#include "publish/publish_error.h"

namespace vortel::publish {

class DocumentSigner {
  public:
    virtual ~DocumentSigner() = default;
    // Replaces document (an answer's XML bytes) with the form a device verifies; a failure
    // stops the publish before anything is served.
    virtual Outcome sign(std::string& document) const = 0;
};

// The signer for the private key in keyFile (vortel-publish --key). Refused while the core
// has no document signatures: a catalog is then never published unsigned by mistake.
Outcome makeDocumentSigner(const std::string& keyFile, std::unique_ptr<DocumentSigner>& out);

}  // namespace vortel::publish
