#include "discovery/update_query.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <thread>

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
    return answer.failure != FetchFailure::none ? describeFetchFailure(answer)
                                                : checkFailure(result);
}

CheckResult askServers(std::int32_t programIndex, std::int32_t mapIndex, UpdateInfos& list,
                       ReadMode mode, const ServerSettings& servers, std::string& reason,
                       trust::TrustOutcome* trustOutcome) {
    // The alternate server only learns of the request; its answer is never read.
    fetchUrl(queryAddress(servers.alternateServerUrl, mapIndex, programIndex), {},
             [](const char*, std::size_t) { return false; });

    const std::string address = queryAddress(servers.mainServerUrl, mapIndex, programIndex);
    platform::debugPrintf("%s\n", address.c_str());
    std::string body;
    FetchAnswer answer;
    FetchResult fetched = fetchText(address, body, {}, &answer);
    if (fetched == FetchResult::badAddress || fetched == FetchResult::noAnswer) {
        platform::debugPrintf("%s\n", servers.reachabilityProbeUrl.c_str());
        if (isInternetReachable(servers.reachabilityProbeUrl)) {
            reason = serverDownReason(servers.mainServerUrl, transferFailure(answer, CheckResult::serverFailed));
            return CheckResult::serverFailed;
        }
        reason = noInternetReason(servers.mainServerUrl, transferFailure(answer, CheckResult::noConnection));
        return CheckResult::noConnection;
    }
    // An answer past the cap is the server's fault, not the connection's.
    if (fetched == FetchResult::tooLong) {
        platform::debugPrintf("update answer longer than %llu bytes\n",
                              static_cast<unsigned long long>(kMaxAnswerBytes));
        reason = fmt::sprintf(translate("the update server's answer is longer than %d MB"),
                              static_cast<int>(kMaxAnswerBytes / (1024 * 1024)));
        return CheckResult::serverFailed;
    }
    if (fetched != FetchResult::ok) {
        platform::debugPrintf("cuis=null\n");
        reason = transferFailure(answer, CheckResult::noConnection);
        return CheckResult::noConnection;
    }
    std::string problem;
    const DocumentTrust trust =
        answerTrust(servers.trustedKeys, servers.mainServerUrl, mapIndex, programIndex);
    const CheckResult read =
        readAnswer(readVettedDocument(body, list, mode, trust, &problem, trustOutcome));
    if (read == CheckResult::untrusted) {
        reason = problem;
    } else if (read != CheckResult::ok) {
        reason = fmt::sprintf(translate("the answer is not an update description: %s"), problem);
    }
    return read;
}

// Sleeps for pause in short slices; true when the reporter asked to stop meanwhile.
bool pauseUnlessStopped(std::chrono::milliseconds pause, Progress& progress) {
    constexpr std::chrono::milliseconds kSlice{50};
    for (auto left = pause; left.count() > 0; left -= kSlice) {
        std::this_thread::sleep_for(std::min(left, kSlice));
        if (progress.stopRequested()) return true;
    }
    return false;
}

}  // namespace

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
    if (list.empty()) return;
    UpdateActions& actions = list.front().postactions;
    const UpdateAction fixed = fixedPostAction();
    if (std::find(actions.begin(), actions.end(), fixed) == actions.end()) {
        actions.push_back(fixed);
    }
}

CheckResult doCheck(const std::string& controlFile, std::int32_t programIndex,
                    std::int32_t mapIndex, UpdateInfos& list, bool refresh,
                    const ServerSettings& servers, std::string* reason,
                    trust::TrustOutcome* trustOutcome) {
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
        result = askServers(programIndex, mapIndex, list, mode, servers, why, trustOutcome);
    }
    if (result == CheckResult::ok) addFixedPostAction(list);
    if (reason != nullptr) *reason = std::move(why);
    return result;
}

CheckResult runCheckJob(std::int32_t programIndex, std::int32_t mapIndex, UpdateInfos& list,
                        const ServerSettings& servers, Progress& progress,
                        std::chrono::milliseconds pause) {
    progress.setStatus(translate("Checking"));
    for (int tries = 1;; ++tries) {
        std::string reason;
        CheckResult result = doCheck("", programIndex, mapIndex, list, false, servers, &reason);
        if (result == CheckResult::ok) return result;
        if (progress.stopRequested()) return result;
        progress.setStatus(checkRetryText(reason, tries, pause));
        if (progress.stopRequested() || pauseUnlessStopped(pause, progress)) return result;
    }
}

}  // namespace vortel::discovery
