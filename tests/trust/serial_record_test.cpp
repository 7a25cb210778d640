/*
 * Checks a store that keeps one highest number per place string, as text lines of number, space,
 * place. The fixture points XDG_STATE_HOME into a temporary folder, so each test starts with no
 * record, and the tests then go through the record functions or write the file directly.
 */
#include "trust/serial_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "test_support.h"

namespace vortel::test {
namespace {

class SerialRecord : public ::testing::Test {
protected:
    TempDir dir_;
    // Must stay declared after dir_, whose path its initializer uses; members are built in
    // declaration order.
    ScopedEnv state_{"XDG_STATE_HOME", dir_ / "state"};
};

TEST_F(SerialRecord, KeepsTheHighestPerPlaceInTheStateFolderOnly) {
    EXPECT_EQ(trust::serialRecordFile(), dir_ / "state/vortel-trust/serials");
    EXPECT_FALSE(trust::highestSerial("a"));
    EXPECT_TRUE(trust::recordSerial("http://a/ mapindex=1 apindex=2", 5));
    EXPECT_TRUE(trust::recordSerial("http://a/ mapindex=1 apindex=2", 3));  // never lowered
    // A recorded 0 must read back as 0, distinct from the empty result for an unknown place.
    EXPECT_TRUE(trust::recordSerial("control file", 0));
    EXPECT_EQ(trust::highestSerial("http://a/ mapindex=1 apindex=2"), 5u);
    EXPECT_EQ(trust::highestSerial("control file"), 0u);
    EXPECT_FALSE(trust::highestSerial("http://a/ mapindex=1 apindex=3"));
    // The largest 64-bit unsigned value, 2^64 - 1, must survive the trip through text.
    EXPECT_TRUE(trust::recordSerial("http://a/ mapindex=1 apindex=2", 18446744073709551615ull));
    EXPECT_EQ(trust::highestSerial("http://a/ mapindex=1 apindex=2"), 18446744073709551615ull);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "state/vortel-trust").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "state/vortel"));  // not the work folder
}

TEST_F(SerialRecord, AFolderThatIsALinkIsNotWrittenThrough) {
    std::filesystem::create_directories(dir_ / "elsewhere");
    std::filesystem::create_directories(dir_ / "state");
    // The link's target exists, so the refusal below can't come from a dangling link.
    std::filesystem::create_directory_symlink(dir_ / "elsewhere", dir_ / "state/vortel-trust");
    EXPECT_FALSE(trust::recordSerial("place", 4));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere/serials"));
}

TEST_F(SerialRecord, DamagedLinesAndPlacesOfTwoLinesAreSkipped) {
    // The valid 7 follows a line with no number, so reading must continue past damage.
    writeFile(dir_ / "state/vortel-trust/serials", "x place\n7 place\n\n12\n9 other\n");
    EXPECT_EQ(trust::highestSerial("place"), 7u);
    EXPECT_FALSE(trust::recordSerial("two\nlines", 9));
    EXPECT_FALSE(trust::highestSerial("two\nlines"));
}

}  // namespace
}  // namespace vortel::test
