// The URL reader: HTTP, HTTPS and "file://" addresses opened through libcurl.
//
// Answers whose status begins with 1, 2 or 3 are content (a redirection's body included:
// redirections are never followed); any other status means there is no answer stream.
// HTTPS certificates are checked, against the caBundle option, else the file that
// CURL_CA_BUNDLE or SSL_CERT_FILE names (as the curl tool reads them), else the system's store.
// The desktop's proxy (environment, GNOME, KDE, PAC, through libproxy) is used unless the
// options say otherwise. A connect time-out, a low-speed limit and a total time limit end a
// stalled or trickling transfer instead of hanging; a stop request ends any transfer within
// about a second, and a body cap ends one that grows past what the caller can take. Any
// thread; each call is independent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortel::discovery {

// The fixed "User-Agent" text sent with package and placeholder downloads only.
inline constexpr std::string_view kDownloadUserAgent =
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.9.0.10) Gecko/2009042316 Firefox/3.0.10";

enum class FetchResult {
    ok = 0,          // the whole body arrived (or the sink stopped it on purpose, see sink)
    badAddress = 1,  // the address cannot be used: malformed, or no protocol handles it
    noAnswer = 2,    // no connection, or a status outside 1xx..3xx: no answer stream
    broken = 3,      // the body broke off (connection dropped, stalled, short)
    stopped = 4,     // the sink returned false
    interrupted = 5, // the options' stop request asked to stop
    tooLong = 6,     // the body went past the options' maxBody
};

// The most a query's answer (update list, version) may hold; a larger one is no answer.
inline constexpr std::uint64_t kMaxAnswerBytes = 4 * 1024 * 1024;

struct FetchOptions {
    bool sendUserAgent = false;   // package and placeholder downloads
    bool webOnly = false;         // http and https only: a "file://" address is a bad address
    std::uint64_t resumeFrom = 0; // > 0: ask an HTTP server for the bytes from this offset on
    long connectTimeoutSeconds = 30;
    long lowSpeedSeconds = 60;    // below 1 byte/s for this long ends the transfer as broken
    long totalTimeoutSeconds = 0; // > 0: the whole transfer, body included, ends after this
    std::uint64_t maxBody = 0;    // > 0: a body longer than this is cut there (tooLong)
    std::string caBundle;         // a PEM file of the certificate authorities to trust; empty: see above
    bool desktopProxy = true;     // ask libproxy for the proxy of each address
    std::vector<std::string> headers;  // extra request headers ("If-None-Match: \"x\"")
    // Asked about once a second and whenever data arrives; true ends the transfer (interrupted).
    std::function<bool()> stopRequested;
};

// Why a transfer gave no answer or broke off, for the user.
enum class FetchFailure {
    none,             // it did not fail, or failed in the sink (stopped, tooLong, interrupted)
    nameNotResolved,  // the server's name was not found
    refused,          // no connection could be made
    timedOut,         // the connection or the body stalled
    httpStatus,       // a status of 400 or more (FetchAnswer::status)
    dropped,          // the connection broke off
    shortBody,        // the body ended before its Content-Length
    timeLimit,        // the whole transfer took longer than totalTimeoutSeconds
    certificate,      // the server's certificate is not trusted (FetchAnswer::detail says why)
    caBundle,         // the certificate authorities' file cannot be read
    proxyDown,        // the proxy (FetchAnswer::proxy) does not answer
    proxyNotFound,    // the proxy's name was not found
    proxyRefused,     // the proxy refused to pass the request on
    other,
};

struct FetchAnswer {
    long status = 0;                // HTTP status; 0 for file:// addresses
    bool resumed = false;           // the server honoured resumeFrom (206); else the body is whole
    std::int64_t contentLength = -1;  // of this answer's body, -1 when unknown
    FetchFailure failure = FetchFailure::none;
    std::optional<std::chrono::seconds> retryAfter;  // a 503's or 429's "Retry-After"
    std::string location;      // a redirection's "Location"
    std::string etag;          // the answer's validators, for a conditional request later
    std::string lastModified;
    std::string detail;        // what the TLS library said of a certificate ("self-signed certificate")
    std::string proxy;         // host:port of the proxy used; empty: none (never its password)
    long timeLimitSeconds = 0; // the options' totalTimeoutSeconds, for the words of timeLimit
};

// The failure of answer as a short translated text ("the connection was refused").
std::string describeFetchFailure(const FetchAnswer& answer);

// Receives the body in pieces as it arrives; returns false to stop the transfer.
using BodySink = std::function<bool(const char* data, std::size_t size)>;

// Opens url and streams its body to sink. answer, when given, is filled once the headers are in.
FetchResult fetchUrl(const std::string& url, const FetchOptions& options, const BodySink& sink,
                     FetchAnswer* answer = nullptr);

// The whole body of a short answer (a query's XML) into body; with options.maxBody 0 the body
// is capped at kMaxAnswerBytes. answer, when given, says what the server answered, as fetchUrl's.
FetchResult fetchText(const std::string& url, std::string& body, const FetchOptions& options = {},
                      FetchAnswer* answer = nullptr);

}  // namespace vortel::discovery
