/*
 * Finds the header file of a map folder, reads its fixed-size start and deciphers it with AES-128
 * in CBC mode, using a key and a chain value given as hex text. Data runs from the folder listing
 * through the extension filter to a local buffer, which is deciphered in place and moved into the
 * caller's header only once every step has succeeded. The text can then be decoded from the plain
 * bytes on request.
 */
#include "discovery/map_header.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "fileengine/filename_filters.h"
#include "platform/ascii_case.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace vortel::discovery {
namespace {

// Lets the smart pointer free the OpenSSL context on each early return of decipherStream.
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes exactly 32 hex digits, in either case, with no prefix or spaces. Each pair gives one byte,
// high digit first: "1f" becomes 1 << 4 | 15 = 31. A bad digit can leave out partly written, so
// use it only after true.
bool readHex16(const std::string& text, std::array<std::uint8_t, 16>& out) {
    if (text.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        int high = hexValue(text[2 * i]);
        int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

// The whole buffer as one CBC stream, in place. No padding: the header is a whole number of
// blocks and carries none.
bool decipherStream(std::span<std::uint8_t> buffer, const MapHeaderCipher& cipher) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) return false;
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, cipher.key.data(),
                           cipher.chainValue.data()) != 1) {
        return false;
    }
    // With padding on, OpenSSL would hold back the last block and check its end as padding, so
    // plain header data would fail or come out short.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    int written = 0;
    if (EVP_DecryptUpdate(context.get(), buffer.data(), &written, buffer.data(),
                          static_cast<int>(buffer.size())) != 1) {
        return false;
    }
    int tail = 0;
    if (EVP_DecryptFinal_ex(context.get(), buffer.data() + written, &tail) != 1) return false;
    return static_cast<std::size_t>(written + tail) == buffer.size();
}

// Reads exactly the first kMapHeaderSize bytes; a shorter file or a failed read is false.
bool readHeaderBytes(const std::string& path, std::vector<std::uint8_t>& bytes) {
    // A header file lies on the device: no link, no FIFO, nothing but a regular file.
    platform::File file;
    if (!platform::openRegularFile(path, file)) return false;
    bytes.assign(kMapHeaderSize, 0);
    std::size_t filled = 0;
    // A read may return fewer bytes than asked, so the loop goes on behind what has arrived.
    while (filled < bytes.size()) {
        std::int64_t n = file.read(bytes.data() + filled, bytes.size() - filled);
        if (n <= 0) return false;
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Only the part after the last dot counts, and only its first three characters: "a.HDR2" passes,
// "a.hdr.bak" and "a.hd" do not.
bool MyFilenameFilterMH::accept(const DirectoryLister& /*lister*/, const std::string& name) const {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot + 1);
    return extension.size() >= 3 && platform::equalsIgnoringCase(extension.substr(0, 3), "hdr");
}

std::optional<MapHeaderCipher> mapHeaderCipherFromHex(const std::string& keyHex,
                                                      const std::string& chainValueHex) {
    MapHeaderCipher cipher;
    if (!readHex16(keyHex, cipher.key) || !readHex16(chainValueHex, cipher.chainValue)) {
        return std::nullopt;
    }
    return cipher;
}

// Joins byte pairs low byte first, so 0x41 0x00 gives U+0041, and stops at a zero unit or where no
// full pair is left.
std::u16string MapHeader::text() const {
    std::u16string out;
    for (std::size_t i = kMapHeaderTextOffset; i + 1 < bytes.size(); i += 2) {
        char16_t unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        if (unit == 0) break;
        out.push_back(unit);
    }
    return out;
}

bool decipherMapHeader(std::span<std::uint8_t> buffer, const MapHeaderCipher& cipher) {
    if (buffer.size() != kMapHeaderSize) return false;
    // The cipher stream begins at kMapHeaderStreamStart and wraps round to the bytes before it.
    // CBC chains each block to the previous one, so the bytes must be in stream order first; the
    // second rotation restores file order.
    std::rotate(buffer.begin(), buffer.begin() + kMapHeaderStreamStart, buffer.end());
    if (!decipherStream(buffer, cipher)) return false;
    std::rotate(buffer.begin(), buffer.end() - kMapHeaderStreamStart, buffer.end());
    return true;
}

MapHeaderResult readMapHeader(const std::string& mapFolder, const std::string& keyHex,
                              const std::string& chainValueHex, MapHeader& header) {
    DirectoryLister lister(mapFolder);
    MyFilenameFilterMH filter;
    const std::vector<std::string>& names = lister.listEntries(&filter);
    if (names.empty()) return MapHeaderResult::noHeaderFile;

    std::vector<std::uint8_t> bytes;
    if (!readHeaderBytes(platform::joinPath(mapFolder, names.front()), bytes)) {
        return MapHeaderResult::unreadable;
    }
    std::optional<MapHeaderCipher> cipher = mapHeaderCipherFromHex(keyHex, chainValueHex);
    if (!cipher || !decipherMapHeader(bytes, *cipher)) return MapHeaderResult::badCipher;

    header.folder = mapFolder;
    header.bytes = std::move(bytes);
    return MapHeaderResult::ok;
}

}  // namespace vortel::discovery
