#include "discovery/hash_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "discovery/ahead_hasher.h"
#include "test_support.h"

namespace vortel::discovery {
namespace {

using test::TempDir;

// The standard tool's answer for a file: the first word of "md5sum FILE" or "sha1sum FILE".
std::string toolDigest(const char* tool, const std::string& path) {
    std::string output;
    EXPECT_EQ(test::runCommand(std::string(tool) + " '" + path + "'", &output), 0);
    return output.substr(0, output.find(' '));
}

// Sizes around the read piece (1 MiB) and the point where reading moves to its own thread
// (above two pieces), plus empty and multi-megabyte files.
const std::uint64_t kSizes[] = {
    0, 1, 64, (1 << 20) - 1, 1 << 20, (2 << 20), (2 << 20) + 1, (9 << 20) + 7,
};

TEST(DigestHashFile, AgreesWithMd5sumAndSha1sum) {
    TempDir dir;
    for (std::uint64_t size : kSizes) {
        std::string path = dir / ("file-" + std::to_string(size));
        test::writeBytes(path, size, static_cast<std::uint32_t>(size));
        PackageDigest sha1, md5;
        ASSERT_TRUE(hashFile(path, DigestAlgorithm::sha1, sha1)) << size;
        ASSERT_TRUE(hashFile(path, DigestAlgorithm::md5, md5)) << size;
        EXPECT_EQ(sha1.algorithm, DigestAlgorithm::sha1);
        EXPECT_EQ(md5.algorithm, DigestAlgorithm::md5);
        EXPECT_EQ(sha1.hex(), toolDigest("sha1sum", path)) << size;
        EXPECT_EQ(md5.hex(), toolDigest("md5sum", path)) << size;
    }
}

TEST(DigestHashFile, ResolvesDevicePathsWithoutRegardToCase) {
    TempDir device;
    std::string file = device / "Navi/prog.bin";
    test::writeBytes(file, (3 << 20) + 5, 7);
    test::DriveMapping drives({{'E', device.path()}});
    PackageDigest viaDrive, direct;
    ASSERT_TRUE(hashFile("E:/NAVI/PROG.BIN", DigestAlgorithm::sha1, viaDrive));
    ASSERT_TRUE(hashFile(file, DigestAlgorithm::sha1, direct));
    EXPECT_EQ(viaDrive, direct);
    EXPECT_EQ(viaDrive.hex(), toolDigest("sha1sum", file));
}

TEST(DigestHashFile, FailsAndLeavesTheDigestAloneWhenNothingCanBeRead) {
    TempDir dir;
    test::DriveMapping drives({{'E', dir.path()}});
    std::filesystem::create_directories(dir / "folder");
    const std::string kPaths[] = {
        dir / "missing.bin", dir / "folder",
        "Q:/Navi/prog.bin",  // a drive that is not present
        "/proc/self/mem",    // opens, but reading at offset 0 fails
    };
    for (const std::string& path : kPaths) {
        PackageDigest digest{DigestAlgorithm::md5, {}};
        ASSERT_TRUE(digest.readHex("900150983cd24fb0d6963f7d28e17f72"));
        PackageDigest before = digest;
        EXPECT_FALSE(hashFile(path, DigestAlgorithm::sha1, digest)) << path;
        EXPECT_EQ(digest, before) << path;
    }
}

// Whoever hashes a file, the caller or the thread, each index gets its own file's digest, in
// any order of asking; a file that cannot be read has none.
TEST(AheadHasher, GivesEachFileItsOwnDigestWhoeverHashedIt) {
    TempDir dir;
    std::vector<FileToHash> files;
    std::vector<std::string> expected;
    for (std::uint32_t n = 0; n < 12; ++n) {
        std::string path = dir / ("file-" + std::to_string(n));
        test::writeBytes(path, (n % 3 == 0 ? 3u << 20 : 1000u) + n, n);
        const bool md5 = n % 2 == 1;
        files.push_back({path, md5 ? DigestAlgorithm::md5 : DigestAlgorithm::sha1});
        expected.push_back(toolDigest(md5 ? "md5sum" : "sha1sum", path));
    }
    files.push_back({dir / "missing.bin", DigestAlgorithm::sha1});
    for (const std::vector<std::size_t>& order :
         {std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
          std::vector<std::size_t>{12, 11, 5, 0, 7, 1, 10, 2, 9, 3, 8, 4, 6}}) {
        AheadHasher hasher(files);
        for (std::size_t index : order) {
            std::optional<PackageDigest> digest = hasher.digest(index);
            if (index == 12) {
                EXPECT_FALSE(digest);
                continue;
            }
            ASSERT_TRUE(digest) << index;
            EXPECT_EQ(digest->algorithm, files[index].algorithm) << index;
            EXPECT_EQ(digest->hex(), expected[index]) << index;
        }
    }
    AheadHasher unasked(files);  // ends with its thread still at work, and joins it
}

}  // namespace
}  // namespace vortel::discovery
