/*
 * Each kept answer is a pair of files sharing one stem, the SHA-256 of the query address in hex:
 * ".meta" holds three lines (address, ETag, Last-Modified) and ".xml" holds the body. keepAnswer
 * writes the pair, findKeptAnswer reads it back, and conditionalHeaders turns its validators into
 * request headers. Nothing is held in memory between calls. Both sides require the folder to be
 * writable only by the user before they read or write an answer.
 */
#include "discovery/answer_cache.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "discovery/digest.h"
#include "platform/atomic_file.h"
#include "platform/private_folder.h"

namespace vortel::discovery {
namespace {

constexpr const char* kFolderName = "/vortel-answers";

// A line break in a validator would end the header early and start another.
bool isOneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

// One file name per address, whatever characters the address holds.
std::string fileStem(const std::string& address) {
    PackageDigest digest;
    if (!computeDigest(DigestAlgorithm::sha256, address.data(), address.size(), digest)) return {};
    // With no state folder this still gives "/" and the digest, not an empty text, so callers must
    // test answerCacheFolder() as well as the stem.
    return answerCacheFolder() + "/" + digest.hex();
}

std::optional<std::string> readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string answerCacheFolder() {
    const std::string state = platform::userStateFolder();
    return state.empty() ? std::string() : state + kFolderName;
}

std::optional<KeptAnswer> findKeptAnswer(const std::string& address) {
    const std::string stem = fileStem(address);
    if (answerCacheFolder().empty() || stem.empty()) return std::nullopt;
    // Another user's folder, or a link, could hand us an answer of theirs.
    if (!platform::isWritableOnlyByUser(answerCacheFolder())) return std::nullopt;
    std::optional<std::string> meta = readWhole(stem + ".meta");
    std::optional<std::string> body = readWhole(stem + ".xml");
    if (!meta || !body) return std::nullopt;
    std::istringstream lines(*meta);
    KeptAnswer kept;
    std::string keptAddress;
    std::getline(lines, keptAddress);
    std::getline(lines, kept.etag);
    std::getline(lines, kept.lastModified);
    // The stored address must match, so a meta file of other content counts as nothing kept. Lines
    // missing from a short file stay empty; one validator is enough.
    if (keptAddress != address || (kept.etag.empty() && kept.lastModified.empty())) return std::nullopt;
    kept.body = std::move(*body);
    return kept;
}

bool keepAnswer(const std::string& address, const KeptAnswer& answer) {
    const std::string folder = answerCacheFolder();
    const std::string stem = fileStem(address);
    if (folder.empty() || stem.empty() || !isOneLine(address)) return false;
    // True here means that no validator remains to be sent, whether or not there were files to
    // remove.
    if (answer.etag.empty() && answer.lastModified.empty()) {
        std::remove((stem + ".meta").c_str());
        std::remove((stem + ".xml").c_str());
        return true;
    }
    // Refused before any file is touched, so an earlier answer of this address stays as it was.
    if (!isOneLine(answer.etag) || !isOneLine(answer.lastModified)) return false;
    if (!platform::makePrivateFolder(folder, true) || !platform::isWritableOnlyByUser(folder)) return false;
    // The body first: a meta file never names validators of a body that is not there.
    std::remove((stem + ".meta").c_str());
    // With the old meta gone, a failure at either write leaves no meta file, and findKeptAnswer,
    // which needs both files, reports nothing kept instead of pairing old validators with a new
    // body.
    return platform::writeFileAtomically(stem + ".xml", answer.body, 0600) &&
           platform::writeFileAtomically(stem + ".meta",
                                         address + "\n" + answer.etag + "\n" + answer.lastModified + "\n", 0600);
}

// Sends whichever validators exist; with neither the list is empty and the request is an ordinary
// one.
std::vector<std::string> conditionalHeaders(const KeptAnswer& kept) {
    std::vector<std::string> headers;
    if (!kept.etag.empty()) headers.push_back("If-None-Match: " + kept.etag);
    if (!kept.lastModified.empty()) headers.push_back("If-Modified-Since: " + kept.lastModified);
    return headers;
}

}  // namespace vortel::discovery
