// Writes map header files as the device carries them: 6,144 bytes, the date text as UTF-16LE at
// offset 960, enciphered with AES-128-CBC (no padding) as one stream that starts at offset
// 5,632 and wraps to the beginning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vortel::test {

// A plain (deciphered) header: patterned bytes with text at offset 960 as UTF-16LE, followed
// by a zero unit.
std::vector<std::uint8_t> plainMapHeader(const std::u16string& text);

// Enciphers a 6,144-byte plain header with the key and chain value given as 32 hex digits.
// Empty on a bad key or size.
std::vector<std::uint8_t> encipherMapHeader(const std::vector<std::uint8_t>& plain,
                                            const std::string& keyHex,
                                            const std::string& chainValueHex);

// Writes the enciphered header of text to path (parent folders made).
void writeMapHeaderFile(const std::string& path, const std::u16string& text,
                        const std::string& keyHex, const std::string& chainValueHex);

}  // namespace vortel::test
