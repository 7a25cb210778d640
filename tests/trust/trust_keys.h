// Ed25519 key files made by the openssl command, as a publisher makes them, for the trust tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace vortel::test {

struct KeyFiles {
    std::string privatePem;
    std::string publicPem;
    std::string base64;  // between the PEM lines of the public key
};

inline KeyFiles makeKeyFiles(const TempDir& folder, const std::string& name) {
    KeyFiles key{folder / (name + ".pem"), folder / (name + ".pub.pem"), {}};
    EXPECT_EQ(runCommand("openssl genpkey -algorithm ed25519 -out '" + key.privatePem + "' 2>/dev/null"), 0);
    EXPECT_EQ(runCommand("openssl pkey -in '" + key.privatePem + "' -pubout -out '" + key.publicPem + "'"), 0);
    std::string pem = readFile(key.publicPem);
    for (std::size_t at = 0; at < pem.size();) {
        std::size_t end = pem.find('\n', at);
        std::string line = pem.substr(at, end - at);
        if (!line.starts_with("-----")) key.base64 += line;
        at = end == std::string::npos ? pem.size() : end + 1;
    }
    return key;
}

}  // namespace vortel::test
