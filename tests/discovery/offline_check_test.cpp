#include "discovery/offline_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "discovery/hash_file.h"
#include "reference_server.h"
#include "progress_log.h"
#include "test_support.h"

namespace vortel::discovery {
namespace {

using test::TempDir;

using Calls = std::vector<test::ProgressCall>;

class OfflineCheckTest : public ::testing::Test {
  protected:
    // A local package and the source that names it with its right digest.
    UpdateSource package(const std::string& name, std::uint64_t size, std::uint32_t seed,
                         DigestAlgorithm algorithm = DigestAlgorithm::sha1) {
        // The seed decides the contents, so a second call with the same size and seed writes the
        // same bytes elsewhere.
        test::writeBytes(folder_ / name, size, seed);
        UpdateSource source;
        // The division binds tighter than the plus: folder and name are joined first, then the
        // scheme goes in front.
        source.uri = "file://" + folder_ / name;
        source.size = static_cast<std::uint32_t>(size);
        EXPECT_TRUE(hashFile(folder_ / name, algorithm, source.hash));
        return source;
    }

    TempDir folder_;
};

TEST_F(OfflineCheckTest, VerifiesALocalFileAndReportsHowFarItRead) {
    const std::uint64_t size = 1200000;
    UpdateSource source = package("map.part1.rar", size, 1, DigestAlgorithm::md5);
    test::DebugCapture debug;
    Calls bytes;
    test::ProgressInto bytesInto(&bytes, nullptr);
    EXPECT_EQ(checkSource(source, &bytesInto), SourceCheck::verified);
    EXPECT_EQ(debug.text(), "Check \"" + source.uri + "\"\n");
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.back(), (test::ProgressCall{size, size}));
    // Every call before the last must have moved on from the one before. The last is left out
    // because it is held to the full size above and may repeat the count before it.
    for (std::size_t i = 1; i + 1 < bytes.size(); ++i) {
        EXPECT_GT(bytes[i].first, bytes[i - 1].first);
        EXPECT_EQ(bytes[i].second, size);
    }
}

TEST_F(OfflineCheckTest, ReadsThePathTheInstallWillOpen) {
    // The blank in the folder name stands unescaped in the URI, and the path has to be opened just
    // as written.
    UpdateSource source = package("My Maps/map.part1.rar", 5000, 2);
    EXPECT_EQ(checkSource(source, nullptr), SourceCheck::verified);
}

TEST_F(OfflineCheckTest, FailsAMissingACorruptAndAnUnprovableFile) {
    UpdateSource good = package("map.part1.rar", 5000, 3);
    struct Case {
        const char* name;
        UpdateSource source;
        bool reportsBytes;
    };
    UpdateSource missing = good;
    missing.uri += ".gone";
    UpdateSource corrupt = good;
    // One flipped bit keeps the digest well formed, so only the comparison after reading can fail.
    corrupt.hash.bytes[0] ^= 1;
    UpdateSource otherAlgorithm = good;
    otherAlgorithm.hash.algorithm = DigestAlgorithm::md5;
    // Cuts the 20 SHA-1 bytes to the 16 of MD5. The digest then has the right length for its
    // algorithm but the wrong value, and the file is still read before it fails.
    otherAlgorithm.hash.bytes.resize(digestLength(DigestAlgorithm::md5));
    UpdateSource folder = good;
    folder.uri = "file://" + folder_.path();
    const Case cases[] = {
        {"missing", missing, false},
        {"corrupt", corrupt, true},
        {"other algorithm", otherAlgorithm, true},
        {"a folder", folder, false},
    };
    for (const Case& c : cases) {
        Calls bytes;
        test::ProgressInto bytesInto(&bytes, nullptr);
        EXPECT_EQ(checkSource(c.source, &bytesInto), SourceCheck::failed) << c.name;
        EXPECT_EQ(!bytes.empty(), c.reportsBytes) << c.name;
        if (!bytes.empty()) {
            // A file that turns out wrong has been read to its end, since the digest is known only
            // then. A missing file or a folder fails before any byte is reported.
            EXPECT_EQ(bytes.back().first, 5000u) << c.name;
        }
    }
}

// A local source is read to its end: a FIFO hung the open for ever and /dev/zero never ends.
// Only a regular file that is not a link is read.
TEST_F(OfflineCheckTest, FailsAFifoADeviceAndALinkWithoutReadingThem) {
    UpdateSource good = package("map.part1.rar", 70000, 5);
    // The link points at a good package, which verifies under its own name at the end of the test.
    // Being a link is thus the only reason for its failure.
    std::filesystem::create_symlink(folder_ / "map.part1.rar", folder_ / "link.rar");
    test::Fifo fifo(folder_ / "fifo.rar");
    ASSERT_TRUE(fifo.ok());
    for (const std::string& path : {folder_ / "fifo.rar", std::string("/dev/zero"), folder_ / "link.rar"}) {
        UpdateSource source = good;
        source.uri = "file://" + path;
        test::DebugCapture debug;
        EXPECT_EQ(checkSource(source, nullptr), SourceCheck::failed) << path;
        EXPECT_TRUE(debug.contains(path + " is not a regular file")) << debug.text();
    }
    EXPECT_FALSE(fifo.releasedAReader());
    EXPECT_EQ(checkSource(good, nullptr), SourceCheck::verified);
}

TEST_F(OfflineCheckTest, ChecksAServedSourceThroughTheUrlReader) {
    TempDir catalog;
    test::ReferenceServer server(catalog.path());
    ASSERT_TRUE(server.start());
    UpdateSource source = package("map.part1.rar", 70000, 4);
    // Same size and seed as the local package, so the digest taken from that one also fits the
    // served copy.
    test::writeBytes(catalog / "packages/map.part1.rar", 70000, 4);
    source.uri = server.baseUrl() + "packages/map.part1.rar";
    Calls bytes;
    test::ProgressInto bytesInto(&bytes, nullptr);
    EXPECT_EQ(checkSource(source, &bytesInto), SourceCheck::verified);
    EXPECT_EQ(bytes.back(), (test::ProgressCall{70000, 70000}));
    source.uri = server.baseUrl() + "packages/none.rar";
    EXPECT_EQ(checkSource(source, nullptr), SourceCheck::failed);
}

TEST_F(OfflineCheckTest, ChecksEverySourceAndNamesTheOnesThatFail) {
    UpdateInfos list(3);
    // The third description stays without sources and voice becomes list[3]. That gives 2 + 1 + 0
    // + 1 = 4 files, the total that every progress call carries.
    list[0].sources = {package("map.part1.rar", 3000, 5), package("map.part2.rar", 3000, 6)};
    list[1].sources = {package("prog.part1.rar", 3000, 7)};
    UpdateInfo voice;
    voice.sources = {package("voice.part1.rar", 100, 8)};
    list.push_back(voice);

    test::ProgressLog log;
    std::vector<std::string> failing;
    EXPECT_EQ(checkAllSources(list, log, &failing), 0u);
    EXPECT_EQ(log.files, (Calls{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    EXPECT_TRUE(failing.empty());

    std::filesystem::remove(folder_ / "map.part2.rar");
    // The first pass has shown this list to be good, so the two failures below come from these two
    // changes alone.
    test::writeFile(folder_ / "voice.part1.rar", "damaged");
    log.files.clear();
    test::DebugCapture debug;
    EXPECT_EQ(checkAllSources(list, log, &failing), 2u);
    EXPECT_EQ(log.files.size(), 4u);  // a failure does not stop the walk
    // Failing sources are named by URI in the order of the walk: the removed one from the first
    // description, then the damaged one from the last.
    EXPECT_EQ(failing, (std::vector<std::string>{list[0].sources[1].uri, list[3].sources[0].uri}));
    // One line for each source checked; the missing and the damaged file add none of their own.
    EXPECT_EQ(debug.lines().size(), 4u);
}

TEST_F(OfflineCheckTest, CountsFilesOverDescriptionsWithoutSources) {
    // Three descriptions, of which the last has no sources, also hold three files, but split 2 + 1
    // + 0. A count over descriptions would report the first one once instead of twice.
    UpdateInfos list(3);
    list[0].sources = {package("a.rar", 10, 9), package("b.rar", 10, 10)};
    list[1].sources = {package("c.rar", 10, 11)};
    test::ProgressLog log;
    EXPECT_EQ(checkAllSources(list, log), 0u);
    EXPECT_EQ(log.files, (Calls{{1, 3}, {2, 3}, {3, 3}}));
}

}  // namespace
}  // namespace vortel::discovery
