/*
 * Serves a catalog folder over HTTP on the local machine and misbehaves on request, so that a
 * client can be tested against broken servers. A single handler sees each GET request: it first
 * takes a planned fault for the path, then answers with an error page, a generated document or a
 * file streamed in pieces. Faults that concern the body act inside the streaming callback, after
 * the handler has returned. The fault queues and the request log are shared between the library's
 * threads and the test, under one mutex. The port is bound before the serving thread starts, so
 * the base address is valid once start has succeeded.
 */
#include "reference_server.h"

#include <httplib.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace vortel::test {
namespace {

namespace fs = std::filesystem;

// Files normally go out in pieces of 16 times this, 65'536 bytes. The slow fault sends single
// units of 4096.
constexpr std::size_t kChunk = 4096;

// A file that cannot be opened gives an empty string, not an error.
std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The search goes on behind the inserted text, so a replacement that contains the searched text
// does not loop. from must not be empty, since an empty text is found at every position.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// A request path mapped into the catalog, or empty when it would leave it.
fs::path catalogFile(const fs::path& catalog, const std::string& urlPath) {
    // The path is resolved by its text alone: "/a/../b" becomes "b", while "/a/../../b" becomes
    // "../b". After this step a ".." that is left can only stand at the front, so looking at the
    // first part is enough.
    fs::path relative = fs::path(urlPath).relative_path().lexically_normal();
    if (relative.empty() || *relative.begin() == "..") return {};
    return catalog / relative;
}

}  // namespace

// The library runs handlers on its own threads while the test adds faults and reads the log, so
// faults and log are touched only with mutex held.
struct ReferenceServer::Impl {
    httplib::Server server;
    mutable std::mutex mutex;
    // Faults wait per path in the order they were added, and the next one acts only when the one
    // before is used up.
    std::map<std::string, std::deque<Fault>> faults;
    std::vector<RequestRecord> log;

    // Uses up one turn of the first fault waiting for the path. A fault with times 2 acts on two
    // requests and is dropped at the third, which then gets the next fault in the queue. A
    // negative count is not lowered, so such a fault stays until clearFaults and holds back those
    // behind it.
    std::optional<Fault> takeFault(const std::string& path) {
        std::lock_guard lock(mutex);
        auto it = faults.find(path);
        if (it == faults.end()) return std::nullopt;
        while (!it->second.empty()) {
            Fault& f = it->second.front();
            if (f.times == 0) {
                it->second.pop_front();
                continue;
            }
            if (f.times > 0) --f.times;
            // Handed out as a copy, made while the lock is still held. The caller can go on using
            // it after the queue has changed.
            return f;
        }
        return std::nullopt;
    }

    // The entry is put together before the lock is taken, so requests block each other only for
    // the append. The range is the header as the client sent it, empty when there was none.
    void record(const httplib::Request& req, int status) {
        RequestRecord r;
        r.path = req.path;
        for (const auto& [k, v] : req.params) r.params.emplace(k, v);
        r.userAgent = req.get_header_value("User-Agent");
        r.range = req.get_header_value("Range");
        r.status = status;
        std::lock_guard lock(mutex);
        log.push_back(std::move(r));
    }
};

ReferenceServer::ReferenceServer(std::string catalogFolder)
    : impl_(std::make_unique<Impl>()), catalog_(std::move(catalogFolder)) {}

// Destroying a thread that was not joined would end the whole process, so the server is stopped
// here even if the test did not do it.
ReferenceServer::~ReferenceServer() { stop(); }

std::string ReferenceServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void ReferenceServer::addFault(const std::string& path, Fault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults[path].push_back(std::move(fault));
}

void ReferenceServer::clearFaults() {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
}

// Returns a copy, so the caller can walk through it while further requests are being logged.
std::vector<RequestRecord> ReferenceServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

// Compares the path without its query, so requests that differ only in their parameters count
// together.
std::size_t ReferenceServer::countRequests(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    std::size_t n = 0;
    for (const RequestRecord& r : impl_->log) n += r.path == path ? 1 : 0;
    return n;
}

bool ReferenceServer::start(int port) {
    Impl& impl = *impl_;
    // The handler keeps its own copy of this, because it runs long after start has returned.
    const fs::path catalog = catalog_;

    impl.server.Get(R"(/.*)", [this, &impl, catalog](const httplib::Request& req, httplib::Response& res) {
        // Taken before the path is looked at, so each request for the path uses up a turn, even
        // when the fault's kind has no effect on that sort of answer.
        std::optional<Fault> fault = impl.takeFault(req.path);
        // Logs the request when its answer is decided. A file body is sent only after the handler
        // returns, so a transfer that breaks off later is in the log with the status decided here.
        auto finish = [&](int status) {
            res.status = status;
            impl.record(req, status);
        };
        if (fault && fault->kind == Fault::Kind::notFound) {
            res.set_content("<html><body>404 Not Found</body></html>", "text/html");
            return finish(404);
        }
        if (fault && fault->kind == Fault::Kind::redirectPage) {
            res.set_header("Location", fault->target);
            res.set_content("<html><head><title>Object moved</title></head><body>\r\n<h2>Object moved to <a href=\"" +
                                fault->target + "\">here</a>.</h2>\r\n</body></html>\r\n",
                            "text/html");
            return finish(302);
        }
        if (fault && fault->kind == Fault::Kind::serverError) {
            res.set_content("<html><body>500 Internal Server Error</body></html>", "text/html");
            return finish(500);
        }
        if (fault && fault->kind == Fault::Kind::busy) {
            res.set_header("Retry-After", std::to_string(fault->retryAfterSeconds));
            res.set_content("<html><body>503 Service Unavailable</body></html>", "text/html");
            return finish(503);
        }
        // The callback never reports an end, so data flows until the client hangs up or the server
        // is stopped. There is no length in the header that could warn the client.
        if (fault && fault->kind == Fault::Kind::endless) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [](std::size_t, httplib::DataSink& sink) {
                                                 std::string chunk(kChunk * 16, 'x');
                                                 return sink.write(chunk.data(), chunk.size());
                                             });
            return finish(200);
        }
        if (req.path == "/probe") {
            res.set_content("ok", "text/plain");
            return finish(200);
        }
        if (req.path == "/kestra/vortel.aspx") {
            // mapindex=3 and apindex=7 look for vortel_3_7.xml first. Without that file the pair
            // gets the general vortel.xml.
            fs::path specific = catalog / ("vortel_" + req.get_param_value("mapindex") + "_" +
                                           req.get_param_value("apindex") + ".xml");
            fs::path document = fs::exists(specific) ? specific : catalog / "vortel.xml";
            if (!fs::exists(document)) return finish(404);
            std::string body = readWhole(document);
            // The catalog cannot know the port, which may be picked at start, so its documents
            // carry this mark in place of the address.
            replaceAll(body, "@BASE@", baseUrl());
            // For a document the corrupt fault means the first half only. The HTTP length fits the
            // half, so the damage shows only when the XML is read.
            if (fault && fault->kind == Fault::Kind::corrupt) body = body.substr(0, body.size() / 2);
            res.set_content(body, "text/xml; charset=utf-8");
            return finish(200);
        }
        if (req.path == "/kestra/CharckVersion.aspx") {
            // This value comes from the request and becomes part of a file name, which is why the
            // name goes through catalogFile below.
            std::string wanted = req.get_param_value("sha1hash");
            // A prepared answer (a signed one) goes out byte for byte.
            if (fs::path prepared = catalogFile(catalog, "device_" + wanted + ".xml");
                !prepared.empty() && fs::exists(prepared)) {
                res.set_content(readWhole(prepared), "text/xml; charset=utf-8");
                return finish(200);
            }
            // Each line has a digest, a blank and a version. A missing file ends the loop at once
            // and leaves the answer without a version, just as an unlisted digest does.
            std::ifstream versions(catalog / "versions.txt");
            std::string digest, version, answer = "<?xml version=\"1.0\" encoding=\"utf-8\"?><device/>";
            while (versions >> digest && std::getline(versions, version)) {
                // The rest of the line still begins with the blank after the digest. Blanks inside
                // the version are kept.
                version.erase(0, version.find_first_not_of(' '));
                // The loop does not stop at a match, so the last line for a digest wins.
                if (digest == wanted) {
                    answer = "<?xml version=\"1.0\" encoding=\"utf-8\"?><device version=\"" + version + "\"/>";
                }
            }
            res.set_content(answer, "text/xml; charset=utf-8");
            return finish(200);
        }

        fs::path file = catalogFile(catalog, req.path);
        std::error_code ec;
        // The error code overload turns a failed lookup into a plain 404 instead of an exception,
        // and folders are refused along with missing files.
        if (file.empty() || !fs::is_regular_file(file, ec)) return finish(404);
        const std::uint64_t size = fs::file_size(file, ec);
        if (size == 0) {
            // A content provider of length 0 goes out with neither a length nor a close, and
            // the client waits for a body that never comes.
            res.set_content("", "application/octet-stream");
            return finish(200);
        }
        // Shared, because the library calls the streaming callback after this handler has
        // returned, when a local stream would be gone.
        auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
        const Fault active = fault.value_or(Fault{});
        // Kept beside active, because a default Fault also has some kind and must not be taken for
        // a planned one.
        const bool faulty = fault.has_value();
        // Sends one piece starting at offset, which counts from the start of the file even for a
        // range request. Returning false makes the library break off the connection.
        auto provide = [stream, active, faulty, size](std::size_t offset, httplib::DataSink& sink) {
            // With bytes 100'000 and a larger file, the pieces are 65'536 and then 34'464 bytes,
            // and the call at offset 100'000 breaks off. The client was promised more and sees a
            // cut transfer.
            if (faulty && active.kind == Fault::Kind::dropAfter && offset >= active.bytes) return false;
            // Matches on equality, which works because the pieces before this point are shortened
            // to end exactly at it. The pause comes once and the rest follows. A range that begins
            // beyond the point is not held up.
            if (faulty && active.kind == Fault::Kind::stallAfter && offset == active.bytes) {
                std::this_thread::sleep_for(std::chrono::milliseconds(active.delayMs));
            }
            if (faulty && active.kind == Fault::Kind::slow) {
                std::this_thread::sleep_for(std::chrono::milliseconds(active.delayMs));
            }
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk * 16, size - offset));
            if (faulty && active.kind == Fault::Kind::slow) want = std::min(want, kChunk);
            if (faulty && (active.kind == Fault::Kind::dropAfter ||
                           (active.kind == Fault::Kind::stallAfter && offset < active.bytes))) {
                // Cuts the piece at the fault's position. For a stall this applies only before the
                // position, since afterwards the difference would wrap around.
                want = static_cast<std::size_t>(std::min<std::uint64_t>(want, active.bytes - offset));
            }
            std::string chunk(want, '\0');
            // Sought for each piece, because a range may begin anywhere in the file.
            stream->seekg(static_cast<std::streamoff>(offset));
            stream->read(chunk.data(), static_cast<std::streamsize>(want));
            if (faulty && active.kind == Fault::Kind::changed) {
                for (std::size_t i = 0; i < chunk.size(); ++i) {
                    // The mask is not zero, so each byte from the position on really differs while
                    // the length stays right. The position counts from the start of the file, so a
                    // resumed download meets the same altered bytes as a full one.
                    if (offset + i >= active.bytes) chunk[i] = static_cast<char>(chunk[i] ^ 0xa5);
                }
            }
            std::uint64_t middle = size / 2;
            // One byte is flipped, and only in the piece that contains it: in a file of 10 bytes
            // it is the one at offset 5. A range that leaves out the middle arrives intact.
            if (faulty && active.kind == Fault::Kind::corrupt && middle >= offset && middle < offset + want) {
                chunk[middle - offset] = static_cast<char>(chunk[middle - offset] ^ 0x5a);
            }
            return sink.write(chunk.data(), chunk.size());
        };
        if (faulty && (active.kind == Fault::Kind::longLength || active.kind == Fault::Kind::shortLength)) {
            // For a file of 1000 bytes and a fault of 100, the header says 1100 or 900. The inner
            // minimum keeps the subtraction from wrapping when the fault is larger than the file.
            const std::uint64_t declared =
                active.kind == Fault::Kind::longLength ? size + active.bytes : size - std::min(size, active.bytes);
            res.set_content_provider(static_cast<std::size_t>(declared), "application/octet-stream",
                                     [stream, size, declared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset >= size) return false;  // the rest never comes: a close
                                         // Stops at the smaller of the two sizes, so a short
                                         // length is never exceeded and a long one never reads
                                         // past the end of the file.
                                         std::size_t want = static_cast<std::size_t>(
                                             std::min<std::uint64_t>(kChunk * 16, std::min(size, declared) - offset));
                                         std::string chunk(want, '\0');
                                         stream->seekg(static_cast<std::streamoff>(offset));
                                         stream->read(chunk.data(), static_cast<std::streamsize>(want));
                                         return sink.write(chunk.data(), chunk.size());
                                     });
            return finish(200);
        }
        if (faulty && active.kind == Fault::Kind::noRanges) {
            // Without a length the library cannot apply ranges: the whole file goes out.
            res.set_chunked_content_provider("application/octet-stream",
                                             [provide, size](std::size_t offset, httplib::DataSink& sink) {
                                                 // A body without a length ends only when it is
                                                 // marked as done. Returning false here would look
                                                 // like a broken transfer.
                                                 if (offset >= size) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 return provide(offset, sink);
                                             });
        } else {
            res.set_content_provider(static_cast<std::size_t>(size), "application/octet-stream",
                                     [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         return provide(offset, sink);
                                     });
        }
        // A range request is logged as 206, except under noRanges, where the whole file goes out
        // as 200.
        finish(req.ranges.empty() || (faulty && active.kind == Fault::Kind::noRanges) ? 200 : 206);
        // The log already has the 206, so this resets only the response.
        if (res.status == 206) res.status = -1;  // the library sets 206 and the range headers
    });

    if (port == 0) {
        // The system picks a free port, and baseUrl reports the one it picked.
        port_ = impl.server.bind_to_any_port("127.0.0.1");
    } else {
        port_ = impl.server.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    // Both ways of binding leave a value that is not positive on failure. No thread has been
    // started by then, so there is nothing to undo.
    if (port_ <= 0) return false;
    thread_ = std::thread([&impl] { impl.server.listen_after_bind(); });
    while (!impl.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait above makes sure that the server is running before the caller sends its first
    // request.
    return true;
}

// May be called more than once, and also before start or after a failed one: without a running
// thread it does nothing. The server has to be told to stop before the join, because the thread
// returns only when listening ends.
void ReferenceServer::stop() {
    if (thread_.joinable()) {
        impl_->server.stop();
        thread_.join();
    }
}

}  // namespace vortel::test
