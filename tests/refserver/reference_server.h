// A reference update server on 127.0.0.1 that answers as the update server does, serving a
// catalog folder, and misbehaves on request.
//
// Catalog folder:
//   vortel.xml            answer to "kestra/vortel.aspx"; "vortel_<map>_<program>.xml" is
//                         preferred when it exists for the indices asked. "@BASE@" in it is
//                         replaced by the server's base address ("http://127.0.0.1:PORT/").
//   versions.txt          lines "<40 hex digits> <version text>", the answers of
//                         "kestra/CharckVersion.aspx?sha1hash=..."; an unknown digest gets a
//                         "device" root without a version.
//   device_<40 hex>.xml   when present, the answer for that digest, served byte for byte.
//   anything else         served as a file at its path (package volumes, "Fake/Kestra.exe"),
//                         honouring "Range: bytes=N-" requests.
//   "/probe"              always answers 200 (a reachability probe that tests can point at).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vortel::test {

struct Fault {
    enum class Kind {
        notFound,      // 404 with a short body
        corrupt,       // the body with its middle byte changed
        redirectPage,  // 302 with an HTML page whose link names target
        dropAfter,     // the connection closes after `bytes` bytes of the body
        slow,          // the body trickles: 4 KiB every `delayMs` milliseconds
        noRanges,      // a Range request gets the whole file with 200
        serverError,   // 500 with a short body
        longLength,    // a Content-Length `bytes` above the file's size; the file, then a close
        shortLength,   // a Content-Length `bytes` below the file's size, and only that much
        endless,       // 200 and a body without length that never ends
        changed,       // the body with every byte from offset `bytes` on changed (a new file)
        stallAfter,    // after `bytes` bytes of the body nothing comes for `delayMs`, then the rest
        busy,          // 503 with a Retry-After of `retryAfterSeconds`
    };
    Kind kind = Kind::notFound;
    int times = 1;  // requests it applies to; -1 for every request
    std::uint64_t bytes = 0;
    std::string target;
    int delayMs = 50;
    int retryAfterSeconds = 0;
};

struct RequestRecord {
    std::string path;
    std::multimap<std::string, std::string> params;
    std::string userAgent;
    std::string range;
    int status = 0;
};

class ReferenceServer {
public:
    explicit ReferenceServer(std::string catalogFolder);
    ReferenceServer(const ReferenceServer&) = delete;
    ReferenceServer& operator=(const ReferenceServer&) = delete;
    ~ReferenceServer();

    // Listens on 127.0.0.1 (port 0 picks a free one). False when it cannot bind.
    bool start(int port = 0);
    void stop();
    int port() const { return port_; }
    std::string baseUrl() const;  // with a trailing "/"

    // Adds a fault for one URL path ("/packages/map.part1.rar", "/kestra/vortel.aspx").
    void addFault(const std::string& path, Fault fault);
    void clearFaults();

    std::vector<RequestRecord> requests() const;
    std::size_t countRequests(const std::string& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string catalog_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace vortel::test
