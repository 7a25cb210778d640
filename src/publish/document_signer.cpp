#include "publish/document_signer.h"

#include <pugixml.hpp>

#include <chrono>
#include <sstream>

#include "trust/document_signature.h"
#include "trust/document_trust.h"
#include "trust/ed25519_key.h"

namespace vortel::publish {
namespace {

class Ed25519Signer : public DocumentSigner {
  public:
    Ed25519Signer(trust::Ed25519Key key, const SigningOptions& options)
        : key_(std::move(key)),
          serial_(options.serial),
          expires_(trust::isoDate(trust::todayUtc() + std::chrono::days(options.validDays))) {}

    Outcome sign(std::string& document, const AnswerClaims& claims) const override {
        std::string claimed;
        if (Outcome problem = withClaims(document, claims, claimed)) return problem;
        std::string signedDocument;
        switch (trust::signDocument(claimed, key_, signedDocument)) {
            case trust::SignResult::signedDocument:
                document = std::move(signedDocument);
                return std::nullopt;
            case trust::SignResult::notXml:
                return refused("the answer is not one XML document");
            case trust::SignResult::cannotSign:
                break;
        }
        return refused("the key could not sign the answer");
    }

  private:
    // Attributes, since every child element of the root is read as a description.
    Outcome withClaims(const std::string& document, const AnswerClaims& claims, std::string& out) const {
        pugi::xml_document xml;
        if (!xml.load_buffer(document.data(), document.size(), pugi::parse_default | pugi::parse_declaration))
            return refused("the answer is not one XML document");
        pugi::xml_node root = xml.document_element();
        root.append_attribute("serial") = std::to_string(serial_).c_str();
        root.append_attribute("expires") = expires_.c_str();
        if (claims.mapIndex) root.append_attribute("mapindex") = std::to_string(*claims.mapIndex).c_str();
        if (claims.programIndex) root.append_attribute("apindex") = std::to_string(*claims.programIndex).c_str();
        if (!claims.sha1hash.empty()) root.append_attribute("sha1hash") = claims.sha1hash.c_str();
        std::ostringstream text;
        xml.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
        out = text.str();
        return std::nullopt;
    }

    trust::Ed25519Key key_;
    std::uint64_t serial_;
    std::string expires_;
};

}  // namespace

Outcome makeDocumentSigner(const SigningOptions& options, std::unique_ptr<DocumentSigner>& out) {
    out.reset();
    std::string problem;
    trust::Ed25519Key key = trust::readPrivateKeyFile(options.keyFile, problem);
    if (!key.valid()) return refused(options.keyFile + ": " + problem);
    out = std::make_unique<Ed25519Signer>(std::move(key), options);
    return std::nullopt;
}

}  // namespace vortel::publish
