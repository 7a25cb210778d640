#include "publish/document_signer.h"

namespace vortel::publish {

Outcome makeDocumentSigner(const std::string& keyFile, std::unique_ptr<DocumentSigner>& out) {
    // The core's signing of update documents goes here, wrapped as a DocumentSigner.
    out.reset();
    return refused(keyFile + ": this build cannot sign documents yet; publish without --key");
}

}  // namespace vortel::publish
