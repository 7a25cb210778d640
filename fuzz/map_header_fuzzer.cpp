// The map header file comes from the device. The input is the deciphered header from offset 960
// (the date text) on; it is enciphered with a fixed key and written as the map folder's header
// file, so that the real reading path deciphers it and reads the version from it. Beyond not
// crashing: deciphering gives back exactly the bytes enciphered, and a buffer of any other size
// is refused. The input is also tried as key and chain value texts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "discovery/map_header.h"
#include "discovery/server_settings.h"
#include "discovery/version_identification.h"
#include "fuzz_support.h"
#include "map_header_writer.h"
#include "test_support.h"

namespace {

using vortel::fuzz::check;
using vortel::fuzz::writeWhole;

using namespace vortel::discovery;

constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kChainValue = "f0e0d0c0b0a090807060504030201000";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vortel::test::TempDir scratch;
    static const std::string maps = [] {
        std::filesystem::create_directories(scratch / "Maps");
        return scratch / "Maps";
    }();

    std::vector<std::uint8_t> plain = vortel::test::plainMapHeader(u"");
    std::copy_n(data, std::min(size, kMapHeaderSize - kMapHeaderTextOffset),
                plain.begin() + kMapHeaderTextOffset);
    std::vector<std::uint8_t> file = vortel::test::encipherMapHeader(plain, kKey, kChainValue);
    check(file.size() == kMapHeaderSize);
    writeWhole(maps + "/europe.hdr", file.data(), file.size());

    MapHeader header;
    check(readMapHeader(maps, kKey, kChainValue, header) == MapHeaderResult::ok);
    check(header.bytes == plain);
    (void)header.text();
    ServerSettings settings;
    settings.mapHeaderKey = kKey;
    settings.mapHeaderIv = kChainValue;
    (void)mapVersionOf(maps, settings);

    std::vector<std::uint8_t> raw(data, data + size);
    std::optional<MapHeaderCipher> cipher = mapHeaderCipherFromHex(kKey, kChainValue);
    check(cipher.has_value());
    check(decipherMapHeader(raw, *cipher) == (size == kMapHeaderSize));

    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)mapHeaderCipherFromHex(text.substr(0, size / 2), text.substr(size / 2));
    return 0;
}
