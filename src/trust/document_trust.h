// Whether an update document may be used when trusted keys are set: signed by one of them,
// answering the query it was asked for, not older than one already accepted from the same
// place, and not expired. What a signed document claims lies in attributes of its root
// element, since every child element of the root is read as a description:
//     <updateinfos serial="5" expires="2027-01-31" mapindex="-1" apindex="3">
//     <device version="2.0" sha1hash="40 hex digits">
//
// Any thread; pure functions: the highest serial seen and the date are given by the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trust/ed25519_key.h"

namespace vortel::trust {

// Each verdict's words come from describeVerdict, the only place that says them.
enum class TrustVerdict {
    notRequired = 0,   // no trusted key is set: the document is used as it comes, as always
    trusted = 1,       // signed by a trusted key and none of the refusals below
    unsigned_ = 2,     // no signature comment
    unknownKey = 3,    // signed by a key that is not trusted
    badSignature = 4,  // the signature does not read or does not match the bytes
    noUsableKey = 5,   // the setting holds no readable key, so nothing can be trusted
    badClaims = 6,     // a serial, date, index or digest attribute that does not read
    otherQuery = 7,    // the answer names another index pair or program digest than was asked
    older = 8,         // a lower serial than one already accepted from the same place
    expired = 9,       // its expiry date has passed
};

// What the document is, which says what it must prove.
enum class DocumentKind {
    updateAnswer,   // the update server's answer to an index pair
    controlFile,    // a local control file
    versionAnswer,  // the version query's answer for a program digest
};

struct TrustExpectation {
    DocumentKind kind = DocumentKind::controlFile;
    std::int32_t mapIndex = -1;      // updateAnswer: the pair asked for
    std::int32_t programIndex = -1;
    std::string sha1hash;            // versionAnswer: the 40 hex digits asked for
    std::optional<std::uint64_t> highestSerial;  // the highest accepted from the same place
};

// The root attributes a signed document makes its claims in, as read.
struct DocumentClaims {
    std::uint64_t serial = 0;  // 0 when it gives none
    std::optional<std::chrono::sys_days> expires;
    std::optional<std::int32_t> mapIndex;
    std::optional<std::int32_t> programIndex;
    std::string sha1hash;
};

struct TrustOutcome {
    TrustVerdict verdict = TrustVerdict::notRequired;
    std::string keyId;      // the key named in the signature, once one is found
    DocumentClaims claims;  // read once the signature holds
    std::string problem;    // for badClaims: which attribute

    // True for notRequired and trusted: the document may be used.
    bool usable() const { return verdict == TrustVerdict::notRequired || verdict == TrustVerdict::trusted; }
};

// A date of the form YYYY-MM-DD that exists; nullopt otherwise.
std::optional<std::chrono::sys_days> parseIsoDate(std::string_view text);
std::string isoDate(std::chrono::sys_days day);

// Today's date in UTC.
std::chrono::sys_days todayUtc();

// The verdict on bytes. A list is good through its expiry date and expired from the next day
// on (UTC). An update answer must name the index pair asked for, a version answer the digest;
// a control file answers no query. A document without a serial counts as serial 0.
TrustOutcome vetDocument(std::string_view bytes, const TrustedKeys& keys, const TrustExpectation& expected,
                         std::chrono::sys_days today);

// The verdict in words for the user (translated), as one clause without a final stop.
std::string describeVerdict(const TrustOutcome& outcome);

// Days an expired list may go unnoticed before the automatic check tells the user.
inline constexpr std::chrono::days kStaleNoticeAfter{7};

// True when outcome is an expired list whose date lies kStaleNoticeAfter or more before today.
bool isStaleForAWeek(const TrustOutcome& outcome, std::chrono::sys_days today);

}  // namespace vortel::trust
