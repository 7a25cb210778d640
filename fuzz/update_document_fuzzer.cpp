// Update descriptions: the update server's answer and control files, any bytes at all, cut at the
// size the URL reader lets an answer reach. Beyond not crashing: reading a document again in
// place gives the same records, a second answer (the input after its first NUL) read in place
// never puts a description into the record of another type, and no place on the device that a
// description names climbs out of the device root. The signature comment reader and the verdict
// on a document get the same bytes: a signature it finds covers a prefix of them, a document
// no key signed is never trusted, and without keys every document is used as before.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "discovery/update_document.h"
#include "discovery/update_info.h"
#include "discovery/url_reader.h"
#include "discovery/wizard_state.h"
#include "fuzz_support.h"
#include "trust/document_signature.h"
#include "trust/document_trust.h"

namespace {

using vortel::fuzz::check;

using namespace vortel::discovery;

bool climbsOut(std::string_view path) {
    while (true) {
        std::size_t end = path.find_first_of("/\\");
        if (path.substr(0, end) == "..") return true;
        if (end == std::string_view::npos) return false;
        path.remove_prefix(end + 1);
    }
}

void checkSignatureReading(std::string_view bytes) {
    const vortel::trust::DocumentSignature found = vortel::trust::findSignature(bytes);
    check(found.search == vortel::trust::SignatureSearch::none || found.signedLength <= bytes.size());
    check(found.search != vortel::trust::SignatureSearch::found || found.signature.size() == 64);
    // No key is trusted that could have signed fuzz input: with keys required, nothing passes.
    vortel::trust::TrustedKeys none;
    none.required = true;
    for (vortel::trust::DocumentKind kind : {vortel::trust::DocumentKind::updateAnswer,
                                             vortel::trust::DocumentKind::controlFile,
                                             vortel::trust::DocumentKind::versionAnswer}) {
        vortel::trust::TrustExpectation expected;
        expected.kind = kind;
        const vortel::trust::TrustOutcome outcome =
            vortel::trust::vetDocument(bytes, none, expected, vortel::trust::todayUtc());
        check(!outcome.usable());
        (void)vortel::trust::describeVerdict(outcome);
    }
    check(vortel::trust::vetDocument(bytes, {}, {}, vortel::trust::todayUtc()).usable());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view bytes = input.substr(0, kMaxAnswerBytes);
    checkSignatureReading(bytes);
    WizardState state;
    UpdateInfos& list = state.updateList();
    std::string problem;
    if (readUpdateDocument(bytes, list, ReadMode::append, &problem) != DocumentResult::ok) {
        check(list.empty() && !problem.empty());
        return 0;
    }

    const UpdateInfos firstReading = list;
    const UpdateInfo* firstRecord = list.empty() ? nullptr : &list.front();
    check(readUpdateDocument(bytes, list, ReadMode::refresh) == DocumentResult::ok);
    check(list == firstReading);
    check(list.empty() || &list.front() == firstRecord);

    if (std::size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
        UpdateInfos again = list;
        if (readUpdateDocument(bytes.substr(nul + 1), again, ReadMode::refresh) == DocumentResult::ok) {
            check(again.size() >= firstReading.size());
            for (std::size_t i = 0; i < firstReading.size(); ++i) check(again[i].type == firstReading[i].type);
        }
    }

    for (const UpdateInfo& info : list) {
        check(!climbsOut(info.path));
        for (unsigned n = 1; n <= info.sources.size(); ++n) {
            (void)packageFileName(info, info.sources[n - 1], n);
        }
    }
    check(!climbsOut(state.naviFolder()));
    check(!climbsOut(state.mapsFolder()));
    check(!climbsOut(state.programFilePath()));
    (void)state.modelName();
    (void)state.latestMapVersion();
    (void)state.latestProgramVersion();
    (void)state.isLocalSource();
    return 0;
}
