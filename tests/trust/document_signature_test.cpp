/*
 * Exercises signing an XML document, reading the signature comment back from its end, and loading
 * the Ed25519 keys behind both. The fixture makes two key pairs in a scratch folder for each test,
 * and its helpers load them and sign a small document. A test gives the signed bytes to
 * findSignature, which tells where the signed part ends, and then hands exactly that prefix to
 * verifySignature. The last tests turn to key files and to the comma-separated setting that lists
 * trusted keys.
 */
#include "trust/document_signature.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "trust_keys.h"

namespace vortel::test {
namespace {

using trust::SignatureSearch;

// Has no line break at its end, so signing has to add one before its comment; that added byte is
// covered by the signature too.
constexpr const char* kDocument =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<updateinfos serial=\"2\"><u><type>2</type></u></updateinfos>";

class DocumentSignature : public ::testing::Test {
protected:
    // ASSERT_TRUE cannot be used in a function that returns a value, so a key that fails to load
    // is only reported here and the invalid key still reaches the caller.
    trust::Ed25519Key privateKey(const KeyFiles& files) {
        std::string problem;
        trust::Ed25519Key key = trust::readPrivateKeyFile(files.privatePem, problem);
        EXPECT_TRUE(key.valid()) << problem;
        return key;
    }
    trust::Ed25519Key publicKey(const KeyFiles& files) {
        std::string problem;
        trust::Ed25519Key key = trust::readPublicKeyFile(files.publicPem, problem);
        EXPECT_TRUE(key.valid()) << problem;
        return key;
    }
    std::string signedWith(const KeyFiles& files, const std::string& bytes = kDocument) {
        std::string out;
        EXPECT_EQ(trust::signDocument(bytes, privateKey(files), out), trust::SignResult::signedDocument);
        return out;
    }

    // Has to stay above the key files: members are initialized in declaration order, and both
    // makeKeyFiles calls take this folder.
    TempDir dir_;
    KeyFiles first_ = makeKeyFiles(dir_, "first");
    KeyFiles second_ = makeKeyFiles(dir_, "second");
};

TEST_F(DocumentSignature, SignsEveryByteBeforeTheCommentAndOpensslAgrees) {
    const std::string bytes = signedWith(first_);
    const trust::DocumentSignature found = trust::findSignature(bytes);
    ASSERT_EQ(found.search, SignatureSearch::found);
    EXPECT_EQ(found.keyId, publicKey(first_).id());
    EXPECT_EQ(bytes.substr(0, found.signedLength), std::string(kDocument) + "\n");
    EXPECT_TRUE(trust::verifySignature(std::string_view(bytes).substr(0, found.signedLength), found.signature,
                                       publicKey(first_)));
    // The publisher's own tools see the same signature over the same bytes.
    writeFile(dir_ / "message", bytes.substr(0, found.signedLength));
    writeFile(dir_ / "signature", std::string(found.signature.begin(), found.signature.end()));
    // Ed25519 signs the message itself and not a digest made beforehand, hence -rawin. Exit status
    // 0 means that openssl accepted the raw signature bytes over the same prefix.
    EXPECT_EQ(runCommand("openssl pkeyutl -verify -pubin -inkey '" + first_.publicPem + "' -rawin -in '" +
                         (dir_ / "message") + "' -sigfile '" + (dir_ / "signature") + "' >/dev/null"),
              0);
}

TEST_F(DocumentSignature, AnyChangedByteOrAnotherKeyFailsTheSignature) {
    const std::string bytes = signedWith(first_);
    const trust::DocumentSignature found = trust::findSignature(bytes);
    ASSERT_EQ(found.search, SignatureSearch::found);
    // Position 0 is the first '<'. The XML declaration takes bytes 0 to 37 and its line break byte
    // 38, so 45 is the 'e' in the root's name. The last two are the closing '>' and the line break
    // that signing added. Flipping the lowest bit always yields a different byte, e.g. 'e' becomes
    // 'd'.
    for (std::size_t at : {std::size_t{0}, std::size_t{45}, found.signedLength - 2, found.signedLength - 1}) {
        std::string changed = bytes.substr(0, found.signedLength);
        changed[at] = static_cast<char>(changed[at] ^ 1);
        EXPECT_FALSE(trust::verifySignature(changed, found.signature, publicKey(first_))) << at;
    }
    // The bytes are unchanged here, so only the wrong key can make this fail.
    EXPECT_FALSE(trust::verifySignature(bytes.substr(0, found.signedLength), found.signature, publicKey(second_)));
}

TEST_F(DocumentSignature, SigningAgainReplacesTheOldSignature) {
    const std::string once = signedWith(first_);
    // The second signing must drop the old comment and add no further line break, or the results
    // would differ.
    EXPECT_EQ(signedWith(first_, once), once);  // Ed25519 signs deterministically
    const std::string other = signedWith(second_, once);
    EXPECT_EQ(other.find(publicKey(first_).id()), std::string::npos);
    EXPECT_EQ(trust::findSignature(other).keyId, publicKey(second_).id());
    // The prefix is still the document plus one line break, so the first comment was not signed
    // over as part of the body.
    EXPECT_EQ(other.substr(0, trust::findSignature(other).signedLength), std::string(kDocument) + "\n");
}

TEST_F(DocumentSignature, ReadsOnlyAWellFormedCommentAtTheVeryEnd) {
    const std::string good = signedWith(first_);
    const std::size_t start = trust::findSignature(good).signedLength;
    const std::string comment = good.substr(start, good.size() - start - 1);  // without the line break
    const std::string body = good.substr(0, start);
    // Rebuilds the signed document with one word of its comment swapped: 0 is the marker, 1 the
    // algorithm, 2 the key name and 3 the signature. The body and the other words stay valid, so a
    // malformed result comes from that word alone.
    auto withWord = [&](int word, const std::string& text) {
        std::vector<std::string> words;
        // Drops "<!-- " in front (5 characters) and " -->" behind (4), 9 in all, which leaves the
        // words with single blanks between them.
        std::string rest = comment.substr(5, comment.size() - 9);
        for (std::size_t at = 0; at < rest.size();) {
            std::size_t end = rest.find(' ', at);
            words.push_back(rest.substr(at, end - at));
            at = end == std::string::npos ? rest.size() : end + 1;
        }
        words[static_cast<std::size_t>(word)] = text;
        std::string joined = "<!--";
        for (const std::string& w : words) joined += " " + w;
        return body + joined + " -->\n";
    };
    struct Case {
        const char* what;
        std::string bytes;
        SignatureSearch expected;
    };
    // The marker separates the two failures: a last comment without it counts as unsigned, while
    // one that has it but breaks the form is malformed. Only blanks and line breaks may follow the
    // comment. The 86 stars and "==" make 88 characters, the base64 length of a 64-byte signature,
    // so that case fails on its characters and not on its length.
    const Case cases[] = {
        {"unsigned", kDocument, SignatureSearch::none},
        {"another comment last", body + "<!-- made by hand -->\n", SignatureSearch::none},
        {"text after the comment", body + comment + "\nx", SignatureSearch::none},
        {"blanks after the comment", body + comment + " \r\n\t\n", SignatureSearch::found},
        {"another algorithm", withWord(1, "rsa"), SignatureSearch::malformed},
        {"a key name of capitals", withWord(2, "ABCDEF0123456789"), SignatureSearch::malformed},
        {"a short key name", withWord(2, "abcdef"), SignatureSearch::malformed},
        {"a short signature", withWord(3, "AAAA"), SignatureSearch::malformed},
        {"not base64", withWord(3, std::string(86, '*') + "=="), SignatureSearch::malformed},
        {"the marker alone", body + "<!-- vortel-signature -->\n", SignatureSearch::malformed},
        {"an empty document", "", SignatureSearch::none},
        {"an unclosed comment", "<!-- vortel-signature", SignatureSearch::none},
        {"the shortest comment", "<!---->", SignatureSearch::none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trust::findSignature(c.bytes).search, c.expected) << c.what;
    }
}

TEST_F(DocumentSignature, RefusesToSignWhatNoReaderTakesAsOneDocument) {
    std::string out = "untouched";
    // Two roots and an unclosed root are refused as well as plain text. A refusal leaves the
    // output string alone, as the check after the loop shows.
    for (const char* bytes : {"", "not xml", "<a/><b/>", "<updateinfos>"}) {
        EXPECT_EQ(trust::signDocument(bytes, privateKey(first_), out), trust::SignResult::notXml) << bytes;
    }
    EXPECT_EQ(out, "untouched");
    // A public key cannot sign.
    EXPECT_EQ(trust::signDocument(kDocument, publicKey(first_), out), trust::SignResult::cannotSign);
}

TEST_F(DocumentSignature, KeysComeOnlyAsEd25519InPemOrTheSettingsBase64) {
    std::string problem;
    EXPECT_EQ(trust::publicKeyFromBase64(first_.base64).id(), publicKey(first_).id());
    EXPECT_EQ(privateKey(first_).id(), publicKey(first_).id());
    // Twelve base64 characters without padding give 9 bytes, while an Ed25519 public key has 32.
    EXPECT_FALSE(trust::publicKeyFromBase64("bm90IGEga2V5").valid());
    EXPECT_FALSE(trust::readPrivateKeyFile(first_.publicPem, problem).valid());
    EXPECT_EQ(problem.find("BEGIN"), std::string::npos);  // the words never quote the file
    EXPECT_FALSE(trust::readPrivateKeyFile(dir_ / "missing.pem", problem).valid());
    ASSERT_EQ(runCommand("openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:P-256 -out '" + (dir_ / "ec.pem") +
                         "' 2>/dev/null"),
              0);
    EXPECT_FALSE(trust::readPrivateKeyFile(dir_ / "ec.pem", problem).valid());
    EXPECT_NE(problem.find("not Ed25519"), std::string::npos) << problem;
    // readPrivateKeyFile has no parameter for a passphrase, so an encrypted key file must come
    // back as an invalid key.
    ASSERT_EQ(runCommand("openssl genpkey -algorithm ed25519 -aes256 -pass pass:secret -out '" +
                         (dir_ / "encrypted.pem") + "' 2>/dev/null"),
              0);
    EXPECT_FALSE(trust::readPrivateKeyFile(dir_ / "encrypted.pem", problem).valid());
}

TEST_F(DocumentSignature, TheSettingTrustsEveryReadableKeyAndNeverFallsOpen) {
    struct Case {
        const char* what;
        std::string setting;
        bool required;
        std::size_t keys;
        int unreadable;
    };
    // Only an empty or blank setting turns the requirement off. Once anything else is there,
    // signatures stay required even if no key could be read, so a typing mistake cannot switch the
    // check off. Empty parts between commas are skipped and do not count as unreadable: ",," gives
    // 0 keys and 0 unreadable, yet is required.
    const Case cases[] = {
        {"empty", "", false, 0, 0},
        {"blanks", "  \t", false, 0, 0},
        {"one key", first_.base64, true, 1, 0},
        {"two keys with blanks", " " + first_.base64 + " , " + second_.base64 + " ", true, 2, 0},
        {"a key and rubbish", first_.base64 + ",rubbish", true, 1, 1},
        {"rubbish only", "rubbish", true, 0, 1},
        {"commas only", ",,", true, 0, 0},
    };
    for (const Case& c : cases) {
        const trust::TrustedKeys keys = trust::parseTrustedKeys(c.setting);
        EXPECT_EQ(keys.required, c.required) << c.what;
        EXPECT_EQ(keys.keys.size(), c.keys) << c.what;
        EXPECT_EQ(keys.unreadable, c.unreadable) << c.what;
    }
    // The parsed keys are a temporary that ends with the statement, so the result of find is
    // compared at once and not kept.
    EXPECT_NE(trust::parseTrustedKeys(first_.base64).find(publicKey(first_).id()), nullptr);
    EXPECT_EQ(trust::parseTrustedKeys(first_.base64).find(publicKey(second_).id()), nullptr);
}

}  // namespace
}  // namespace vortel::test
