// The answers of update queries kept for conditional requests: per query address (which names
// the server and both indices), the body last received and its validators (ETag,
// Last-Modified). A 304 then means the kept body is the answer; it is read and vetted again
// like a fresh one, so a kept signed list that has since expired is still refused.
//
// In the user's state folder ("vortel-answers", 0700, files 0600), never in the work folder:
// the work folder holds what goes onto a device. Any thread; a write replaces a file whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vortel::discovery {

struct KeptAnswer {
    std::string etag;
    std::string lastModified;
    std::string body;
};

// The folder the answers are kept in; empty when the user has no state folder.
std::string answerCacheFolder();

// The kept answer of address; nullopt when none is kept (or its files do not read).
std::optional<KeptAnswer> findKeptAnswer(const std::string& address);

// Keeps body as the answer of address when it carries a validator; one without any drops
// what was kept (a later conditional request would name an old body). False when nothing
// could be written.
bool keepAnswer(const std::string& address, const KeptAnswer& answer);

// The request headers that ask whether kept is still the answer.
std::vector<std::string> conditionalHeaders(const KeptAnswer& kept);

}  // namespace vortel::discovery
