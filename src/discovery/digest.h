// Package digests: the MD5, SHA-1 or SHA-256 value that proves a package file, and the running
// computation that produces one.
//
// PackageDigest is a plain value, safe to copy between threads. A DigestComputation belongs to
// the thread that feeds it. Nothing here throws; OpenSSL failures come back as false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX, kept out of this header

namespace vortel::discovery {

// SHA-256 comes from signed lists, which may name it; the update server gives MD5 or SHA-1.
enum class DigestAlgorithm : std::int32_t { md5 = 0, sha1 = 1, sha256 = 2 };

// 16 for MD5, 20 for SHA-1, 32 for SHA-256.
std::size_t digestLength(DigestAlgorithm algorithm);

// "md5", "sha1" or "sha256".
std::string_view digestAlgorithmName(DigestAlgorithm algorithm);

// The algorithm named exactly "md5", "sha1" or "sha256" (case-sensitive); nullopt for any
// other text.
std::optional<DigestAlgorithm> digestAlgorithmFromName(std::string_view name);

struct PackageDigest {
    DigestAlgorithm algorithm = DigestAlgorithm::sha1;
    // digestLength(algorithm) bytes once set; empty until then.
    std::vector<std::uint8_t> bytes;

    // Sets algorithm from "md5"/"sha1"/"sha256"; false (digest unchanged) for any other text.
    bool readAlgorithm(std::string_view name);

    // Reads digestLength(algorithm) bytes from hexadecimal text, two characters per byte, high
    // half first, either letter case; a character that is not a hex digit counts as 0 and text
    // beyond the digest is ignored. False (digest unchanged) when the text is too short.
    bool readHex(std::string_view text);

    // Two lower-case hex digits per byte; empty when no bytes are set.
    std::string hex() const;

    bool hasBytes() const { return !bytes.empty(); }

    // Equal when both algorithm and bytes are equal.
    friend bool operator==(const PackageDigest&, const PackageDigest&) = default;
};

// Which of two digests proves more: SHA-256 over SHA-1 over MD5.
int digestStrength(DigestAlgorithm algorithm);

// One running MD5, SHA-1 or SHA-256 computation over bytes fed in pieces.
//
// Call start, then feed any number of times, then finish; start again to reuse it. A failed
// step (or feed/finish without a successful start) makes the rest fail until the next start.
class DigestComputation {
  public:
    DigestComputation();
    DigestComputation(const DigestComputation&) = delete;
    DigestComputation& operator=(const DigestComputation&) = delete;
    DigestComputation(DigestComputation&&) noexcept;
    DigestComputation& operator=(DigestComputation&&) noexcept;
    ~DigestComputation();

    bool start(DigestAlgorithm algorithm);
    bool feed(const void* data, std::size_t size);
    // Fills out (algorithm and bytes) with the digest of everything fed since start.
    bool finish(PackageDigest& out);

  private:
    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
    DigestAlgorithm algorithm_ = DigestAlgorithm::sha1;
    bool running_ = false;
};

// Digest of bytes held in memory, in one call.
bool computeDigest(DigestAlgorithm algorithm, const void* data, std::size_t size,
                   PackageDigest& out);

}  // namespace vortel::discovery
