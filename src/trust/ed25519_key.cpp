/*
 * Turns PEM files and the trustedKeys setting into Ed25519Key objects and gives each key its short
 * name. Each way in ends in an OpenSSL PEM read, followed by a check of the algorithm and then the
 * Ed25519Key constructor, which computes the id. Failure is reported by an empty key, so callers
 * test valid(); the file readers also fill problem, while parseTrustedKeys counts the entries it
 * could not read. Ownership passes along in PkeyHandle until the constructor moves it into a
 * shared pointer, after which copies of a key share one OpenSSL object.
 */
#include "trust/ed25519_key.h"

#include <fmt/format.h>
#include <fmt/printf.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>

#include "platform/translate.h"

namespace vortel::trust {
namespace {

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioHandle = std::unique_ptr<BIO, BioDeleter>;

// Refuses to ask for a pass phrase: signing runs in scripts, and an encrypted key is refused.
int noPassphrase(char*, int, int, void*) { return 0; }

bool isEd25519(const PkeyHandle& key) { return key && EVP_PKEY_get_id(key.get()) == EVP_PKEY_ED25519; }

// Hashes only the public half, which OpenSSL also gives for a private key, so both get the same
// name. An empty result means failure, and the constructor then keeps no key.
std::string keyIdOf(evp_pkey_st* key) {
    std::array<unsigned char, 32> raw{};
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &length) != 1 || length != raw.size()) return {};
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    if (EVP_Digest(raw.data(), raw.size(), digest.data(), &digestLength, EVP_sha256(), nullptr) != 1) return {};
    std::string id;
    // The padding to two digits matters: a byte of 10 must give "0a", or the name would fall short
    // of the 16 digits findSignature demands.
    for (std::size_t i = 0; i < 8; ++i) id += fmt::format("{:02x}", digest[i]);
    return id;
}

BioHandle openFile(const std::string& path, std::string& problem) {
    BioHandle bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) problem = fmt::format("cannot read {}", path);
    return bio;
}

// Takes the key over, so one that is refused is freed on return. An encrypted file and one without
// a key both arrive as null, hence the double wording of the first message.
Ed25519Key keyOrProblem(PkeyHandle key, const std::string& path, const char* what, std::string& problem) {
    if (!key) {
        problem = fmt::format("{} holds no {} in PEM form (or it is encrypted)", path, what);
        return {};
    }
    if (!isEd25519(key)) {
        problem = fmt::format("{} holds a key of another algorithm, not Ed25519", path);
        return {};
    }
    return Ed25519Key(std::move(key));
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

// Defined here because the header only declares evp_pkey_st and does not include OpenSSL.
void PkeyDeleter::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

// The handle must not be null; both callers rule that out first. The id is computed before the key
// is stored, so a valid key has a name, and on failure the handle still owns the key and frees it.
Ed25519Key::Ed25519Key(PkeyHandle key) {
    id_ = keyIdOf(key.get());
    if (id_.empty()) return;
    key_ = std::shared_ptr<evp_pkey_st>(key.release(), PkeyDeleter{});
}

Ed25519Key readPrivateKeyFile(const std::string& path, std::string& problem) {
    BioHandle bio = openFile(path, problem);
    if (!bio) return {};
    // The callback is passed explicitly because with a null one OpenSSL falls back to asking for
    // the pass phrase on the terminal.
    PkeyHandle key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
    return keyOrProblem(std::move(key), path, "unencrypted private key", problem);
}

Ed25519Key readPublicKeyFile(const std::string& path, std::string& problem) {
    BioHandle bio = openFile(path, problem);
    if (!bio) return {};
    PkeyHandle key(PEM_read_bio_PUBKEY(bio.get(), nullptr, noPassphrase, nullptr));
    if (!key) {
        // A private key file names its public half as well.
        BIO_reset(bio.get());
        // The first read has used up the file in its search for a public key block; without the
        // rewind this one would start at the end and find nothing.
        key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
    }
    return keyOrProblem(std::move(key), path, "public key", problem);
}

// The PEM reader decodes the base64; only the frame around it is ours.
Ed25519Key publicKeyFromBase64(std::string_view base64) {
    std::string pem = "-----BEGIN PUBLIC KEY-----\n";
    // PEM text is broken into lines of 64 characters. An Ed25519 public key has 44 bytes in this
    // form, 60 characters, and fits on one line; longer text is split.
    for (std::size_t at = 0; at < base64.size(); at += 64) {
        pem += base64.substr(at, 64);
        pem += '\n';
    }
    pem += "-----END PUBLIC KEY-----\n";
    // The BIO reads straight from pem without copying it, so pem must stay unchanged and outlive
    // bio.
    BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return {};
    PkeyHandle key(PEM_read_bio_PUBKEY(bio.get(), nullptr, noPassphrase, nullptr));
    if (!isEd25519(key)) return {};
    return Ed25519Key(std::move(key));
}

const Ed25519Key* TrustedKeys::find(std::string_view id) const {
    for (const Ed25519Key& key : keys) {
        // The pointer leads into the keys vector and is good only until that vector changes or
        // goes away.
        if (key.id() == id) return &key;
    }
    return nullptr;
}

TrustedKeys parseTrustedKeys(std::string_view setting) {
    TrustedKeys trusted;
    // Decided from the raw setting, not from the keys that were read: a setting of "," or of
    // nothing but broken entries still demands signatures, and every document is then refused.
    trusted.required = !trimmed(setting).empty();
    while (!setting.empty()) {
        const std::size_t comma = setting.find(',');
        const std::string_view entry = trimmed(setting.substr(0, comma));
        // Without a further comma the rest becomes empty, which ends the loop. Empty entries are
        // skipped and not counted, so "A,,B" is two entries.
        setting = comma == std::string_view::npos ? std::string_view{} : setting.substr(comma + 1);
        if (entry.empty()) continue;
        Ed25519Key key = publicKeyFromBase64(entry);
        if (key.valid()) {
            trusted.keys.push_back(std::move(key));
        } else {
            ++trusted.unreadable;
        }
    }
    return trusted;
}

std::string describeTrustedKeys(const TrustedKeys& keys) {
    if (!keys.required) {
        return translate("No trusted keys are set: update lists are used unsigned, as the server sends them.");
    }
    // This case also covers a setting in which every entry is unreadable, so the count further
    // down appears only next to at least one usable key.
    if (keys.keys.empty()) {
        return translate("The setting trustedKeys holds no readable Ed25519 key: every update list is refused.");
    }
    std::string names;
    for (const Ed25519Key& key : keys.keys) names += (names.empty() ? "" : ", ") + key.id();
    std::string text = fmt::sprintf(translate("Only update lists signed by a trusted key are used (%s)."), names);
    if (keys.unreadable > 0) {
        text += " " + fmt::sprintf(translate("%d entries of trustedKeys are not Ed25519 public keys."), keys.unreadable);
    }
    return text;
}

}  // namespace vortel::trust
