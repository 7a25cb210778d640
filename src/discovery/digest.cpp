/*
 * Wraps OpenSSL's EVP digests in a start, feed, finish sequence and converts digests to and from
 * hex text. The running_ flag carries the state between the three steps: start sets it, and a
 * failed feed or any finish clears it. computeDigest runs the whole sequence for bytes in memory.
 * The algorithm chosen at start fixes the length that finish accepts, and a PackageDigest's own
 * algorithm fixes how much text readHex needs.
 */
#include "discovery/digest.h"

#include <openssl/evp.h>

namespace vortel::discovery {
namespace {

// Fetched once and kept for the life of the process: the legacy EVP_md5()/EVP_sha1() handles
// look the implementation up again on every start, which shows when many small files are hashed.
const EVP_MD* fetchedMd(DigestAlgorithm algorithm) {
    // The first call fetches all three, whichever is asked for. A fetch that fails leaves a null
    // pointer for good, and start then returns false for that algorithm each time.
    static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    switch (algorithm) {
        case DigestAlgorithm::md5:
            return md5;
        case DigestAlgorithm::sha256:
            return sha256;
        case DigestAlgorithm::sha1:
            // SHA-1 leaves the switch and returns below it, so the function has a result for every
            // value; digestLength and digestAlgorithmName are built the same way.
            break;
    }
    return sha1;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

std::size_t digestLength(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::md5:
            return 16;
        case DigestAlgorithm::sha256:
            return 32;
        case DigestAlgorithm::sha1:
            break;
    }
    return 20;
}

std::string_view digestAlgorithmName(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::md5:
            return "md5";
        case DigestAlgorithm::sha256:
            return "sha256";
        case DigestAlgorithm::sha1:
            break;
    }
    return "sha1";
}

std::optional<DigestAlgorithm> digestAlgorithmFromName(std::string_view name) {
    if (name == "md5") return DigestAlgorithm::md5;
    if (name == "sha1") return DigestAlgorithm::sha1;
    if (name == "sha256") return DigestAlgorithm::sha256;
    return std::nullopt;
}

// Relies on the enumerators being numbered by strength (0, 1, 2); renumbering them would change
// which digest wins.
int digestStrength(DigestAlgorithm algorithm) { return static_cast<int>(algorithm); }

bool PackageDigest::readAlgorithm(std::string_view name) {
    std::optional<DigestAlgorithm> found = digestAlgorithmFromName(name);
    if (!found) return false;
    algorithm = *found;
    return true;
}

bool PackageDigest::readHex(std::string_view text) {
    std::size_t length = digestLength(algorithm);
    // The algorithm must be set before this call, since it decides the length: SHA-1 needs 40
    // characters, SHA-256 needs 64. Testing before the resize keeps the old bytes when the text is
    // too short.
    if (text.size() < 2 * length) return false;
    bytes.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        int high = hexDigitValue(text[2 * i]);
        int low = hexDigitValue(text[2 * i + 1]);
        // For "a7", high is 10 and low is 7, giving 160 + 7 = 167.
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

std::string PackageDigest::hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0f]);
    }
    return text;
}

void DigestComputation::ContextDeleter::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

DigestComputation::DigestComputation() = default;
DigestComputation::DigestComputation(DigestComputation&&) noexcept = default;
DigestComputation& DigestComputation::operator=(DigestComputation&&) noexcept = default;
DigestComputation::~DigestComputation() = default;

// Clearing running_ first means that a failure at any later step leaves feed and finish refusing.
// The context is allocated on the first start and reused by later ones.
bool DigestComputation::start(DigestAlgorithm algorithm) {
    running_ = false;
    if (!context_) context_.reset(EVP_MD_CTX_new());
    const EVP_MD* md = fetchedMd(algorithm);
    if (!context_ || md == nullptr) return false;
    if (EVP_DigestInit_ex(context_.get(), md, nullptr) != 1) return false;
    algorithm_ = algorithm;
    running_ = true;
    return true;
}

bool DigestComputation::feed(const void* data, std::size_t size) {
    if (!running_) return false;
    // An empty piece never reaches OpenSSL, so data may be null when size is 0, and the
    // computation goes on.
    if (size > 0 && EVP_DigestUpdate(context_.get(), data, size) != 1) running_ = false;
    return running_;
}

bool DigestComputation::finish(PackageDigest& out) {
    if (!running_) return false;
    // Cleared before the result is taken, so a second finish fails until the next start.
    running_ = false;
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), value, &length) != 1) return false;
    // out is written only after this check, so a failed finish leaves it unchanged and a
    // successful one gives exactly digestLength bytes.
    if (length != digestLength(algorithm_)) return false;
    out.algorithm = algorithm_;
    out.bytes.assign(value, value + length);
    return true;
}

bool computeDigest(DigestAlgorithm algorithm, const void* data, std::size_t size,
                   PackageDigest& out) {
    DigestComputation computation;
    // The chain stops at the first failing step; a size of 0 gives the digest of empty input, not
    // a failure.
    return computation.start(algorithm) && computation.feed(data, size) && computation.finish(out);
}

}  // namespace vortel::discovery
