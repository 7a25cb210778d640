/*
 * Runs single update actions against a temporary folder mapped as drive E: and compares the files
 * left on the device with what each action may change. An action holds a kind and two optional
 * parameters, and execute also receives the drive, the package folder and an optional record for a
 * program to hold back. Results are checked in three ways: the return value, the files on disk and
 * the captured debug text. The link test stands apart, since it mounts a fresh device for every
 * case and needs root.
 */
#include "install/update_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "fileengine/install_tree.h"
#include "test_support.h"

namespace vortel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using discovery::ActionKind;
using discovery::UpdateAction;
using test::DebugCapture;
using test::DriveMapping;
using test::TempDir;
using test::readFile;
using test::writeFile;

// The meaning of the parameters depends on the kind. For copy they are the target on the device
// and the source in the package, for rename the old and the new path, and for deleteAllBut the
// folder and the names to keep.
UpdateAction action(ActionKind kind, std::optional<std::string> p1, std::optional<std::string> p2) {
    return UpdateAction{kind, std::move(p1), std::move(p2)};
}

class UpdateActionsTest : public ::testing::Test {
protected:
    TempDir device_, package_;
    // Reads device_.path() during construction, so device_ must stay declared before it.
    DriveMapping drives_{{'E', device_.path()}};
};

// The folder is given with a backslash and the kept name in capitals, while the disk has slashes
// and small letters; both must still match. Only files directly in Save are deleted. Sub is tried
// as well, as the logged line shows, but it stays with its content.
TEST_F(UpdateActionsTest, DeleteAllButKeepsThePoiFileInAnyCaseAndSubFolders) {
    writeFile(device_ / "Navi/Save/kstpoi17.dat", "poi");
    writeFile(device_ / "Navi/Save/route.tmp", "x");
    writeFile(device_ / "Navi/Save/old.sav", "y");
    writeFile(device_ / "Navi/Save/Sub/inner.txt", "z");
    DebugCapture capture;
    EXPECT_TRUE(execute(action(ActionKind::deleteAllBut, "Navi\\Save", "KSTPOI17.DAT"), "E:", "", nullptr, nullptr));
    EXPECT_TRUE(fs::exists(device_ / "Navi/Save/kstpoi17.dat"));
    EXPECT_FALSE(fs::exists(device_ / "Navi/Save/route.tmp"));
    EXPECT_FALSE(fs::exists(device_ / "Navi/Save/old.sav"));
    EXPECT_TRUE(fs::exists(device_ / "Navi/Save/Sub/inner.txt"));
    EXPECT_THAT(capture.text(), HasSubstr("deleteFile(E:/Navi/Save/Sub)=4\n"));

    // An empty keep list leaves the folder alone; a missing folder deletes nothing.
    EXPECT_TRUE(execute(action(ActionKind::deleteAllBut, "Navi/Save", ""), "E:", "", nullptr, nullptr));
    EXPECT_TRUE(fs::exists(device_ / "Navi/Save/Sub"));
    // The keep list is split at spaces, so "a b" means two names. A folder that does not exist
    // counts as success.
    EXPECT_TRUE(execute(action(ActionKind::deleteAllBut, "Navi/None", "a b"), "E:", "", nullptr, nullptr));
}

// One capture collects the text of all three renames, so the two failures use different targets,
// b.txt and d.txt, to keep their messages apart. The second rename succeeds and moves a.txt away,
// which is why the third finds no source.
TEST_F(UpdateActionsTest, RenameNeverReplacesAndReportsAMissingSource) {
    writeFile(device_ / "Navi/a.txt", "a");
    writeFile(device_ / "Navi/b.txt", "b");
    DebugCapture capture;
    EXPECT_FALSE(execute(action(ActionKind::rename, "Navi/a.txt", "Navi/b.txt"), "E:", "", nullptr, nullptr));
    EXPECT_EQ(readFile(device_ / "Navi/a.txt"), "a");
    EXPECT_EQ(readFile(device_ / "Navi/b.txt"), "b");
    EXPECT_THAT(capture.text(), HasSubstr("Rename E:/Navi/a.txt to E:/Navi/b.txt=7\n"));

    EXPECT_TRUE(execute(action(ActionKind::rename, "Navi\\a.txt", "Navi\\c.txt"), "E:", "", nullptr, nullptr));
    EXPECT_EQ(readFile(device_ / "Navi/c.txt"), "a");
    EXPECT_FALSE(execute(action(ActionKind::rename, "Navi/a.txt", "Navi/d.txt"), "E:", "", nullptr, nullptr));
    EXPECT_THAT(capture.text(), HasSubstr("Rename E:/Navi/a.txt to E:/Navi/d.txt=3\n"));
}

// Files present on both sides are overwritten and files found only on the device stay. The
// held-back name is matched at any depth: Voice/Navi/Kestra.exe is not copied, and its path in the
// package is stored in heldBack.file for the caller.
TEST_F(UpdateActionsTest, CopyMergesAPackageFolderIntoTheDevice) {
    writeFile(package_ / "Voice/en/voice.dat", "new voice");
    writeFile(package_ / "Voice/Navi/Kestra.exe", "held back");
    writeFile(device_ / "Navi/Voice/en/voice.dat", "old voice");
    writeFile(device_ / "Navi/Voice/en/other.dat", "stays");
    HeldBackProgram heldBack{"Kestra.exe", {}};
    EXPECT_TRUE(execute(action(ActionKind::copy, "Navi/Voice", "Voice"), "E:", package_.path(), &heldBack,
                        nullptr));
    EXPECT_EQ(readFile(device_ / "Navi/Voice/en/voice.dat"), "new voice");
    EXPECT_EQ(readFile(device_ / "Navi/Voice/en/other.dat"), "stays");
    EXPECT_EQ(heldBack.file, package_ / "Voice/Navi/Kestra.exe");
    EXPECT_FALSE(fs::exists(device_ / "Navi/Voice/Navi/Kestra.exe"));

    // An empty first parameter puts the content directly under the device root.
    EXPECT_TRUE(execute(action(ActionKind::copy, "", "Voice"), "E:", package_.path(), nullptr, nullptr));
    // The name of the source folder is not carried over: Voice/en/voice.dat becomes en/voice.dat.
    EXPECT_EQ(readFile(device_ / "en/voice.dat"), "new voice");
}

// Both parameters are checked, for each kind of action. "Navi/../.." climbs one level to the
// device root and a second level out of it. A lone backslash means the root itself, which must not
// be emptied, whereas copy accepts an empty first parameter for the root.
TEST_F(UpdateActionsTest, RefusesParametersThatLeaveTheirBase) {
    writeFile(package_ / "data/x.txt", "x");
    writeFile(device_ / "Navi/keep.txt", "keep");
    const UpdateAction refused[] = {
        action(ActionKind::copy, "../outside", "data"),
        action(ActionKind::copy, "Navi", "..\\..\\etc"),
        action(ActionKind::copy, "Navi", "/etc"),
        action(ActionKind::rename, "Navi/keep.txt", "C:\\keep.txt"),
        action(ActionKind::deleteAllBut, "Navi/../..", "none"),
        action(ActionKind::deleteAllBut, "\\", "none"),
    };
    for (const UpdateAction& a : refused) {
        // A new capture for each action, so a message from an earlier one cannot satisfy the
        // check.
        DebugCapture capture;
        EXPECT_FALSE(execute(a, "E:", package_.path(), nullptr, nullptr))
            << a.parameter1.value_or("") << " " << a.parameter2.value_or("");
        EXPECT_THAT(capture.text(), HasSubstr("refused action parameter"));
    }
    EXPECT_EQ(readFile(device_ / "Navi/keep.txt"), "keep");
    EXPECT_FALSE(fs::exists(device_.path() + "/../outside"));
}

// Copy needs a package folder to resolve its source, so an empty one is refused. The delete and
// rename tests pass the same empty string and work, because they touch the device only.
TEST_F(UpdateActionsTest, RefusesACopyWithoutAPackageFolderAndUnknownKinds) {
    writeFile(device_ / "Navi/keep.txt", "keep");
    EXPECT_FALSE(execute(action(ActionKind::copy, "Navi", "tmp"), "E:", "", nullptr, nullptr));
    EXPECT_FALSE(execute(action(ActionKind::unknown, "Navi", "x"), "E:", "", nullptr, nullptr));
    EXPECT_EQ(readFile(device_ / "Navi/keep.txt"), "keep");
}

// Round one copies a.dat, deletes old.txt and renames x.dat to y.dat. In round two a.dat is
// written again and y.dat survives only because the keep list names it; without that entry the
// renamed file would be lost.
TEST_F(UpdateActionsTest, RunningTheSameActionsTwiceIsHarmless) {
    writeFile(package_ / "data/Navi/a.dat", "a");
    writeFile(device_ / "Navi/old.txt", "old");
    writeFile(device_ / "Navi/x.dat", "x");
    const UpdateAction actions[] = {
        action(ActionKind::copy, "", "data"),
        action(ActionKind::deleteAllBut, "Navi", "a.dat x.dat y.dat"),
        action(ActionKind::rename, "Navi/x.dat", "Navi/y.dat"),
    };
    for (int round = 0; round < 2; ++round) {
        // The results are ignored on purpose: in the second round the rename returns false, since
        // x.dat has already been moved.
        for (const UpdateAction& a : actions) execute(a, "E:", package_.path(), nullptr, nullptr);
    }
    EXPECT_EQ(readFile(device_ / "Navi/a.dat"), "a");
    EXPECT_EQ(readFile(device_ / "Navi/y.dat"), "x");
    EXPECT_FALSE(fs::exists(device_ / "Navi/old.txt"));
}

// A link on the device to a folder of the computer is never followed by an action: listing,
// deleting, moving from or onto, or copying into it fails, and the computer's folder is not
// even read.
TEST(UpdateActionsOnLinks, NoActionReachesThroughALinkOnTheDevice) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    struct Case {
        const char* what;
        ActionKind kind;
        const char* parameter1;
        const char* parameter2;
        // Rows that leave this out expect the action to fail.
        bool succeeds = false;
    };
    // The rows cover the link itself and paths below it, as source and as target, because a check
    // on only one parameter or only on the last part of a path would miss some of them.
    const Case cases[] = {
        {"delete all but, in the link", ActionKind::deleteAllBut, "RECYCLER", "keep"},
        // Below a link lies no folder of the device: nothing to delete.
        {"delete all but, below the link", ActionKind::deleteAllBut, "RECYCLER/keep", "none", true},
        {"rename from below the link onto the device", ActionKind::rename, "RECYCLER/secret.txt", "Navi/secret.txt"},
        {"rename a device file through the link", ActionKind::rename, "Navi/a.txt", "RECYCLER/planted.txt"},
        {"rename the link into the navigation folder", ActionKind::rename, "RECYCLER", "Navi/Maps"},
        {"copy into the link", ActionKind::copy, "RECYCLER", "Voice"},
        {"copy below the link", ActionKind::copy, "RECYCLER/keep", "Voice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Everything is built anew for each case, so a change made by one action cannot hide or
        // cause the outcome of the next.
        test::TmpfsMount device(4 * 1024 * 1024);
        test::Canary canary;
        TempDir package;
        ASSERT_TRUE(device.ok() && canary.ok());
        DriveMapping drives({{'E', device.path()}});
        // Navi/a.txt is the source of one rename and must still be there after every case.
        writeFile(device.path() + "/Navi/a.txt", "a");
        writeFile(package / "Voice/planted.txt", "planted");
        // The link is created on the mounted device and points to the canary folder outside it, so
        // any access through RECYCLER would land there.
        ASSERT_EQ(::symlink(canary.path().c_str(), (device.path() + "/RECYCLER").c_str()), 0);

        EXPECT_EQ(execute(action(c.kind, c.parameter1, c.parameter2), "E:", package.path(), nullptr, nullptr),
                  c.succeeds);
        // Checked for the succeeding case too: a return value of true must not mean that something
        // in the linked folder was touched.
        EXPECT_EQ(canary.disturbed(), "");
        EXPECT_EQ(readFile(device.path() + "/Navi/a.txt"), "a");
        EXPECT_FALSE(fs::exists(device.path() + "/Navi/secret.txt"));
        // The link must remain a link, neither moved by the rename nor replaced by a real folder
        // during a copy.
        EXPECT_TRUE(fs::is_symlink(device.path() + "/RECYCLER"));
    }
}

}  // namespace
}  // namespace vortel
