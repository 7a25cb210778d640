// The map header file: the enciphered first 6,144 bytes of a "*.hdr*" file in the map folder,
// whose deciphered text at offset 960 names the map's date.
//
// The cipher is AES-128-CBC without padding over the buffer rotated left by 5,632 bytes (so
// the stream starts at offset 5,632 and wraps), with the key and initial chain value from the
// settings (ServerSettings::mapHeaderKey / mapHeaderIv, 32 hex digits each). Reads only; any
// thread; each call is independent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fileengine/directory_lister.h"

namespace vortel::discovery {

inline constexpr std::size_t kMapHeaderSize = 6144;
inline constexpr std::size_t kMapHeaderStreamStart = 5632;  // where the cipher stream begins
inline constexpr std::size_t kMapHeaderTextOffset = 960;    // UTF-16LE date text

// Picks map header files: the extension (the text after the last ".") begins with "hdr", in
// any letter case. A name without "." has no extension.
class MyFilenameFilterMH final : public FilenameFilter {
  public:
    bool accept(const DirectoryLister& lister, const std::string& name) const override;
};

struct MapHeaderCipher {
    std::array<std::uint8_t, 16> key{};
    std::array<std::uint8_t, 16> chainValue{};
};

// The cipher from two texts of exactly 32 hex digits (either case); nullopt otherwise.
std::optional<MapHeaderCipher> mapHeaderCipherFromHex(const std::string& keyHex,
                                                      const std::string& chainValueHex);

enum class MapHeaderResult {
    ok = 0,
    noHeaderFile = 1,  // the folder cannot be listed or holds no header file
    unreadable = 2,    // the first header file cannot be opened, is not a regular file reached
                       // without a link, or has fewer than 6,144 bytes
    badCipher = 3,     // the key or chain value is not 32 hex digits, or OpenSSL failed
};

struct MapHeader {
    std::string folder;               // the map folder it was read from
    std::vector<std::uint8_t> bytes;  // kMapHeaderSize deciphered bytes

    // The UTF-16LE text at offset 960 up to its first zero unit (or the buffer's end).
    std::u16string text() const;
};

// Deciphers a whole header buffer in place. False (buffer contents then undefined) when the
// buffer is not kMapHeaderSize bytes or OpenSSL fails.
bool decipherMapHeader(std::span<std::uint8_t> buffer, const MapHeaderCipher& cipher);

// Reads and deciphers the first header file (in listing order) of mapFolder, a device path
// ("E:/Navi/Maps") or a native one. header is filled only on ok.
MapHeaderResult readMapHeader(const std::string& mapFolder, const std::string& keyHex,
                              const std::string& chainValueHex, MapHeader& header);

}  // namespace vortel::discovery
