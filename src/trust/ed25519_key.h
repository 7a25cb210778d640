// Ed25519 keys of a publisher: the private key that signs update documents (read only from
// the file the user names, never logged) and the public keys that documents are checked
// against, from a PEM file or from the trustedKeys setting.
//
// Any thread. Keys are immutable once made; nothing here throws. All cryptography is OpenSSL's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct evp_pkey_st;  // OpenSSL's EVP_PKEY, kept out of this header

namespace vortel::trust {

struct PkeyDeleter {
    void operator()(evp_pkey_st* key) const;
};
using PkeyHandle = std::unique_ptr<evp_pkey_st, PkeyDeleter>;

// An Ed25519 key, public or private. Empty (no key) when it could not be read.
class Ed25519Key {
  public:
    Ed25519Key() = default;
    explicit Ed25519Key(PkeyHandle key);

    bool valid() const { return key_ != nullptr; }
    evp_pkey_st* get() const { return key_.get(); }
    // The key's name in a signature: the first 8 bytes of the SHA-256 of the raw 32-byte public
    // key, as 16 lower-case hex digits. The same for a private key and its public half.
    const std::string& id() const { return id_; }

  private:
    std::shared_ptr<evp_pkey_st> key_;
    std::string id_;
};

// The private key in a PEM file ("openssl genpkey -algorithm ed25519"). An encrypted key, or
// one of another algorithm, is refused; problem says why in a line that never shows key bytes.
Ed25519Key readPrivateKeyFile(const std::string& path, std::string& problem);

// The public key in a PEM file ("openssl pkey -pubout"); a private key file gives its public
// half too.
Ed25519Key readPublicKeyFile(const std::string& path, std::string& problem);

// A public key given as the base64 text between the PEM lines of "openssl pkey -pubout".
Ed25519Key publicKeyFromBase64(std::string_view base64);

// The trustedKeys setting: base64 public keys separated by commas (blanks around each are
// ignored).
struct TrustedKeys {
    // True when the setting holds anything at all: then only documents signed by one of keys
    // are used, and with no readable key none is.
    bool required = false;
    std::vector<Ed25519Key> keys;
    int unreadable = 0;  // entries that are not an Ed25519 public key

    // The key named id, or nullptr.
    const Ed25519Key* find(std::string_view id) const;
};
TrustedKeys parseTrustedKeys(std::string_view setting);

// What the setting means for the user, one sentence (translated): no keys, today's unsigned
// lists; or the key names that a list must be signed by.
std::string describeTrustedKeys(const TrustedKeys& keys);

}  // namespace vortel::trust
