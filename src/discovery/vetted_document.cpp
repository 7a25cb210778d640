#include "discovery/vetted_document.h"

#include <fmt/format.h>

#include "platform/debug_output.h"
#include "trust/serial_record.h"

namespace vortel::discovery {
namespace {

void setProblem(std::string* problem, std::string text) {
    if (problem != nullptr) *problem = std::move(text);
}

void markSizesSigned(UpdateInfos& list) {
    for (UpdateInfo& info : list) {
        for (UpdateSource& source : info.sources) source.sizeIsSigned = true;
    }
}

}  // namespace

DocumentTrust answerTrust(const std::string& trustedKeys, const std::string& mainServerUrl, std::int32_t mapIndex,
                          std::int32_t programIndex) {
    DocumentTrust trust;
    trust.trustedKeys = trustedKeys;
    trust.expected.kind = trust::DocumentKind::updateAnswer;
    trust.expected.mapIndex = mapIndex;
    trust.expected.programIndex = programIndex;
    trust.place = fmt::format("{} mapindex={} apindex={}", mainServerUrl, mapIndex, programIndex);
    return trust;
}

DocumentTrust controlFileTrust(const std::string& trustedKeys) {
    DocumentTrust trust;
    trust.trustedKeys = trustedKeys;
    trust.expected.kind = trust::DocumentKind::controlFile;
    trust.place = "control file";
    return trust;
}

DocumentTrust versionAnswerTrust(const std::string& trustedKeys, const std::string& sha1hash) {
    DocumentTrust trust;
    trust.trustedKeys = trustedKeys;
    trust.expected.kind = trust::DocumentKind::versionAnswer;
    trust.expected.sha1hash = sha1hash;
    return trust;
}

trust::TrustOutcome vetBytes(std::string_view bytes, const DocumentTrust& trust) {
    const trust::TrustedKeys keys = trust::parseTrustedKeys(trust.trustedKeys);
    if (!keys.required) return {};
    trust::TrustExpectation expected = trust.expected;
    if (!trust.place.empty()) expected.highestSerial = trust::highestSerial(trust.place);
    trust::TrustOutcome outcome = trust::vetDocument(bytes, keys, expected, trust::todayUtc());
    platform::debugPrintf("vetDocument(%s)=%d\n", trust.place.c_str(), static_cast<int>(outcome.verdict));
    return outcome;
}

DocumentResult readVettedDocument(std::string_view bytes, UpdateInfos& list, ReadMode mode,
                                  const DocumentTrust& trust, std::string* problem,
                                  trust::TrustOutcome* outcome) {
    const trust::TrustOutcome verdict = vetBytes(bytes, trust);
    if (outcome != nullptr) *outcome = verdict;
    if (!verdict.usable()) {
        setProblem(problem, trust::describeVerdict(verdict));
        return DocumentResult::untrusted;
    }
    if (verdict.verdict == trust::TrustVerdict::notRequired) return readUpdateDocument(bytes, list, mode, problem);
    // Read in place: a refreshing read keeps the records where they are.
    const DocumentResult result = readUpdateDocument(bytes, list, mode, problem);
    if (result != DocumentResult::ok) return result;
    markSizesSigned(list);
    if (!trust.place.empty()) trust::recordSerial(trust.place, verdict.claims.serial);
    return result;
}

DocumentResult readVettedDocumentFile(const std::string& path, UpdateInfos& list, ReadMode mode,
                                      const DocumentTrust& trust, std::string* problem,
                                      trust::TrustOutcome* outcome) {
    std::string bytes;
    const DocumentResult read = readDocumentBytes(path, bytes, problem);
    if (read != DocumentResult::ok) return read;
    return readVettedDocument(bytes, list, mode, trust, problem, outcome);
}

}  // namespace vortel::discovery
