/*
 * Finds, checks and writes the signature comment that closes an update document. Reading and
 * writing share one offset: findSignature reports in signedLength where the comment opens, and the
 * bytes before it are the message that verifySignature takes and that signDocument keeps when it
 * replaces an old signature. The layout of four blank-separated words is built in signDocument
 * from the constants that findSignature compares with, so a change to one must be made in the
 * other. Callers look at search first, since the remaining fields mean something only for some of
 * its values.
 */
#include "trust/document_signature.h"

#include <openssl/evp.h>

#include <pugixml.hpp>

#include <memory>
#include <optional>

namespace vortel::trust {
namespace {

constexpr std::string_view kOpen = "<!--";
constexpr std::string_view kClose = "-->";
constexpr std::string_view kMarker = "vortel-signature";
constexpr std::string_view kAlgorithm = "ed25519";
constexpr std::size_t kSignatureLength = 64;
constexpr std::size_t kKeyIdLength = 16;

struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The blank-separated words of text.
std::vector<std::string_view> wordsOf(std::string_view text) {
    // The words are views into text, not copies, so they are good only as long as the bytes behind
    // text.
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isBlank(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !isBlank(text[end])) ++end;
        // Blanks at the end of text leave at and end both at text.size(); without this test they
        // would add an empty word and upset the count of four in findSignature.
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

bool isKeyId(std::string_view text) {
    // Upper-case digits are refused because key ids are made in lower case and TrustedKeys::find
    // compares them character by character.
    if (text.size() != kKeyIdLength) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Exactly 64 bytes from standard base64 with its padding; OpenSSL decodes.
bool decodeSignature(std::string_view text, std::vector<std::uint8_t>& out) {
    // 64 bytes take 22 groups of 4 characters, 88 in all, and the last group carries one byte and
    // two padding signs.
    if (text.size() != 88 || !text.ends_with("==")) return false;
    std::vector<std::uint8_t> decoded(66);
    const int n = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    // EVP_DecodeBlock counts the padding as zero bytes, so 88 characters give 22 * 3 = 66; the
    // resize below drops those two.
    if (n != 66) return false;
    decoded.resize(kSignatureLength);
    out = std::move(decoded);
    return true;
}

std::string encodeSignature(const std::vector<std::uint8_t>& signature) {
    // For 64 bytes this is 4 * 22 + 1 = 89: EVP_EncodeBlock writes 88 characters and a closing
    // NUL, which the resize cuts off again.
    std::string text(4 * ((signature.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), signature.data(),
                                  static_cast<int>(signature.size()));
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// Where a trailing comment opens and its body, when bytes end in one (blanks aside).
struct TrailingComment {
    std::size_t start = std::string_view::npos;
    std::string_view body;
};

TrailingComment trailingComment(std::string_view bytes) {
    std::size_t end = bytes.size();
    while (end > 0 && isBlank(bytes[end - 1])) --end;
    const std::string_view content = bytes.substr(0, end);
    if (!content.ends_with(kClose)) return {};
    // A comment holds no "--", so the last opening belongs to the last comment.
    const std::size_t start = content.rfind(kOpen);
    // Keeps opening and closing from sharing characters: in "<!-->" the opening would end at 4 but
    // the closing starts at 2, and the body length below would wrap around.
    if (start == std::string_view::npos || start + kOpen.size() > end - kClose.size()) return {};
    return {start, content.substr(start + kOpen.size(), end - kClose.size() - start - kOpen.size())};
}

std::optional<std::vector<std::uint8_t>> sign(std::string_view message, const Ed25519Key& key) {
    MdContext context(EVP_MD_CTX_new());
    if (!context || !key.valid()) return std::nullopt;
    // Ed25519 takes no separate digest, hence the null one. A key that holds only its public half
    // passes valid() but fails in EVP_DigestSign, which signDocument reports as cannotSign.
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return std::nullopt;
    std::vector<std::uint8_t> signature(kSignatureLength);
    std::size_t length = signature.size();
    if (EVP_DigestSign(context.get(), signature.data(), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        length != kSignatureLength) {
        return std::nullopt;
    }
    return signature;
}

// A signature after anything but one whole document would vouch for bytes no reader takes.
bool isOneXmlDocument(std::string_view bytes) {
    pugi::xml_document document;
    if (bytes.empty() || !document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default)) return false;
    int elements = 0;
    for (const pugi::xml_node& node : document.children()) elements += node.type() == pugi::node_element ? 1 : 0;
    // pugixml also loads input with several top-level elements, so a successful parse is not
    // enough: "<a/><b/>" counts 2 and is refused.
    return elements == 1;
}

}  // namespace

DocumentSignature findSignature(std::string_view bytes) {
    DocumentSignature found;
    const TrailingComment comment = trailingComment(bytes);
    if (comment.start == std::string_view::npos) return found;
    const std::vector<std::string_view> words = wordsOf(comment.body);
    if (words.empty() || words.front() != kMarker) return found;
    // From here on the comment claims to be a signature, so any defect leaves malformed rather
    // than none. signedLength is set before the checks so that signDocument can cut off a
    // malformed comment too.
    found.search = SignatureSearch::malformed;
    found.signedLength = comment.start;
    if (words.size() != 4 || words[1] != kAlgorithm || !isKeyId(words[2]) ||
        !decodeSignature(words[3], found.signature)) {
        found.signature.clear();
        return found;
    }
    found.keyId = std::string(words[2]);
    found.search = SignatureSearch::found;
    return found;
}

bool verifySignature(std::string_view message, const std::vector<std::uint8_t>& signature,
                     const Ed25519Key& key) {
    if (!key.valid() || signature.size() != kSignatureLength) return false;
    MdContext context(EVP_MD_CTX_new());
    if (!context) return false;
    // Ed25519 hashes the message itself: no digest is named.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Only 1 means a match; OpenSSL returns 0 or a negative number for a mismatch or an error, and
    // a plain truth test would accept the negative ones.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

SignResult signDocument(std::string_view bytes, const Ed25519Key& privateKey, std::string& out) {
    const DocumentSignature old = findSignature(bytes);
    // The message is a copy, so out may be the very string that bytes looks into.
    std::string message(old.search == SignatureSearch::none ? bytes : bytes.substr(0, old.signedLength));
    if (!isOneXmlDocument(message)) return SignResult::notXml;
    // back() needs a non-empty message, which isOneXmlDocument has just ensured. The line break is
    // added before signing and so is covered: "<a/>" is signed as 5 bytes, and signing the result
    // again cuts back to the same 5 without adding another break.
    if (message.back() != '\n') message += '\n';
    const std::optional<std::vector<std::uint8_t>> signature = sign(message, privateKey);
    if (!signature) return SignResult::cannotSign;
    out = message + std::string(kOpen) + " " + std::string(kMarker) + " " + std::string(kAlgorithm) + " " +
          privateKey.id() + " " + encodeSignature(*signature) + " " + std::string(kClose) + "\n";
    return SignResult::signedDocument;
}

}  // namespace vortel::trust
