/*
 * Checks the digest code against known results, both in one call with computeDigest and piecewise
 * with DigestComputation, whose calls must run start, feed as often as needed, then finish. The
 * result lands in a PackageDigest, which pairs an algorithm with its bytes; the later tests cover
 * how that type reads algorithm names and hex text and when two of them are equal. One table of
 * vectors serves both ways of computing, so they are held to the same answers.
 */
#include "discovery/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace vortel::discovery {
namespace {

struct KnownVector {
    DigestAlgorithm algorithm;
    // A std::string rather than a C string, so the length comes with it and the million-character
    // message can be built in place.
    std::string message;
    const char* hex;
};

// RFC 1321 appendix A.5 and FIPS 180-1 appendix A/B/C.
const KnownVector kVectors[] = {
    {DigestAlgorithm::md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {DigestAlgorithm::md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {DigestAlgorithm::md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {DigestAlgorithm::md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {DigestAlgorithm::md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {DigestAlgorithm::md5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {DigestAlgorithm::md5,
     "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {DigestAlgorithm::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {DigestAlgorithm::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DigestAlgorithm::sha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {DigestAlgorithm::sha1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

TEST(DigestComputation, MatchesPublishedVectorsInOneCall) {
    for (const KnownVector& v : kVectors) {
        PackageDigest digest;
        ASSERT_TRUE(computeDigest(v.algorithm, v.message.data(), v.message.size(), digest));
        EXPECT_EQ(digest.algorithm, v.algorithm);
        // Checked apart from the hex text, so that the stored bytes have the exact length of the
        // algorithm.
        EXPECT_EQ(digest.bytes.size(), digestLength(v.algorithm));
        EXPECT_EQ(digest.hex(), v.hex) << "message of " << v.message.size() << " bytes";
    }
}

// Piece sizes around the 64-byte block of both algorithms, so that pieces end inside, at and
// across block borders.
TEST(DigestComputation, GivesTheSameDigestWhateverThePieces) {
    // The 80-byte message in pieces of 63 is fed as 63 and 17 bytes, so the second piece fills the
    // first block and runs on into the next.
    const std::size_t kPieceSizes[] = {1, 63, 64, 65, 1000, 4096 + 7};
    for (const KnownVector& v : kVectors) {
        for (std::size_t piece : kPieceSizes) {
            DigestComputation computation;
            ASSERT_TRUE(computation.start(v.algorithm));
            // For the empty message the loop never runs, and finish directly after start must
            // still give the digest of no data.
            for (std::size_t at = 0; at < v.message.size(); at += piece) {
                std::size_t n = std::min(piece, v.message.size() - at);
                ASSERT_TRUE(computation.feed(v.message.data() + at, n));
            }
            PackageDigest digest;
            ASSERT_TRUE(computation.finish(digest));
            EXPECT_EQ(digest.hex(), v.hex) << "pieces of " << piece;
        }
    }
}

// Reuses one object with another algorithm: neither the earlier bytes nor SHA-1 may carry over
// into the second result.
TEST(DigestComputation, StartsAfreshForEachComputation) {
    DigestComputation computation;
    PackageDigest first, second;
    ASSERT_TRUE(computation.start(DigestAlgorithm::sha1));
    ASSERT_TRUE(computation.feed("junk", 4));
    ASSERT_TRUE(computation.finish(first));
    ASSERT_TRUE(computation.start(DigestAlgorithm::md5));
    ASSERT_TRUE(computation.feed("abc", 3));
    ASSERT_TRUE(computation.finish(second));
    EXPECT_EQ(second.algorithm, DigestAlgorithm::md5);
    EXPECT_EQ(second.hex(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(DigestComputation, RefusesFeedAndFinishOutsideAComputation) {
    DigestComputation computation;
    PackageDigest digest;
    EXPECT_FALSE(computation.feed("abc", 3));
    EXPECT_FALSE(computation.finish(digest));
    ASSERT_TRUE(computation.start(DigestAlgorithm::sha1));
    // Finishing without any feed is allowed; it is the finish itself that closes the computation
    // and makes the next two calls fail.
    ASSERT_TRUE(computation.finish(digest));
    EXPECT_FALSE(computation.feed("abc", 3));  // finished: a new start is needed
    EXPECT_FALSE(computation.finish(digest));
}

TEST(PackageDigest, ReadsAlgorithmNamesExactly) {
    PackageDigest digest;
    EXPECT_EQ(digest.algorithm, DigestAlgorithm::sha1);  // a fresh digest is SHA-1
    EXPECT_TRUE(digest.readAlgorithm("md5"));
    EXPECT_EQ(digest.algorithm, DigestAlgorithm::md5);
    // The digest is set to MD5 beforehand, which differs from the SHA-1 default, so a refused name
    // that reset the algorithm would show up. Case, hyphens and spaces all count.
    for (const char* other : {"MD5", "SHA1", "sha-1", "SHA256", "sha512", "", " md5"}) {
        EXPECT_FALSE(digest.readAlgorithm(other)) << other;
        EXPECT_EQ(digest.algorithm, DigestAlgorithm::md5) << other;
    }
    EXPECT_TRUE(digest.readAlgorithm("sha1"));
    EXPECT_EQ(digest.algorithm, DigestAlgorithm::sha1);
    // Signed lists may name SHA-256.
    EXPECT_TRUE(digest.readAlgorithm("sha256"));
    EXPECT_EQ(digest.algorithm, DigestAlgorithm::sha256);
    EXPECT_EQ(digestLength(DigestAlgorithm::sha256), 32u);
    PackageDigest abc;
    ASSERT_TRUE(computeDigest(DigestAlgorithm::sha256, "abc", 3, abc));
    EXPECT_EQ(abc.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct HexCase {
    DigestAlgorithm algorithm;
    const char* text;
    // Whether readHex is expected to accept the text.
    bool read;
    const char* hex;  // text form afterwards
};

// Each pair of characters gives one byte, high half first: "xa" reads as 0a and "1z" as 10. The
// fourth entry uses characters that border the digit and letter ranges, such as / and : around 0
// to 9, or @ and G around A to F. MD5 needs 32 characters, so 31 are refused, and 32 are too few
// for SHA-1, which needs 40.
const HexCase kHexCases[] = {
    {DigestAlgorithm::md5, "900150983CD24FB0D6963F7D28E17F72", true,
     "900150983cd24fb0d6963f7d28e17f72"},
    {DigestAlgorithm::sha1, "A9993E364706816aba3e25717850c26c9cd0d89d", true,
     "a9993e364706816aba3e25717850c26c9cd0d89d"},
    // Characters that are no hex digit count as 0.
    {DigestAlgorithm::md5, "x0x1x2x3x4x5x6x7x8x9xaxbxcxdxexf", true,
     "000102030405060708090a0b0c0d0e0f"},
    {DigestAlgorithm::md5, "1z2 3-4+5.6:7;8/9?A@B[C]D{E}F G0", true,
     "102030405060708090a0b0c0d0e0f000"},
    // Text beyond the digest is ignored.
    {DigestAlgorithm::md5, "900150983cd24fb0d6963f7d28e17f72ffffffff", true,
     "900150983cd24fb0d6963f7d28e17f72"},
    // Too short for the algorithm: nothing is read.
    {DigestAlgorithm::md5, "900150983cd24fb0d6963f7d28e17f7", false, ""},
    {DigestAlgorithm::sha1, "900150983cd24fb0d6963f7d28e17f72", false, ""},
    {DigestAlgorithm::sha1, "", false, ""},
};

TEST(PackageDigest, ReadsHexTwoCharactersPerByte) {
    for (const HexCase& c : kHexCases) {
        // Starts with no bytes, so a refused text must leave both the hex form and the byte count
        // empty.
        PackageDigest digest{c.algorithm, {}};
        EXPECT_EQ(digest.readHex(c.text), c.read) << c.text;
        EXPECT_EQ(digest.hex(), c.hex) << c.text;
        EXPECT_EQ(digest.bytes.size(), c.read ? digestLength(c.algorithm) : 0u) << c.text;
    }
}

TEST(PackageDigest, EqualOnlyWithSameAlgorithmAndBytes) {
    PackageDigest sha1{DigestAlgorithm::sha1, {}};
    ASSERT_TRUE(sha1.readHex("a9993e364706816aba3e25717850c26c9cd0d89d"));
    PackageDigest upper{DigestAlgorithm::sha1, {}};
    // The same digest in capitals: equality looks at the bytes read, not at how the text was
    // written.
    ASSERT_TRUE(upper.readHex("A9993E364706816ABA3E25717850C26C9CD0D89D"));
    EXPECT_EQ(sha1, upper);

    PackageDigest oneBitOff = sha1;
    // Changes only the lowest bit of the last byte, 9d to 9c, so a comparison that stopped early
    // would miss it.
    oneBitOff.bytes.back() ^= 1;
    EXPECT_NE(sha1, oneBitOff);

    PackageDigest otherAlgorithm = sha1;
    // The 20 bytes stay the same and only the label changes, so the algorithm alone must make the
    // two differ.
    otherAlgorithm.algorithm = DigestAlgorithm::md5;
    EXPECT_NE(sha1, otherAlgorithm);

    // A fresh digest is also labelled SHA-1, so here the missing bytes make the difference.
    EXPECT_NE(sha1, PackageDigest{});  // a digest never set matches no computed one
}

}  // namespace
}  // namespace vortel::discovery
