/*
 * Builds an update.xml as one string and writes it in a single call. Each volume is read from disk
 * to get its size and SHA-1, so the volumes must be complete before the call, and changing one
 * afterwards makes the file disagree with it.
 */
#include "control_file.h"

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>

#include "test_support.h"

namespace vortel::test {
namespace {

std::string sha1Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < size; ++i) {
        // Two digits for each byte, with the leading zero kept: 10 becomes "0a". SHA-1's 20 bytes
        // give 40 characters.
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

}  // namespace

void writeLocalControlFile(const std::string& folder, const std::vector<LocalPackageFiles>& packages,
                           const std::string& model) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<updateinfos>\n";
    for (const LocalPackageFiles& package : packages) {
        xml += "  <updateinfo><type>" + std::to_string(package.type) + "</type><version>9.0</version>";
        if (!package.path.empty()) xml += "<path>" + package.path + "</path>";
        xml += "<supporteddevices><device>" + model + "</device></supporteddevices><sources>";
        for (const std::string& volume : package.volumes) {
            const std::string bytes = readFile(volume);
            xml += "<source><uri>file://" + std::filesystem::path(volume).filename().string() + "</uri><size>" +
                   std::to_string(bytes.size()) + "</size><hash><type>sha1</type><value>" + sha1Hex(bytes) +
                   "</value></hash></source>";
        }
        xml += "</sources></updateinfo>\n";
    }
    writeFile(folder + "/update.xml", xml + "</updateinfos>\n");
}

}  // namespace vortel::test
