// The signature of an update document (an update answer, a version answer, a control file):
// an XML comment after the root element,
//     <!-- vortel-signature ed25519 KEYID BASE64 -->
// the last thing in the document but blanks, over every byte before it. A reader that knows
// nothing of signatures skips it as a comment, so a signed document reads as before.
//
// Any thread; plain functions over bytes held in memory. All cryptography is OpenSSL's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trust/ed25519_key.h"

namespace vortel::trust {

enum class SignatureSearch {
    none = 0,       // the document does not end in a signature comment
    found = 1,      // a signature comment that reads
    malformed = 2,  // it ends in a "vortel-signature" comment that does not read (another
                    // algorithm, a key name that is not 16 hex digits, bad base64 or length)
};

struct DocumentSignature {
    SignatureSearch search = SignatureSearch::none;
    std::size_t signedLength = 0;  // bytes before the comment: what the signature covers
    std::string keyId;
    std::vector<std::uint8_t> signature;  // 64 bytes once found
};

// Looks for the signature comment at the end of bytes.
DocumentSignature findSignature(std::string_view bytes);

// True when signature is a valid Ed25519 signature of message by key (EVP_DigestVerify, no
// digest).
bool verifySignature(std::string_view message, const std::vector<std::uint8_t>& signature,
                     const Ed25519Key& key);

enum class SignResult {
    signedDocument = 0,
    notXml = 1,      // the bytes (an old signature aside) are not one well-formed XML document
    cannotSign = 2,  // the key is not a private Ed25519 key, or OpenSSL failed
};

// The document signed by key: its bytes without a signature comment it ended in, with a line
// break at the end, then the new comment and a line break. out is untouched unless signed.
SignResult signDocument(std::string_view bytes, const Ed25519Key& privateKey, std::string& out);

}  // namespace vortel::trust
