/*
 * Decides whether an update document may be used and puts that decision into words. vetDocument
 * runs the checks in a fixed order: signature, claims, query, serial, expiry, and the first one
 * that fails sets the verdict. Claims are read only after the signature holds, and only from the
 * bytes it covers. The functions keep no state, so the caller supplies the date and the highest
 * serial seen and has to remember new serials itself. The resulting TrustOutcome then feeds
 * describeVerdict and isStaleForAWeek.
 */
#include "trust/document_trust.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <charconv>
#include <pugixml.hpp>

#include "platform/translate.h"
#include "trust/document_signature.h"

namespace vortel::trust {
namespace {

// Takes text only if all of it is one number in range. from_chars skips no blanks and accepts no
// plus sign, and it takes a minus sign only for signed types: "-1" reads as an index but not as a
// serial, and "5 " fails because the end is not reached.
template <typename Number>
std::optional<Number> wholeNumber(std::string_view text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool isLowerHex(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Reads one attribute of the root into its claim; false, with problem, when it is there but
// does not read.
template <typename Number>
bool readNumber(const pugi::xml_node& root, const char* name, std::optional<Number>& claim, std::string& problem) {
    pugi::xml_attribute attribute = root.attribute(name);
    // An absent attribute is no error here and leaves the claim empty; whether it was needed is
    // decided later, by answersTheQuery. One that is present but empty does fail.
    if (!attribute) return true;
    claim = wholeNumber<Number>(attribute.value());
    if (!claim) problem = fmt::format("{}=\"{}\"", name, attribute.value());
    return claim.has_value();
}

// Stops at the first attribute that does not read, so after a false return claims may be partly
// filled and problem names the culprit.
bool readClaims(std::string_view signedBytes, DocumentClaims& claims, std::string& problem) {
    pugi::xml_document document;
    // parse_minimal leaves character references unexpanded, so a number, date or digest written
    // with them does not read.
    if (!document.load_buffer(signedBytes.data(), signedBytes.size(), pugi::parse_minimal)) {
        problem = "the signed part is not an XML document";
        return false;
    }
    const pugi::xml_node root = document.document_element();
    std::optional<std::uint64_t> serial;
    if (!readNumber(root, "serial", serial, problem) || !readNumber(root, "mapindex", claims.mapIndex, problem) ||
        !readNumber(root, "apindex", claims.programIndex, problem)) {
        return false;
    }
    // A missing serial becomes 0 and is therefore refused as older as soon as the caller has seen
    // a serial of 1 or more.
    claims.serial = serial.value_or(0);
    if (pugi::xml_attribute expires = root.attribute("expires")) {
        claims.expires = parseIsoDate(expires.value());
        if (!claims.expires) {
            problem = fmt::format("expires=\"{}\"", expires.value());
            return false;
        }
    }
    if (pugi::xml_attribute hash = root.attribute("sha1hash")) {
        claims.sha1hash = hash.value();
        // With the length enforced here, an empty sha1hash in the claims can only mean that the
        // attribute was absent.
        if (claims.sha1hash.size() != 40 || !isLowerHex(claims.sha1hash)) {
            problem = fmt::format("sha1hash=\"{}\"", claims.sha1hash);
            return false;
        }
    }
    return true;
}

// An answer proves which query it answers; a control file answers none.
bool answersTheQuery(const DocumentClaims& claims, const TrustExpectation& expected) {
    switch (expected.kind) {
        case DocumentKind::updateAnswer:
            // The claims are optional, and an empty one equals no number: a document without
            // mapindex does not match even when -1 was asked for.
            return claims.mapIndex == expected.mapIndex && claims.programIndex == expected.programIndex;
        case DocumentKind::versionAnswer:
            // The test for an empty claim keeps a document without a digest from matching an
            // expectation whose digest is empty too.
            return !claims.sha1hash.empty() && claims.sha1hash == expected.sha1hash;
        case DocumentKind::controlFile:
            break;
    }
    return true;
}

// Everything short of a match gets a refusing verdict. signedLength is set only once a key has
// been found, so the caller may use it only after trusted.
TrustVerdict signatureVerdict(std::string_view bytes, const TrustedKeys& keys, TrustOutcome& outcome,
                              std::size_t& signedLength) {
    // Comes before any look at the bytes: when the setting holds no readable key, signed and
    // unsigned documents alike get this verdict.
    if (keys.keys.empty()) return TrustVerdict::noUsableKey;
    const DocumentSignature signature = findSignature(bytes);
    if (signature.search == SignatureSearch::none) return TrustVerdict::unsigned_;
    if (signature.search == SignatureSearch::malformed) return TrustVerdict::badSignature;
    // Stored before the lookup so that describeVerdict can name the key for unknownKey as well. At
    // this point the id is only what the comment says, not proof of who signed.
    outcome.keyId = signature.keyId;
    const Ed25519Key* key = keys.find(signature.keyId);
    if (key == nullptr) return TrustVerdict::unknownKey;
    signedLength = signature.signedLength;
    if (!verifySignature(bytes.substr(0, signedLength), signature.signature, *key)) return TrustVerdict::badSignature;
    return TrustVerdict::trusted;
}

}  // namespace

std::optional<std::chrono::sys_days> parseIsoDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    // "2027-01-31" is cut at fixed places into 2027, 01 and 31. Reading them as unsigned refuses a
    // sign inside a part, as in "2027--1-31".
    std::optional<unsigned> year = wholeNumber<unsigned>(text.substr(0, 4));
    std::optional<unsigned> month = wholeNumber<unsigned>(text.substr(5, 2));
    std::optional<unsigned> day = wholeNumber<unsigned>(text.substr(8, 2));
    if (!year || !month || !day) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                                           std::chrono::day(*day)};
    // The parts can be numbers and still name no day: 2027-02-30 is refused here instead of
    // rolling over into March when converted to sys_days.
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date);
}

std::string isoDate(std::chrono::sys_days day) {
    const std::chrono::year_month_day date(day);
    // The zero padding keeps the fixed width that parseIsoDate demands, so years 0 to 9999 survive
    // a round trip.
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()));
}

std::chrono::sys_days todayUtc() { return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()); }

TrustOutcome vetDocument(std::string_view bytes, const TrustedKeys& keys, const TrustExpectation& expected,
                         std::chrono::sys_days today) {
    TrustOutcome outcome;
    // The outcome starts as notRequired, so without a trustedKeys setting the document is usable
    // and its bytes are not even looked at.
    if (!keys.required) return outcome;
    std::size_t signedLength = 0;
    outcome.verdict = signatureVerdict(bytes, keys, outcome, signedLength);
    if (outcome.verdict != TrustVerdict::trusted) return outcome;
    // Passing only the signed part means that nothing from the signature comment onward can
    // influence the claims.
    if (!readClaims(bytes.substr(0, signedLength), outcome.claims, outcome.problem)) {
        outcome.verdict = TrustVerdict::badClaims;
    } else if (!answersTheQuery(outcome.claims, expected)) {
        outcome.verdict = TrustVerdict::otherQuery;
    } else if (expected.highestSerial && outcome.claims.serial < *expected.highestSerial) {
        // An equal serial passes, so the same document can be fetched again: with 5 as the highest
        // seen, 5 goes on to the expiry check and 4 ends here.
        outcome.verdict = TrustVerdict::older;
    } else if (outcome.claims.expires && today > *outcome.claims.expires) {
        // Being the last check, expired also tells that signature, query and serial were in order,
        // which isStaleForAWeek relies on.
        outcome.verdict = TrustVerdict::expired;
    }
    return outcome;
}

std::string describeVerdict(const TrustOutcome& outcome) {
    // Without a default case, compilers can warn when a new verdict has no words here. Texts with
    // a placeholder are translated before they are filled in, so a translation must keep the %s.
    switch (outcome.verdict) {
        case TrustVerdict::notRequired:
            return translate("no trusted keys are set, so the update list is used unsigned");
        case TrustVerdict::trusted:
            return fmt::sprintf(translate("the update list is signed by the trusted key %s"), outcome.keyId);
        case TrustVerdict::unsigned_:
            return translate("the update list is not signed by the publisher you trust");
        case TrustVerdict::unknownKey:
            return fmt::sprintf(translate("the update list is not signed by the publisher you trust (it names the "
                                          "key %s, which is not among the trusted keys)"),
                                outcome.keyId);
        case TrustVerdict::badSignature:
            return translate("the update list is not signed by the publisher you trust (its signature does not "
                             "match its content: it was changed after signing)");
        case TrustVerdict::noUsableKey:
            return translate("the update list cannot be checked: the setting trustedKeys holds no readable "
                             "Ed25519 key");
        case TrustVerdict::badClaims:
            return fmt::sprintf(translate("the signed update list gives an attribute that cannot be read: %s"),
                                outcome.problem);
        case TrustVerdict::otherQuery:
            return translate("the signed update list answers another query than the one asked");
        case TrustVerdict::older:
            return translate("this update list is older than one already seen");
        case TrustVerdict::expired:
            // vetDocument sets expired only when there is a date; the question mark covers an
            // outcome put together elsewhere.
            return fmt::sprintf(translate("the update list expired on %s; the server or the network may be "
                                          "holding back new updates"),
                                outcome.claims.expires ? isoDate(*outcome.claims.expires) : std::string("?"));
    }
    return {};
}

bool isStaleForAWeek(const TrustOutcome& outcome, std::chrono::sys_days today) {
    // The date is tested before it is dereferenced. A list that expired on 2027-01-31 is 6 days
    // over on 2027-02-06 and not yet stale; on 2027-02-07 it is 7 days over and counts.
    return outcome.verdict == TrustVerdict::expired && outcome.claims.expires &&
           today - *outcome.claims.expires >= kStaleNoticeAfter;
}

}  // namespace vortel::trust
