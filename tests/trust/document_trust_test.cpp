/*
 * Checks the decision whether a downloaded document may be used. Each test of that decision gives
 * vetDocument the bytes, the trusted keys, what the caller expected and a fixed day, then compares
 * the verdict. The fixture trusts two of its three key pairs, so a document signed with the third
 * stands for an unknown publisher. Other tests cover the words shown for a verdict, the point at
 * which an expired list counts as stale, and the date format used in the claims.
 */
#include "trust/document_trust.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "trust/document_signature.h"
#include "trust_keys.h"

namespace vortel::test {
namespace {

using namespace std::chrono;
using trust::DocumentKind;
using trust::TrustVerdict;

// Inside this function the plain name day means the function itself, so the calendar type needs
// its full std::chrono name. The date is not checked with ok(), so callers have to pass real ones.
sys_days day(int y, unsigned m, unsigned d) { return sys_days(year_month_day(year(y), month(m), std::chrono::day(d))); }

class DocumentTrust : public ::testing::Test {
protected:
    // The root text carries the element name and its attributes, and those attributes are the
    // claims that vetDocument judges.
    std::string signedRoot(const std::string& root, const KeyFiles& key) {
        std::string problem, out;
        trust::Ed25519Key privateKey = trust::readPrivateKeyFile(key.privatePem, problem);
        // The closing tag takes the name up to the first blank: "updateinfos serial=\"5\"" closes
        // as "updateinfos". Without a blank, find gives npos and substr takes the whole text.
        EXPECT_EQ(trust::signDocument("<" + root + "><u><type>2</type></u></" + root.substr(0, root.find(' ')) + ">",
                                      privateKey, out),
                  trust::SignResult::signedDocument);
        return out;
    }

    TempDir dir_;
    KeyFiles first_ = makeKeyFiles(dir_, "first");
    KeyFiles second_ = makeKeyFiles(dir_, "second");
    KeyFiles stranger_ = makeKeyFiles(dir_, "stranger");
    // Must come after first_ and second_, whose base64 text it reads while being initialized. The
    // stranger's key is left out on purpose.
    trust::TrustedKeys keys_ = trust::parseTrustedKeys(first_.base64 + "," + second_.base64);
    // A fixed day keeps the expiry cases independent of the computer's clock.
    sys_days today_ = day(2026, 3, 10);
};

TEST_F(DocumentTrust, ChecksSignatureQuerySerialAndDateInThatOrder) {
    trust::TrustExpectation answer;
    answer.kind = DocumentKind::updateAnswer;
    answer.mapIndex = 3;
    answer.programIndex = -1;
    // Serial 5 itself still passes, since fetching the same list again is normal; 4 is refused,
    // and so is a list that names no serial.
    answer.highestSerial = 5;
    trust::TrustExpectation version;
    version.kind = DocumentKind::versionAnswer;
    version.sha1hash = std::string(40, 'a');
    const trust::TrustExpectation control;  // a control file answers no query

    const std::string pair = " mapindex=\"3\" apindex=\"-1\"";
    std::string changed = signedRoot("updateinfos serial=\"5\"" + pair, first_);
    // The first '5' in the text is the serial's value. Turned into 6 it would pass as newer, so
    // the verdict has to come from the broken signature.
    changed[changed.find('5')] = '6';
    struct Case {
        const char* what;
        std::string bytes;
        trust::TrustExpectation expected;
        TrustVerdict verdict;
    };
    // Where two checks would fail, the earlier one names the verdict: serial 1 with a date in 2020
    // is older, not expired. With today at 2026-03-10, a list expiring that day is still trusted
    // and one from 2026-03-09 is not. The pair must match in both numbers, so apindex 0 in place
    // of -1 belongs to another query, however new its serial. Claims that cannot be read, such as
    // "5a" or 30 February, give badClaims and are not treated as absent.
    const Case cases[] = {
        {"signed, same serial", signedRoot("updateinfos serial=\"5\"" + pair, first_), answer, TrustVerdict::trusted},
        {"signed by the second key, newer", signedRoot("updateinfos serial=\"6\"" + pair, second_), answer,
         TrustVerdict::trusted},
        {"unsigned", "<updateinfos serial=\"5\"" + pair + "/>", answer, TrustVerdict::unsigned_},
        {"unknown key", signedRoot("updateinfos serial=\"5\"" + pair, stranger_), answer, TrustVerdict::unknownKey},
        {"changed after signing", changed, answer, TrustVerdict::badSignature},
        {"older", signedRoot("updateinfos serial=\"4\"" + pair, first_), answer, TrustVerdict::older},
        {"no serial after serial 5", signedRoot("updateinfos" + pair, first_), answer, TrustVerdict::older},
        {"another pair", signedRoot("updateinfos serial=\"9\" mapindex=\"3\" apindex=\"0\"", first_), answer,
         TrustVerdict::otherQuery},
        {"no pair", signedRoot("updateinfos serial=\"9\"", first_), answer, TrustVerdict::otherQuery},
        {"good through its day", signedRoot("updateinfos serial=\"5\" expires=\"2026-03-10\"" + pair, first_),
         answer, TrustVerdict::trusted},
        {"expired the day before", signedRoot("updateinfos serial=\"5\" expires=\"2026-03-09\"" + pair, first_),
         answer, TrustVerdict::expired},
        {"older and expired", signedRoot("updateinfos serial=\"1\" expires=\"2020-01-01\"" + pair, first_), answer,
         TrustVerdict::older},
        {"a serial that is no number", signedRoot("updateinfos serial=\"5a\"" + pair, first_), answer,
         TrustVerdict::badClaims},
        {"a negative serial", signedRoot("updateinfos serial=\"-5\"" + pair, first_), answer, TrustVerdict::badClaims},
        {"a date that does not exist", signedRoot("updateinfos expires=\"2026-02-30\"" + pair, first_), answer,
         TrustVerdict::badClaims},
        {"a date in another form", signedRoot("updateinfos expires=\"10.03.2026\"" + pair, first_), answer,
         TrustVerdict::badClaims},
        {"a control file without claims", signedRoot("updateinfos", first_), control, TrustVerdict::trusted},
        {"a version answer for the digest", signedRoot("device version=\"2.0\" sha1hash=\"" + std::string(40, 'a') + "\"", first_),
         version, TrustVerdict::trusted},
        {"a version answer for another digest",
         signedRoot("device version=\"2.0\" sha1hash=\"" + std::string(40, 'b') + "\"", first_), version,
         TrustVerdict::otherQuery},
        {"a version answer naming no digest", signedRoot("device version=\"2.0\"", first_), version,
         TrustVerdict::otherQuery},
    };
    for (const Case& c : cases) {
        const trust::TrustOutcome outcome = trust::vetDocument(c.bytes, keys_, c.expected, today_);
        EXPECT_EQ(outcome.verdict, c.verdict) << c.what;
        // Each verdict reached here must have words, the trusted one included.
        EXPECT_FALSE(trust::describeVerdict(outcome).empty()) << c.what;
    }
}

TEST_F(DocumentTrust, WithoutKeysEverythingIsUsedAsBeforeAndWithUnreadableKeysNothingIs) {
    const std::string unsignedList = "<updateinfos/>";
    EXPECT_EQ(trust::vetDocument(unsignedList, trust::parseTrustedKeys(""), {}, today_).verdict,
              TrustVerdict::notRequired);
    EXPECT_TRUE(trust::vetDocument(unsignedList, trust::parseTrustedKeys(""), {}, today_).usable());
    // The document is properly signed, but the setting holds no readable key. That must refuse it,
    // unlike the empty setting above, which asks for no signature.
    const trust::TrustOutcome none =
        trust::vetDocument(signedRoot("updateinfos", first_), trust::parseTrustedKeys("rubbish"), {}, today_);
    EXPECT_EQ(none.verdict, TrustVerdict::noUsableKey);
    EXPECT_FALSE(none.usable());
}

TEST_F(DocumentTrust, TheWordsNameWhatWasRefused) {
    trust::TrustOutcome outcome;
    outcome.verdict = TrustVerdict::unsigned_;
    EXPECT_EQ(trust::describeVerdict(outcome), "the update list is not signed by the publisher you trust");
    outcome.verdict = TrustVerdict::older;
    EXPECT_EQ(trust::describeVerdict(outcome), "this update list is older than one already seen");
    outcome.verdict = TrustVerdict::expired;
    // The message for an expired list quotes this date, so it has to be set along with the
    // verdict.
    outcome.claims.expires = day(2027, 1, 31);
    EXPECT_EQ(trust::describeVerdict(outcome),
              "the update list expired on 2027-01-31; the server or the network may be holding back new updates");
}

TEST_F(DocumentTrust, AListIsStaleForAWeekSevenDaysAfterItExpired) {
    trust::TrustOutcome outcome;
    outcome.verdict = TrustVerdict::expired;
    outcome.claims.expires = day(2026, 3, 3);
    // From 3 to 10 March is exactly seven days, which already counts; the 9th is only six days on.
    EXPECT_TRUE(trust::isStaleForAWeek(outcome, day(2026, 3, 10)));
    EXPECT_FALSE(trust::isStaleForAWeek(outcome, day(2026, 3, 9)));
    outcome.verdict = TrustVerdict::unsigned_;
    // The expiry date from above is still set and months past, so this shows that the verdict must
    // be expired as well.
    EXPECT_FALSE(trust::isStaleForAWeek(outcome, day(2027, 1, 1)));
}

// Needs no keys or scratch folder, so it is a plain TEST without the fixture.
TEST(IsoDate, ReadsOnlyRealDatesOfTheOneForm) {
    EXPECT_EQ(trust::parseIsoDate("2027-01-31"), day(2027, 1, 31));
    EXPECT_EQ(trust::parseIsoDate("2028-02-29"), day(2028, 2, 29));
    // 2027 is no leap year, unlike 2028 above. "+027-01-31" has the right length and its hyphens
    // in the right places, so only a check that every other character is a digit turns it away.
    for (const char* bad : {"2027-02-29", "2027-13-01", "2027-1-31", "2027/01/31", "", "2027-01-31Z", "+027-01-31"}) {
        EXPECT_FALSE(trust::parseIsoDate(bad)) << bad;
    }
    // Month and day are padded to two digits, the form that parseIsoDate insists on.
    EXPECT_EQ(trust::isoDate(day(2027, 1, 5)), "2027-01-05");
}

}  // namespace
}  // namespace vortel::test
