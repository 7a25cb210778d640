/*
 * Builds a header with known text, enciphers it and saves it, so that tests have input files to
 * read. The file writer passes the plain bytes straight to the encipher step and saves what comes
 * back. That step reports a failure as an empty vector.
 */
#include "map_header_writer.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>

#include "test_support.h"

namespace vortel::test {
namespace {

constexpr std::size_t kSize = 6144;
constexpr std::size_t kStreamStart = 5632;
constexpr std::size_t kTextOffset = 960;

struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// The length check comes first, so each of the 16 steps has two characters to read: "0a1f..."
// gives 10, then 31. On false, out may be partly filled.
bool fromHex(const std::string& text, std::uint8_t (&out)[16]) {
    if (text.size() != 32) return false;
    for (std::size_t i = 0; i < 16; ++i) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + 2 * i, "%2x", &value) != 1) return false;
        out[i] = static_cast<std::uint8_t>(value);
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> plainMapHeader(const std::u16string& text) {
    std::vector<std::uint8_t> plain(kSize);
    // The pattern wraps at 256: 3, 10, 17 and so on, with 6 at i = 37.
    for (std::size_t i = 0; i < kSize; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::size_t at = kTextOffset;
    for (char16_t unit : text + u'\0') {
        plain[at++] = static_cast<std::uint8_t>(unit & 0xff);
        plain[at++] = static_cast<std::uint8_t>(unit >> 8);
    }
    return plain;
}

std::vector<std::uint8_t> encipherMapHeader(const std::vector<std::uint8_t>& plain,
                                            const std::string& keyHex,
                                            const std::string& chainValueHex) {
    std::uint8_t key[16], chainValue[16];
    if (plain.size() != kSize || !fromHex(keyHex, key) || !fromHex(chainValueHex, chainValue)) {
        return {};
    }
    // The cipher stream begins at offset 5,632: put that byte first, encipher, put it back.
    std::vector<std::uint8_t> stream(plain);
    // Moves bytes 5,632 to 6,143 to the front, so plain[0] lands at index 512 and the chaining
    // runs on from the last block of the file into the first.
    std::rotate(stream.begin(), stream.begin() + kStreamStart, stream.end());
    std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> context(EVP_CIPHER_CTX_new());
    std::vector<std::uint8_t> out(kSize);
    int written = 0, tail = 0;
    // 6,144 bytes are 384 whole blocks of 16, so with padding off the output is as long as the
    // input.
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key, chainValue) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_EncryptUpdate(context.get(), out.data(), &written, stream.data(),
                          static_cast<int>(kSize)) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out.data() + written, &tail) != 1) {
        return {};
    }
    // The inverse turn: index 512 goes back to offset 0, and index 0 to offset 5,632.
    std::rotate(out.begin(), out.end() - kStreamStart, out.end());
    return out;
}

void writeMapHeaderFile(const std::string& path, const std::u16string& text,
                        const std::string& keyHex, const std::string& chainValueHex) {
    std::vector<std::uint8_t> bytes =
        encipherMapHeader(plainMapHeader(text), keyHex, chainValueHex);
    writeFile(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace vortel::test
