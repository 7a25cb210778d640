/*
 * Checks that the header file of a map folder is found, deciphered and turned into text, and that
 * each kind of failure gives its own result. The fixture mounts a file system as drive E, writes
 * header files through the test writer, and reads them back by device path with the same key and
 * chain value. The filter test needs no files. The last test holds the test writer against the
 * openssl tool, because a writer and a reader that shared one mistake would still agree with each
 * other.
 */
#include "discovery/map_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "discovery/server_settings.h"
#include "map_header_writer.h"
#include "test_support.h"

namespace vortel::discovery {
namespace {

namespace fs = std::filesystem;

class MapHeaderTest : public ::testing::Test {
  protected:
    // The mount is a member, so it has been tried before this runs. Without root the skip leaves
    // here first, and ok() is not asserted for a mount that could not succeed.
    void SetUp() override {
        if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
        ASSERT_TRUE(mount_.ok());
    }
    std::string onDevice(const std::string& path) const { return mount_.path() + "/" + path; }
    void writeHeader(const std::string& path, const std::u16string& text) {
        test::writeMapHeaderFile(onDevice(path), text, key_, chainValue_);
    }
    MapHeaderResult read(const std::string& folder, MapHeader& header) {
        return readMapHeader(folder, key_, chainValue_, header);
    }

    // Must stay declared before drives_, which takes its path while being constructed and is
    // destroyed before the mount goes away.
    test::TmpfsMount mount_{1 << 20};
    test::DriveMapping drives_{{'E', mount_.path()}};
    std::string key_ = defaultServerSettings().mapHeaderKey;
    std::string chainValue_ = defaultServerSettings().mapHeaderIv;
};

TEST_F(MapHeaderTest, DeciphersTheFirstHeaderFileOfTheFolder) {
    // Written under NAVI/MAPS but read as Navi/Maps: the folder is found whatever its case, and
    // header.folder keeps the spelling of the request.
    writeHeader("NAVI/MAPS/Europe.hdr", u"2013/12/01 Europe");
    MapHeader header;
    ASSERT_EQ(read("E:/Navi/Maps", header), MapHeaderResult::ok);
    EXPECT_EQ(header.folder, "E:/Navi/Maps");
    EXPECT_EQ(header.bytes, test::plainMapHeader(u"2013/12/01 Europe"));
    EXPECT_EQ(header.text(), u"2013/12/01 Europe");
}

TEST_F(MapHeaderTest, UsesOnlyTheFirst6144BytesOfALongerFile) {
    std::vector<std::uint8_t> bytes =
        test::encipherMapHeader(test::plainMapHeader(u"2014/08/26"), key_, chainValue_);
    // The file has 6144 + 100 = 6244 bytes. That is no multiple of the 16-byte cipher block, so a
    // reader that took the whole file could not decipher it.
    test::writeFile(onDevice("Maps/eu.HDR2"),
                    std::string(bytes.begin(), bytes.end()) + std::string(100, 'z'));
    MapHeader header;
    ASSERT_EQ(read("E:/Maps", header), MapHeaderResult::ok);
    EXPECT_EQ(header.text(), u"2014/08/26");
}

TEST_F(MapHeaderTest, TakesTheFirstHeaderFileInListingOrder) {
    writeHeader("Maps/a.hdr", u"2013/01/01");
    writeHeader("Maps/b.hdr", u"2014/02/02");
    // The order of a listing is up to the file system, so the test asks for it instead of assuming
    // that a.hdr comes before b.hdr. The two dates tell which file was read.
    DirectoryLister lister("E:/Maps");
    std::string first = lister.listEntries(nullptr).front();
    MapHeader header;
    ASSERT_EQ(read("E:/Maps", header), MapHeaderResult::ok);
    EXPECT_EQ(header.text(), first == "a.hdr" ? u"2013/01/01" : u"2014/02/02");
}

TEST_F(MapHeaderTest, FailsWithTheResultOfWhatIsWrong) {
    std::vector<std::uint8_t> whole =
        test::encipherMapHeader(test::plainMapHeader(u"2013/12/01"), key_, chainValue_);
    struct Case {
        const char* name;
        std::string file;      // created in Maps when not empty
        std::string contents;  // of that file; "<dir>" makes it a folder
        std::string key;
        std::string chainValue;
        MapHeaderResult result;
    };
    const std::string goodKey = key_, goodIv = chainValue_;
    // Cutting two digits off the key leaves it one byte short, while "zz" keeps the length and
    // spoils only the digits, so length and digits are both checked. The cipher cases use a whole
    // file, which leaves the key or chain value as the only thing wrong.
    const Case cases[] = {
        {"no folder", "", "", goodKey, goodIv, MapHeaderResult::noHeaderFile},
        {"no header", "Maps/Europe.dat", "x", goodKey, goodIv, MapHeaderResult::noHeaderFile},
        {"extension inside", "Maps/Europe.hdr.bak", "x", goodKey, goodIv,
         MapHeaderResult::noHeaderFile},
        {"one byte short", "Maps/Europe.hdr", std::string(whole.begin(), whole.end() - 1), goodKey,
         goodIv, MapHeaderResult::unreadable},
        {"empty", "Maps/Europe.hdr", "", goodKey, goodIv, MapHeaderResult::unreadable},
        {"a folder", "Maps/Europe.hdr", "<dir>", goodKey, goodIv, MapHeaderResult::unreadable},
        {"short key", "Maps/Europe.hdr", std::string(whole.begin(), whole.end()), goodKey.substr(2),
         goodIv, MapHeaderResult::badCipher},
        {"key not hex", "Maps/Europe.hdr", std::string(whole.begin(), whole.end()),
         "zz" + goodKey.substr(2), goodIv, MapHeaderResult::badCipher},
        {"empty chain value", "Maps/Europe.hdr", std::string(whole.begin(), whole.end()), goodKey,
         "", MapHeaderResult::badCipher},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mount lives through all the cases, so the file of the case before has to go. In the
        // "no folder" case nothing is created afterwards and Maps itself is missing.
        fs::remove_all(onDevice("Maps"));
        if (c.contents == "<dir>") {
            fs::create_directories(onDevice(c.file));
        } else if (!c.file.empty()) {
            test::writeFile(onDevice(c.file), c.contents);
        }
        MapHeader header;
        // A marker that shows whether a failing read wrote into the caller's header.
        header.folder = "untouched";
        EXPECT_EQ(readMapHeader("E:/Maps", c.key, c.chainValue, header), c.result);
        EXPECT_EQ(header.folder, "untouched");
    }
}

TEST(MapHeaderFilter, TakesExtensionsBeginningWithHdrInAnyCase) {
    struct Case {
        const char* name;
        bool taken;
    };
    const Case cases[] = {
        {"Europe.hdr", true},   {"EUROPE.HDR", true}, {"eu.Hdr2", true},
        {"a.b.hdr", true},      {".hdr", true},       {"hdr", false},
        {"Europe.xhdr", false}, {"Europe.hd", false}, {"Europe.hdr.bak", false},
    };
    // No drive is mapped here: the lister only fills the filter's first argument, and the names
    // alone decide.
    DirectoryLister lister("E:/Maps");
    MyFilenameFilterMH filter;
    for (const Case& c : cases) EXPECT_EQ(filter.accept(lister, c.name), c.taken) << c.name;
}

// An outside tool enciphering the rotated buffer must give what the header reader deciphers:
// it pins the cipher, the chain and the place where the stream starts.
TEST(MapHeaderCipher, MatchesTheOpensslToolOnTheRotatedStream) {
    if (test::runCommand("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl tool";
    const ServerSettings settings = defaultServerSettings();
    std::vector<std::uint8_t> plain = test::plainMapHeader(u"2013/12/01");
    std::vector<std::uint8_t> stream(plain);
    // Moves the byte at 5632 to the front, so the stream begins with the last 6144 - 5632 = 512
    // bytes of the header and goes on with its start.
    std::rotate(stream.begin(), stream.begin() + 5632, stream.end());

    test::TempDir work;
    test::writeFile(work / "stream", std::string(stream.begin(), stream.end()));
    // Without -nopad the tool would add a full block to input that already ends on a block
    // boundary, and the size check below would fail.
    ASSERT_EQ(test::runCommand("openssl enc -aes-128-cbc -nopad -K " + settings.mapHeaderKey +
                               " -iv " + settings.mapHeaderIv + " -in " + (work / "stream") +
                               " -out " + (work / "enciphered")),
              0);
    std::string enciphered = test::readFile(work / "enciphered");
    ASSERT_EQ(enciphered.size(), kMapHeaderSize);
    std::vector<std::uint8_t> file(enciphered.begin(), enciphered.end());
    // Undoes the rotation: the last 5632 bytes go to the front, which puts the first enciphered
    // byte back at offset 5632.
    std::rotate(file.begin(), file.end() - 5632, file.end());
    EXPECT_EQ(file, test::encipherMapHeader(plain, settings.mapHeaderKey, settings.mapHeaderIv));

    std::optional<MapHeaderCipher> cipher =
        mapHeaderCipherFromHex(settings.mapHeaderKey, settings.mapHeaderIv);
    ASSERT_TRUE(cipher);
    // Deciphers in place, so the comparison with the writer's output has to come before it.
    ASSERT_TRUE(decipherMapHeader(file, *cipher));
    EXPECT_EQ(file, plain);
}

}  // namespace
}  // namespace vortel::discovery
