#include "discovery/url_reader.h"

#include <curl/curl.h>
#include <fmt/printf.h>
#include <proxy.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/translate.h"

namespace vortel::discovery {
namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// curl's global setup must be finished before a handle is made; call_once makes threads that
// arrive together wait for it.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Transfer state shared with the write callback.
struct Transfer {
    CURL* handle = nullptr;
    const BodySink* sink = nullptr;
    FetchAnswer* answer = nullptr;
    bool headersSeen = false;
    bool refused = false;    // status outside 1xx..3xx: no answer stream
    bool sinkStopped = false;
    bool tooLong = false;
    bool interrupted = false;
    // Largest number of body bytes accepted; 0 means no limit.
    std::uint64_t maxBody = 0;
    const std::function<bool()>* stopRequested = nullptr;
    // Counts just the bytes the sink accepted; a block that was turned down is not included.
    std::uint64_t received = 0;
};

// Status 0 is what curl reports when there is no HTTP response, as for a file address. A 302
// passes as content, a 404 does not.
bool isContentStatus(long status) { return status == 0 || (status >= 100 && status < 400); }

// Runs at the first body block and again after the transfer; headersSeen makes the second call do
// nothing. The length stays -1 when the server gave none.
void noteHeaders(Transfer& t) {
    if (t.headersSeen) return;
    t.headersSeen = true;
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t.answer->status = status;
    t.answer->resumed = status == 206;
    t.answer->contentLength = length;
    t.refused = !isContentStatus(status);
}

// Returning CURL_WRITEFUNC_ERROR makes curl abort with a general write error, so each refusal
// except a bad status, already noted in refused, sets its own flag first.
size_t writeBody(char* data, size_t size, size_t count, void* context) {
    Transfer& t = *static_cast<Transfer*>(context);
    const size_t bytes = size * count;
    noteHeaders(t);
    if (t.refused) return CURL_WRITEFUNC_ERROR;
    // With maxBody 100 and 90 received, a block of 10 passes and one of 11 is refused whole. The
    // min keeps the unsigned subtraction from wrapping.
    if (t.maxBody > 0 && bytes > t.maxBody - std::min(t.maxBody, t.received)) {
        t.tooLong = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (!(*t.sink)(data, bytes)) {
        t.sinkStopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t.received += bytes;
    return bytes;
}

// A nonzero return makes curl abort the transfer; the flag lets fetchUrl report it as interrupted
// instead of as a curl error.
int checkStop(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    Transfer& t = *static_cast<Transfer*>(context);
    if (t.stopRequested == nullptr || !*t.stopRequested || !(*t.stopRequested)()) return 0;
    t.interrupted = true;
    return 1;
}

FetchFailure failureOf(CURLcode code, bool viaProxy) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return FetchFailure::nameNotResolved;
        case CURLE_COULDNT_RESOLVE_PROXY:
            return FetchFailure::proxyNotFound;
        case CURLE_COULDNT_CONNECT:
            return viaProxy ? FetchFailure::proxyDown : FetchFailure::refused;
        case CURLE_PROXY:
            return FetchFailure::proxyRefused;
        case CURLE_PEER_FAILED_VERIFICATION:
            return FetchFailure::certificate;
        case CURLE_SSL_CACERT_BADFILE:
            return FetchFailure::caBundle;
        case CURLE_OPERATION_TIMEDOUT:
            return FetchFailure::timedOut;
        case CURLE_PARTIAL_FILE:
            return FetchFailure::shortBody;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
            return FetchFailure::dropped;
        default:
            return FetchFailure::other;
    }
}

bool isFileAddress(const std::string& url) { return url.rfind("file://", 0) == 0; }

// The certificate authorities' file: the option, else what the curl tool would read.
std::string caBundleFor(const FetchOptions& options) {
    if (!options.caBundle.empty()) return options.caBundle;
    for (const char* variable : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

struct ProxyFactoryDeleter {
    void operator()(pxProxyFactory* factory) const { px_proxy_factory_free(factory); }
};

// The desktop's proxy for url as libproxy finds it ("http://host:3128"); "" for a direct
// connection; nullopt when libproxy cannot tell, and curl's own reading of the environment
// stays in force.
std::optional<std::string> desktopProxyFor(const std::string& url) {
    std::unique_ptr<pxProxyFactory, ProxyFactoryDeleter> factory(px_proxy_factory_new());
    if (!factory) return std::nullopt;
    char** proxies = px_proxy_factory_get_proxies(factory.get(), url.c_str());
    if (proxies == nullptr) return std::nullopt;
    std::optional<std::string> chosen;
    if (proxies[0] != nullptr) {
        const std::string first = proxies[0];
        chosen = first.rfind("direct://", 0) == 0 ? std::string() : first;
    }
    px_proxy_factory_free_proxies(proxies);
    return chosen;
}

// host:port of a proxy address, without its scheme and any user name and password.
std::string proxyHostOf(const std::string& proxy) {
    std::string rest = proxy;
    if (std::size_t scheme = rest.find("://"); scheme != std::string::npos) rest.erase(0, scheme + 3);
    if (std::size_t at = rest.rfind('@'); at != std::string::npos) rest.erase(0, at + 1);
    if (std::size_t slash = rest.find('/'); slash != std::string::npos) rest.erase(slash);
    return rest;
}

std::string headerValue(CURL* handle, const char* name) {
    struct curl_header* header = nullptr;
    if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || header == nullptr) {
        return {};
    }
    return header->value;
}

// What curl's message says of a certificate, without its own prefix.
std::string certificateDetail(const char* message) {
    std::string text = message;
    constexpr std::string_view kPrefix = "SSL certificate problem: ";
    if (std::size_t at = text.find(kPrefix); at != std::string::npos) text.erase(0, at + kPrefix.size());
    return text;
}

// The headers a caller may act on: the validators, a redirection's target, a wait asked for.
void noteAnswerHeaders(CURL* handle, FetchAnswer& answer) {
    answer.etag = headerValue(handle, "ETag");
    answer.lastModified = headerValue(handle, "Last-Modified");
    if (answer.status >= 300 && answer.status < 400) {
        const char* location = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
            answer.location = location;
        }
    }
    curl_off_t wait = 0;
    if ((answer.status == 503 || answer.status == 429) &&
        curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &wait) == CURLE_OK && wait > 0) {
        answer.retryAfter = std::chrono::seconds(wait);
    }
}

}  // namespace

FetchResult fetchUrl(const std::string& url, const FetchOptions& options, const BodySink& sink,
                     FetchAnswer* answer) {
    initialiseOnce();
    FetchAnswer localAnswer;
    if (answer == nullptr) answer = &localAnswer;
    *answer = FetchAnswer{};

    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) return FetchResult::badAddress;
    Transfer transfer;
    transfer.handle = handle.get();
    transfer.sink = &sink;
    transfer.answer = answer;
    transfer.maxBody = options.maxBody;
    transfer.stopRequested = &options.stopRequested;

    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, options.webOnly ? "http,https" : "http,https,file");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds);
    if (options.totalTimeoutSeconds > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT, options.totalTimeoutSeconds);
    answer->timeLimitSeconds = options.totalTimeoutSeconds;
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string caBundle = caBundleFor(options);
    if (!caBundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caBundle.c_str());
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    std::optional<std::string> proxy;
    if (options.desktopProxy && !isFileAddress(url)) proxy = desktopProxyFor(url);
    if (proxy) curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str());
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const std::string& header : options.headers) {
        curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
        if (grown == nullptr) break;
        headers.release();
        headers.reset(grown);
    }
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (options.stopRequested) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &checkStop);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    }
    if (options.sendUserAgent) curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kDownloadUserAgent).c_str());
    // A plain Range header: a server that ignores it answers 200 with the whole body, which the
    // caller sees as not resumed (curl's own resume would fail the transfer instead).
    std::string range = std::to_string(options.resumeFrom) + "-";
    if (options.resumeFrom > 0 && !isFileAddress(url)) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());

    CURLcode code = curl_easy_perform(h);
    noteHeaders(transfer);
    noteAnswerHeaders(h, *answer);
    if (proxy && !proxy->empty()) answer->proxy = proxyHostOf(*proxy);
    if (transfer.interrupted) return FetchResult::interrupted;
    if (transfer.tooLong) return FetchResult::tooLong;
    if (transfer.sinkStopped) return FetchResult::stopped;
    if (transfer.refused) {
        answer->failure = FetchFailure::httpStatus;
        return FetchResult::noAnswer;
    }
    if (code != CURLE_OK) {
        answer->failure = failureOf(code, !answer->proxy.empty());
        if (answer->failure == FetchFailure::timedOut && options.totalTimeoutSeconds > 0 &&
            answer->status != 0) {
            answer->failure = FetchFailure::timeLimit;
        }
        if (answer->failure == FetchFailure::certificate) answer->detail = certificateDetail(errorText);
        if (answer->failure == FetchFailure::caBundle) answer->detail = caBundle;
    }
    switch (code) {
        case CURLE_OK:
            return FetchResult::ok;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return FetchResult::badAddress;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_WRITE_ERROR:
            // Headers arrived and the body started: the transfer broke off.
            if (answer->status != 0 || transfer.received > 0) return FetchResult::broken;
            return isFileAddress(url) && transfer.received > 0 ? FetchResult::broken : FetchResult::noAnswer;
        default:
            return FetchResult::noAnswer;
    }
}

std::string describeFetchFailure(const FetchAnswer& answer) {
    switch (answer.failure) {
        case FetchFailure::none:
            return {};
        case FetchFailure::nameNotResolved:
            return translate("the server's name was not found");
        case FetchFailure::refused:
            return translate("no connection to the server could be made");
        case FetchFailure::timedOut:
            return translate("the server did not answer in time");
        case FetchFailure::httpStatus:
            if (answer.retryAfter) {
                return fmt::sprintf(translate("the server asked to wait %d s"),
                                    static_cast<int>(answer.retryAfter->count()));
            }
            return fmt::sprintf(translate("the server answered with HTTP status %d"),
                                static_cast<int>(answer.status));
        case FetchFailure::dropped:
            return translate("the connection broke off");
        case FetchFailure::shortBody:
            return translate("the server sent less than it announced");
        case FetchFailure::timeLimit:
            return fmt::sprintf(translate("the answer did not arrive whole within %d s"),
                                static_cast<int>(answer.timeLimitSeconds));
        case FetchFailure::certificate:
            return fmt::sprintf(translate("the server's certificate is not trusted (%s)"), answer.detail);
        case FetchFailure::caBundle:
            return fmt::sprintf(translate("the certificate authorities' file %s cannot be read"), answer.detail);
        case FetchFailure::proxyDown:
            return fmt::sprintf(translate("the proxy %s does not answer"), answer.proxy);
        case FetchFailure::proxyNotFound:
            return translate("the proxy's name was not found");
        case FetchFailure::proxyRefused:
            return fmt::sprintf(translate("the proxy %s refused to pass the request on"), answer.proxy);
        case FetchFailure::other:
            break;
    }
    return translate("the transfer failed");
}

FetchResult fetchText(const std::string& url, std::string& body, const FetchOptions& options,
                      FetchAnswer* answer) {
    std::string received;
    FetchOptions capped = options;
    // fetchUrl would take 0 as unlimited; here it becomes kMaxAnswerBytes, because the whole body
    // is held in memory.
    if (capped.maxBody == 0) capped.maxBody = kMaxAnswerBytes;
    FetchResult result = fetchUrl(url, capped, [&](const char* data, std::size_t size) {
        received.append(data, size);
        return true;
    }, answer);
    // On failure the caller's body keeps its old content and the partial text is dropped.
    if (result == FetchResult::ok) body = std::move(received);
    return result;
}

}  // namespace vortel::discovery
