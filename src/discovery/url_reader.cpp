/*
 * Runs one blocking transfer through libcurl and reduces its outcome to a FetchResult, with
 * details in a FetchAnswer. fetchUrl keeps a Transfer on its stack; while curl_easy_perform runs,
 * writeBody passes data to the sink and checkStop polls for a stop, each recording in Transfer why
 * it aborted. Afterwards those flags are judged before curl's own code, which cannot tell the
 * reasons apart. fetchText builds on this to collect a capped body in memory.
 */
#include "discovery/url_reader.h"

#include <curl/curl.h>
#include <fmt/printf.h>

#include <algorithm>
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

// Codes not listed, such as a failed certificate check, become other and get the general wording.
FetchFailure failureOf(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return FetchFailure::nameNotResolved;
        case CURLE_COULDNT_CONNECT:
            return FetchFailure::refused;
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

}  // namespace

FetchResult fetchUrl(const std::string& url, const FetchOptions& options, const BodySink& sink,
                     FetchAnswer* answer) {
    initialiseOnce();
    FetchAnswer localAnswer;
    if (answer == nullptr) answer = &localAnswer;
    *answer = FetchAnswer{};

    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) return FetchResult::badAddress;
    // Holds pointers to the sink, the options and the answer. They stay valid because
    // curl_easy_perform returns before this function does.
    Transfer transfer;
    transfer.handle = handle.get();
    transfer.sink = &sink;
    transfer.answer = answer;
    transfer.maxBody = options.maxBody;
    transfer.stopRequested = &options.stopRequested;

    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // An address with a scheme outside this list fails in curl as an unsupported protocol and is
    // returned as badAddress.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, options.webOnly ? "http,https" : "http,https,file");
    // Redirects are not followed: a 302 ends the transfer with its own status and body.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    // Keeps curl from using signals for its timeouts, which is not workable when transfers run on
    // worker threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    // Less than one byte per second over lowSpeedSeconds counts as a timeout. No limit on total
    // time is set, so a long download that keeps moving is not cut off.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (options.stopRequested) {
        // curl leaves the progress callback uncalled unless NOPROGRESS is switched off.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &checkStop);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    }
    // curl copies string options, so the temporary may die at the end of the statement.
    if (options.sendUserAgent) curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kDownloadUserAgent).c_str());
    // A plain Range header: a server that ignores it answers 200 with the whole body, which the
    // caller sees as not resumed (curl's own resume would fail the transfer instead).
    std::string range = std::to_string(options.resumeFrom) + "-";
    // Resuming from 500 asks for "500-". A file address gets no range and is read from its start,
    // with resumed left false.
    if (options.resumeFrom > 0 && !isFileAddress(url)) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());

    CURLcode code = curl_easy_perform(h);
    // An answer without a body never reaches writeBody, so its status is picked up here; an empty
    // 404 would otherwise pass as ok.
    noteHeaders(transfer);
    // These three returns leave answer->failure at none, so callers need their own words for them.
    if (transfer.interrupted) return FetchResult::interrupted;
    if (transfer.tooLong) return FetchResult::tooLong;
    if (transfer.sinkStopped) return FetchResult::stopped;
    if (transfer.refused) {
        answer->failure = FetchFailure::httpStatus;
        return FetchResult::noAnswer;
    }
    if (code != CURLE_OK) answer->failure = failureOf(code);
    switch (code) {
        case CURLE_OK:
            return FetchResult::ok;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return FetchResult::badAddress;
        // The same code can mean two things: a timeout while connecting has no status and no bytes
        // and gives noAnswer, while one after a 200 arrived gives broken.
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
            return fmt::sprintf(translate("the server answered with HTTP status %d"),
                                static_cast<int>(answer.status));
        case FetchFailure::dropped:
            return translate("the connection broke off");
        case FetchFailure::shortBody:
            return translate("the server sent less than it announced");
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
