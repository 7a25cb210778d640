#include "platform/drive_root.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "test_support.h"

namespace vortel::platform {
namespace {

namespace fs = std::filesystem;
using test::DriveMapping;
using test::TempDir;

// A device on a tmpfs of its own, and a second mount of the same file system out of the
// program's sight: what the device holds stays visible once it is unmounted from its folder,
// and it can come back there whole.
class Card {
  public:
    Card() : point_(parent_ / "card"), kept_(parent_ / "kept") {
        fs::create_directories(point_);
        fs::create_directories(kept_);
        ok_ = ::mount("tmpfs", point_.c_str(), "tmpfs", 0, "size=8m") == 0 &&
              ::mount(point_.c_str(), kept_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;
    ~Card() {
        ::umount2(point_.c_str(), MNT_DETACH);
        ::umount2(kept_.c_str(), MNT_DETACH);
    }
    bool ok() const { return ok_; }
    const std::string& point() const { return point_; }
    const std::string& kept() const { return kept_; }
    bool unmount() { return ::umount2(point_.c_str(), MNT_DETACH) == 0; }
    bool plugBackIn() {
        return ::mount(kept_.c_str(), point_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }

  private:
    TempDir parent_;
    std::string point_;
    std::string kept_;
    bool ok_ = false;
};

std::vector<std::string> entriesBelow(const std::string& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        entries.push_back(fs::relative(entry.path(), folder).string());
    }
    return entries;
}

bool writeOnce(const std::string& path, const std::string& text) {
    File file;
    return file.open(path, File::Mode::writeTruncate) &&
           file.write(text.data(), text.size()) == static_cast<std::int64_t>(text.size());
}

// Every way a job writes to a device, each given the drive path of what it writes.
struct Write {
    const char* name;
    std::function<bool(const std::string& drivePath, const std::string& mount)> run;
};

std::vector<Write> everyWrite() {
    return {
        {"a file", [](const std::string& p,
                      const std::string&) { return writeOnce(nativePath(p + ".txt"), "x"); }},
        {"a file by its native path, found beneath the drive's folder",
         [](const std::string& p, const std::string& mount) {
             return writeOnce(mount + p.substr(2) + ".bin", "x");
         }},
        {"folders by their native path",
         [](const std::string& p, const std::string& mount) {
             return makeDirectories(mount + p.substr(2) + ".d/a");
         }},
        {"a folder",
         [](const std::string& p, const std::string&) {
             return makeDirectory(nativePath(p)) == FileResult::ok;
         }},
        {"folders", [](const std::string& p,
                       const std::string&) { return makeDirectories(nativePath(p + "/a/b")); }},
        {"a move",
         [](const std::string& p, const std::string&) {
             int error = 0;
             return moveNoReplace(nativePath("E:/Navi/keep.txt"), nativePath(p + ".moved"),
                                  error) == FileResult::ok;
         }},
    };
}

TEST(DriveRootHold, AWriteAfterTheDeviceWentNeverReachesItsFolderAndReachesTheDeviceWhenItIsBack) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    Card card;
    ASSERT_TRUE(card.ok());
    DriveMapping drives({{'E', card.point()}});
    ASSERT_TRUE(makeDirectories(nativePath("E:/Navi")));
    ASSERT_TRUE(writeOnce(nativePath("E:/Navi/keep.txt"), "mine"));

    DriveRootHold hold;
    ASSERT_TRUE(hold.renew("E:"));
    ASSERT_TRUE(hold.holding());
    ASSERT_TRUE(card.unmount());
    ASSERT_TRUE(fs::is_directory(card.point()));  // the folder stays, the computer's disk now
    for (const char* folderDrives : {"1", "0"}) {
        // Without the tests' switch the folder left behind is no drive at all; paths already
        // resolved below it still belong to the held device.
        test::ScopedEnv switched("VORTEL_TEST_FOLDER_DRIVES", folderDrives);
        for (const Write& write : everyWrite()) {
            SCOPED_TRACE(std::string(write.name) + ", folder drives " + folderDrives);
            EXPECT_FALSE(write.run("E:/Navi/gone", card.point()));
        }
    }
    EXPECT_EQ(nativePath("E:/Navi/keep.txt"), "");
    EXPECT_EQ(entriesBelow(card.point()), std::vector<std::string>{});
    // Nor does a new hold take the folder for the device when it is asked whether it is.
    EXPECT_FALSE(hold.renew("E:", [] { return false; }));
    EXPECT_FALSE(writeOnce(nativePath("E:/Navi/after.txt"), "x"));
    EXPECT_EQ(entriesBelow(card.point()), std::vector<std::string>{});

    // The same file system back in its folder is reached through the same hold.
    ASSERT_TRUE(card.plugBackIn());
    int n = 0;
    for (const Write& write : everyWrite()) {
        SCOPED_TRACE(write.name);
        EXPECT_TRUE(write.run("E:/Navi/back" + std::to_string(n++), card.point()));
    }
    EXPECT_TRUE(fs::exists(card.kept() + "/Navi/back0.txt"));
    EXPECT_TRUE(fs::exists(card.kept() + "/Navi/back5.moved"));
}

TEST(DriveRootHold, AnotherVolumeInTheFolderIsReachedOnlyOnceItIsFoundToBeTheDevice) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    Card card;
    ASSERT_TRUE(card.ok());
    DriveMapping drives({{'E', card.point()}});
    DriveRootHold hold;
    ASSERT_TRUE(hold.renew("E:"));
    ASSERT_TRUE(card.unmount());
    ASSERT_EQ(::mount("tmpfs", card.point().c_str(), "tmpfs", 0, "size=8m"), 0);
    EXPECT_FALSE(writeOnce(nativePath("E:/other.txt"), "x"));
    EXPECT_FALSE(hold.renew("E:", [] { return false; }));
    EXPECT_FALSE(writeOnce(nativePath("E:/other.txt"), "x"));
    EXPECT_TRUE(hold.renew("E:", [] { return true; }));
    EXPECT_TRUE(writeOnce(nativePath("E:/other.txt"), "x"));
    EXPECT_TRUE(fs::exists(card.point() + "/other.txt"));
    EXPECT_FALSE(fs::exists(card.kept() + "/other.txt"));
    hold.release();
    EXPECT_EQ(::umount2(card.point().c_str(), 0), 0);  // nothing keeps it busy
}

// While a format service has the volume the drive is reached by nothing: neither its old root
// nor its folder. Once found again, it is; and released, it is reached by its folder again.
TEST(DriveRootHold, ASuspendedHoldReachesNothingUntilItIsRenewed) {
    TempDir root;
    DriveMapping drives({{'E', root.path()}});
    DriveRootHold hold;
    ASSERT_TRUE(hold.renew("E:"));
    hold.suspend();
    EXPECT_TRUE(hold.holding());
    EXPECT_EQ(nativePath("E:/new.txt"), "");
    EXPECT_FALSE(writeOnce(root / "new.txt", "x"));
    EXPECT_FALSE(hold.renew("E:", [] { return false; }));
    EXPECT_FALSE(writeOnce(root / "new.txt", "x"));
    ASSERT_TRUE(hold.renew("E:", [] { return true; }));
    EXPECT_TRUE(writeOnce(nativePath("E:/new.txt"), "x"));
    hold.suspend();
    hold.release();
    EXPECT_FALSE(hold.holding());
    EXPECT_TRUE(writeOnce(nativePath("E:/after.txt"), "x"));
    EXPECT_TRUE(fs::exists(root / "after.txt"));
}

// Below the hold, names are still found in any letter case, and links are still not followed.
TEST(DriveRootHold, KeepsCaseInsensitiveResolutionAndRefusesLinks) {
    TempDir root;
    TempDir outside;
    DriveMapping drives({{'E', root.path()}});
    fs::create_directories(root / "NAVI/Save");
    fs::create_symlink(outside.path(), root / "NAVI/Link");
    DriveRootHold hold;
    ASSERT_TRUE(hold.renew("E:"));
    EXPECT_EQ(nativePath("E:/navi/save/new.dat"), root.path() + "/NAVI/Save/new.dat");
    EXPECT_TRUE(writeOnce(nativePath("E:/navi/save/new.dat"), "x"));
    EXPECT_TRUE(fs::exists(root / "NAVI/Save/new.dat"));
    EXPECT_FALSE(writeOnce(nativePath("E:/navi/link/x.dat"), "x"));
    EXPECT_FALSE(makeDirectories(nativePath("E:/navi/link/deeper")));
    EXPECT_TRUE(fs::is_empty(outside.path()));
    std::vector<std::string> names;
    EXPECT_TRUE(listDirectory(nativePath("E:"), names));
    EXPECT_EQ(names, std::vector<std::string>{"NAVI"});
    EXPECT_TRUE(listDirectory(nativePath("E:"), names));  // each listing starts at the start
    EXPECT_EQ(names, std::vector<std::string>{"NAVI"});
}

}  // namespace
}  // namespace vortel::platform
