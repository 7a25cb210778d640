#include "discovery/update_query.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>

#include "discovery/answer_cache.h"
#include "discovery/check_failure_text.h"
#include "discovery/download.h"
#include "discovery/update_document.h"
#include "discovery/url_reader.h"
#include "discovery/vetted_document.h"
#include "platform/debug_output.h"
#include "platform/translate.h"

namespace vortel::discovery {
namespace {

// The answer (or the control file) read; the list is untouched unless it is ok.
CheckResult readAnswer(DocumentResult read) {
    if (read == DocumentResult::untrusted) return CheckResult::untrusted;
    return read == DocumentResult::ok ? CheckResult::ok : CheckResult::unreadable;
}

// Why a query failed, for the user, when the transfer does not say more.
std::string checkFailure(CheckResult result) {
    switch (result) {
        case CheckResult::noConnection:
            return translate("there is no Internet connection, or the answer broke off");
        case CheckResult::serverFailed:
            return translate("the update server does not answer");
        case CheckResult::untrusted:
            return translate("the update list is not signed by the publisher you trust");
        case CheckResult::unreadable:
        case CheckResult::ok:
            break;
    }
    return translate("the answer is not an update description");
}

// What the transfer of a failed query said (refused, not found, HTTP status...), else the
// result's own words.
std::string transferFailure(const FetchAnswer& answer, CheckResult result) {
    // The transfer's own failure is the more exact one, so it wins: a 404 yields the HTTP status
    // wording, and the words for result serve when no failure was recorded.
    return answer.failure != FetchFailure::none ? describeFetchFailure(answer)
                                                : checkFailure(result);
}

// The time left of a query's limit for its next request, at least a second.
class QueryClock {
  public:
    explicit QueryClock(std::chrono::seconds limit)
        : until_(std::chrono::steady_clock::now() + limit) {}
    long secondsLeft() const {
        const auto left = std::chrono::ceil<std::chrono::seconds>(until_ - std::chrono::steady_clock::now());
        return std::max<long>(1, static_cast<long>(left.count()));
    }
    FetchOptions options(const QueryLimits& limits, const ServerSettings& servers) const {
        FetchOptions options;
        options.totalTimeoutSeconds = secondsLeft();
        options.connectTimeoutSeconds = std::min(options.connectTimeoutSeconds, options.totalTimeoutSeconds);
        options.lowSpeedSeconds = std::min(options.lowSpeedSeconds, options.totalTimeoutSeconds);
        options.stopRequested = limits.stopRequested;
        options.caBundle = servers.caBundle;
        return options;
    }

  private:
    std::chrono::steady_clock::time_point until_;
};

// Why an answer past the cap is refused: its announced size when it gave one.
std::string tooLargeReason(const FetchAnswer& answer) {
    const double mb = 1024.0 * 1024.0;
    if (answer.contentLength > static_cast<std::int64_t>(kMaxAnswerBytes)) {
        return fmt::sprintf(translate("the update server sent an answer of %.1f MB, more than the %d MB an "
                                      "update list may hold"),
                            static_cast<double>(answer.contentLength) / mb,
                            static_cast<int>(kMaxAnswerBytes / (1024 * 1024)));
    }
    return fmt::sprintf(translate("the update server sent an answer of more than %d MB, more than an "
                                  "update list may hold"),
                        static_cast<int>(kMaxAnswerBytes / (1024 * 1024)));
}

bool isRedirection(long status) { return status >= 300 && status < 400 && status != 304; }

// The main server's answer, asked for conditionally when one is kept; a 304 hands back the
// kept body.
FetchResult fetchAnswer(const std::string& address, const FetchOptions& base, std::string& body,
                        FetchAnswer& answer) {
    FetchOptions options = base;
    const std::optional<KeptAnswer> kept = findKeptAnswer(address);
    if (kept) options.headers = conditionalHeaders(*kept);
    FetchResult fetched = fetchText(address, body, options, &answer);
    if (fetched != FetchResult::ok) return fetched;
    if (answer.status == 304 && kept) {
        platform::debugPrintf("304: the kept answer\n");
        body = kept->body;
    } else if (answer.status == 200) {
        keepAnswer(address, {answer.etag, answer.lastModified, body});
    }
    return fetched;
}

CheckResult askServers(std::int32_t programIndex, std::int32_t mapIndex, UpdateInfos& list,
                       ReadMode mode, const ServerSettings& servers, std::string& reason,
                       trust::TrustOutcome* trustOutcome, const QueryLimits& limits) {
    const QueryClock clock(limits.timeLimit);
    // The alternate server only learns of the request; its answer is never read.
    fetchUrl(queryAddress(servers.alternateServerUrl, mapIndex, programIndex), clock.options(limits, servers),
             [](const char*, std::size_t) { return false; });

    const std::string address = queryAddress(servers.mainServerUrl, mapIndex, programIndex);
    platform::debugPrintf("%s\n", address.c_str());
    std::string body;
    FetchAnswer answer;
    FetchResult fetched = fetchAnswer(address, clock.options(limits, servers), body, answer);
    if (limits.retryAfter != nullptr) *limits.retryAfter = answer.retryAfter;
    if (fetched == FetchResult::badAddress || fetched == FetchResult::noAnswer) {
        // An answer that came (an HTTP status, a certificate or proxy refused) needs no probe.
        const bool answered = answer.failure == FetchFailure::httpStatus ||
                              answer.failure == FetchFailure::certificate ||
                              answer.failure == FetchFailure::caBundle;
        // A certificate or a proxy that fails names what to mend: neither waiting for the server
        // nor the Internet connection would.
        const bool namesItsFix = answer.failure == FetchFailure::certificate ||
                                 answer.failure == FetchFailure::caBundle ||
                                 answer.failure == FetchFailure::proxyDown ||
                                 answer.failure == FetchFailure::proxyNotFound ||
                                 answer.failure == FetchFailure::proxyRefused;
        platform::debugPrintf("%s\n", servers.reachabilityProbeUrl.c_str());
        if (answered || isInternetReachable(servers.reachabilityProbeUrl, clock.options(limits, servers))) {
            const std::string detail = transferFailure(answer, CheckResult::serverFailed);
            reason = namesItsFix ? detail : serverDownReason(servers.mainServerUrl, detail);
            return CheckResult::serverFailed;
        }
        const std::string detail = transferFailure(answer, CheckResult::noConnection);
        reason = namesItsFix ? detail : noInternetReason(servers.mainServerUrl, detail);
        return CheckResult::noConnection;
    }
    // An answer past the cap is the server's fault, not the connection's.
    if (fetched == FetchResult::tooLong) {
        platform::debugPrintf("update answer longer than %llu bytes\n",
                              static_cast<unsigned long long>(kMaxAnswerBytes));
        reason = tooLargeReason(answer);
        return CheckResult::serverFailed;
    }
    if (fetched == FetchResult::interrupted) {
        reason = translate("the query was stopped");
        return CheckResult::noConnection;
    }
    if (fetched != FetchResult::ok) {
        platform::debugPrintf("cuis=null\n");
        reason = transferFailure(answer, CheckResult::noConnection);
        // A server that sends its answer too slowly is up: it is the server that fails.
        return answer.failure == FetchFailure::timeLimit ? CheckResult::serverFailed : CheckResult::noConnection;
    }
    std::string problem;
    const DocumentTrust trust =
        answerTrust(servers.trustedKeys, servers.mainServerUrl, mapIndex, programIndex);
    const DocumentResult document = readVettedDocument(body, list, mode, trust, &problem, trustOutcome);
    const CheckResult read = readAnswer(document);
    if (read == CheckResult::untrusted) {
        reason = problem;
    } else if (document == DocumentResult::misaligned) {
        reason = fmt::sprintf(translate("the update list read again does not match the list being worked on (%s); "
                                        "that list is kept"),
                              problem);
    } else if (read != CheckResult::ok && isRedirection(answer.status)) {
        reason = answer.location.empty()
                     ? fmt::sprintf(translate("the update server redirected the query (HTTP status %d), and "
                                              "redirections are not followed"),
                                    static_cast<int>(answer.status))
                     : fmt::sprintf(translate("the update server redirected the query to %s (HTTP status %d), "
                                              "and redirections are not followed"),
                                    answer.location, static_cast<int>(answer.status));
    } else if (read != CheckResult::ok) {
        reason = fmt::sprintf(translate("the answer is not an update description: %s"), problem);
    }
    return read;
}

}  // namespace

// The map index comes first here, the reverse of askServers and doCheck. Both are plain 32-bit
// integers, so swapped arguments would still compile.
std::string queryAddress(const std::string& base, std::int32_t mapIndex,
                         std::int32_t programIndex) {
    return serverAddress(
        base, fmt::format("kestra/vortel.aspx?mapindex={}&apindex={}", mapIndex, programIndex));
}

UpdateAction fixedPostAction() {
    return UpdateAction{ActionKind::deleteAllBut, std::string("Navi\\Save"),
                        std::string("KSTPOI17.DAT")};
}

// Once only: a refreshing read may keep the first record's old post-actions (a description
// that fails to read again leaves its record as it was).
void addFixedPostAction(UpdateInfos& list) {
    // A successful read may have gained nothing, and front() needs a record.
    if (list.empty()) return;
    UpdateActions& actions = list.front().postactions;
    const UpdateAction fixed = fixedPostAction();
    // Equality covers the kind and both parameters as text, so the same folder written with "/"
    // would count as a different action.
    if (std::find(actions.begin(), actions.end(), fixed) == actions.end()) {
        actions.push_back(fixed);
    }
}

CheckResult doCheck(const std::string& controlFile, std::int32_t programIndex,
                    std::int32_t mapIndex, UpdateInfos& list, bool refresh,
                    const ServerSettings& servers, std::string* reason,
                    trust::TrustOutcome* trustOutcome, const QueryLimits& limits) {
    const ReadMode mode = refresh ? ReadMode::refresh : ReadMode::append;
    CheckResult result = CheckResult::ok;
    std::string why;
    std::string problem;
    DocumentResult local = DocumentResult::unreadable;
    if (!controlFile.empty()) {
        local = readVettedDocumentFile(controlFile, list, mode, controlFileTrust(servers.trustedKeys),
                                       &problem, trustOutcome);
    }
    if (local != DocumentResult::unreadable) {
        result = readAnswer(local);
        if (result == CheckResult::untrusted) {
            why = problem;
        } else if (result != CheckResult::ok) {
            why = checkFailure(result);
        }
    } else {
        result = askServers(programIndex, mapIndex, list, mode, servers, why, trustOutcome, limits);
    }
    if (result == CheckResult::ok) addFixedPostAction(list);
    if (reason != nullptr) *reason = std::move(why);
    return result;
}

CheckResult runCheckJob(std::int32_t programIndex, std::int32_t mapIndex, UpdateInfos& list,
                        const ServerSettings& servers, Progress& progress, const CheckRetry& retry) {
    progress.setStatus(translate("Checking"));
    RetrySchedule schedule(retry.policy, retry.random);
    std::optional<CheckResult> lastFailure;
    for (int tries = 1;; ++tries) {
        std::string reason;
        std::optional<std::chrono::seconds> retryAfter;
        QueryLimits limits;
        limits.stopRequested = [&progress] { return progress.stopRequested(); };
        limits.retryAfter = &retryAfter;
        CheckResult result = doCheck("", programIndex, mapIndex, list, false, servers, &reason, nullptr, limits);
        if (result == CheckResult::ok) return result;
        // A try the stop cut off says nothing of the server: the one before it does.
        if (progress.stopRequested()) return lastFailure.value_or(result);
        lastFailure = result;
        const std::chrono::milliseconds wait = schedule.next(tries, retryAfter);
        progress.setStatus(checkRetryText(reason, tries, wait));
        if (retry.wait(wait, progress)) return result;
        progress.setStatus(translate("Checking"));
    }
}

}  // namespace vortel::discovery
