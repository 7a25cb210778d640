// The update information query: fills an update list from the local control file when one is
// readable, else from the update server's answer to the device's two package indices; and the
// check-for-updates job that repeats it until it succeeds.
//
// Runs on the calling worker thread and blocks it for the requests. The list must not be read
// by another thread meanwhile. Reading a description may change the program-wide remove mode.
// Nothing is written to disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "discovery/retry_schedule.h"
#include "discovery/server_settings.h"
#include "discovery/update_info.h"
#include "fileengine/progress.h"
#include "trust/document_trust.h"

namespace vortel::discovery {

enum class CheckResult : std::int32_t {
    ok = 0,            // the list was read (it may have gained nothing)
    noConnection = 1,  // no answer from the main server and no Internet connection, or the
                       // main server's answer broke off
    serverFailed = 2,  // no answer from the main server while the Internet is reachable
    unreadable = 3,    // the answer is not XML, or its root is not exactly "updateinfos"
    untrusted = 4,     // trusted keys are set and the answer (or control file) is not signed by
                       // one of them, answers another query, is older than one seen, or expired
};

// The most one query (all its requests together) takes unless the caller allows less: an
// answer that trickles or a Content-Length that lies must not hold the caller for minutes.
inline constexpr std::chrono::seconds kQueryTimeLimit{60};

// What bounds one doCheck, and what it reports beside its reason.
struct QueryLimits {
    std::chrono::seconds timeLimit = kQueryTimeLimit;
    std::function<bool()> stopRequested;  // asked during each request; true ends it
    // Filled on a failure: how long the server asked to wait (a 503's or 429's Retry-After).
    std::optional<std::chrono::seconds>* retryAfter = nullptr;
};

// base (a "/" is added when it has none) + "kestra/vortel.aspx?mapindex=M&apindex=P", the
// indices as signed decimals.
std::string queryAddress(const std::string& base, std::int32_t mapIndex, std::int32_t programIndex);

// The action every successful read adds to the first description's post-actions: after an
// install, "Navi\Save" keeps only "KSTPOI17.DAT".
UpdateAction fixedPostAction();

// Adds fixedPostAction to the first description's post-actions unless it is there: every list
// an update installs from gets it, whichever front end read the list.
void addFixedPostAction(UpdateInfos& list);

// Reads controlFile when it names a file that opens; otherwise opens the alternate server's
// query address (the answer is dropped unread) and reads the main server's answer; when that
// gives nothing, the reachability probe tells noConnection from serverFailed. With refresh off
// each description read is appended to list; with it on, the records already there are read
// again in place (see ReadMode::refresh). After a read that leaves the list non-empty, its
// first description holds the fixed post-action exactly once. On failure the list is as it
// was. Debug lines name the addresses asked and the reason of a failure; reason, when given,
// gets it in words for the user (the HTTP status, a refused connection, an unknown name...),
// empty on success. With servers.trustedKeys set, the answer or control file is vetted first
// (vetted_document.h): one that is refused gives untrusted, the verdict in reason and, when
// trustOutcome is given, there too. All requests together keep to limits.timeLimit. The main
// server's answer is asked for conditionally when one is kept (answer_cache.h): a 304 reads
// the kept body, vetted as a fresh one is; an answer with validators is kept for next time.
CheckResult doCheck(const std::string& controlFile, std::int32_t programIndex,
                    std::int32_t mapIndex, UpdateInfos& list, bool refresh,
                    const ServerSettings& servers, std::string* reason = nullptr,
                    trust::TrustOutcome* trustOutcome = nullptr, const QueryLimits& limits = {});

// How the check job spaces its tries; tests put a fake wait and a fixed random in.
struct CheckRetry {
    RetryPolicy policy = kCheckRetryPolicy;
    RandomUnit random;                  // empty: the system's random device
    RetryWait wait = realRetryWait();
};

// The check-for-updates job without a control file (the session answers from its reading of
// one): sets the status "Checking" (translated), then asks the servers (doCheck with refresh
// off) until they answer, waiting between failed tries as retry's schedule says (back-off with
// jitter, a server's Retry-After honoured); before each wait the status says why the try
// failed (as doCheck's reason), which try it was, and when the next comes. A stop request ends
// a request or the wait at once; "Try now" ends the wait. Returns ok; or, once progress asks to
// stop, the last failure.
CheckResult runCheckJob(std::int32_t programIndex, std::int32_t mapIndex, UpdateInfos& list,
                        const ServerSettings& servers, Progress& progress,
                        const CheckRetry& retry = {});

}  // namespace vortel::discovery
