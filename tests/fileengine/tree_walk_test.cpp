/*
 * Checks the directory walks: collecting a tree, filtering names, finding a folder by name and
 * deleting a folder's contents. The trees are built in temporary folders, some of them mapped to
 * drive E because certain filter rules depend on the path starting at a drive. The collecting
 * tests go through one helper that returns files, folders and the byte total together.
 */
#include "fileengine/tree_walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fileengine/filename_filters.h"
#include "test_support.h"

namespace vortel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using test::DebugCapture;
using test::DriveMapping;
using test::TempDir;
using test::writeFile;

// Entries of one folder come in the file system's own order, so tests sort the lists wherever that
// order is not what they check.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

struct Collection {
    std::vector<std::string> files, dirs;
    std::uint64_t bytes = 0;
};

// The length of the root tells collectTree how much of each path to cut off: with "E:" the folder
// E:/Navi is listed as "Navi".
Collection collect(const std::string& root, const FilenameFilter* filter, const std::string* excluded = nullptr) {
    Collection c;
    collectTree(root, root.size(), filter, excluded, c.files, c.dirs, c.bytes);
    return c;
}

TEST(FilterBDF, LeavesOutSystemFoldersOnlyAtADriveRoot) {
    TempDir drive;
    for (const char* name : {"RECYCLER", "System Volume Information", "Recycled", "recycler", "Navi/RECYCLER"}) {
        fs::create_directories(drive / name);
    }
    writeFile(drive / "RECYCLER/junk.bin", "junk");
    DriveMapping drives({{'E', drive.path()}});
    MyFilenameFilterBDF filter;

    Collection atRoot = collect("E:", &filter);
    // The lower-case "recycler" stays, so this filter compares names exactly, and Navi/RECYCLER
    // stays because it is not at the root. The skipped folders are not entered either, hence no
    // junk.bin.
    EXPECT_THAT(sorted(atRoot.dirs), ElementsAre("Navi", "Navi/RECYCLER", "recycler"));
    EXPECT_TRUE(atRoot.files.empty());

    // The same folder given as a native path is no drive root: nothing is left out.
    Collection native = collect(drive.path(), &filter);
    // The five folders named above plus Navi, which was created as a parent, make six.
    EXPECT_EQ(native.dirs.size(), 6u);
}

TEST(FilterCUF, LeavesOutMapsOnlyInsideNavi) {
    TempDir drive;
    fs::create_directories(drive / "navi/MAPS");
    fs::create_directories(drive / "navi/Save/Maps");
    writeFile(drive / "navi/MAPS/europe.map", std::string(10, 'm'));
    writeFile(drive / "navi/Save/Maps/route.dat", "r");
    writeFile(drive / "Maps/top.dat", "t");
    DriveMapping drives({{'E', drive.path()}});
    MyFilenameFilterCUF filter;

    // Here case does not matter: navi/MAPS is left out with its 10 bytes. Maps at the root and
    // navi/Save/Maps stay, since neither lies directly in navi, and their two one-byte files make
    // the total of 2.
    Collection c = collect("E:", &filter);
    EXPECT_THAT(sorted(c.dirs), ElementsAre("Maps", "navi", "navi/Save", "navi/Save/Maps"));
    EXPECT_THAT(sorted(c.files), ElementsAre("Maps/top.dat", "navi/Save/Maps/route.dat"));
    EXPECT_EQ(c.bytes, 2u);
}

TEST(FilterCF, TakesFoldersOnly) {
    TempDir dir;
    fs::create_directories(dir / "sub");
    writeFile(dir / "file", "x");
    DirectoryLister lister(dir.path());
    MyFilenameFilterCF filter;
    EXPECT_THAT(lister.listEntries(&filter), ElementsAre("sub"));
    EXPECT_THAT(lister.listEntries(nullptr), UnorderedElementsAre("sub", "file"));
    // A folder that does not exist lists as empty instead of failing.
    EXPECT_TRUE(DirectoryLister(dir / "missing").listEntries(nullptr).empty());
}

TEST(CollectTree, ListsDirectoriesInPreOrderAndCountsReadableSizes) {
    TempDir root;
    writeFile(root / "a/b/c/deep.bin", std::string(100, 'x'));
    writeFile(root / "a/one.txt", "12345");
    fs::create_symlink(root / "nowhere", root / "a/dangling");

    Collection c = collect(root.path(), nullptr);
    // A parent comes before its children, so a caller can create the folders in list order. This
    // list is not sorted because its order is what is being checked.
    EXPECT_THAT(c.dirs, ElementsAre("a", "a/b", "a/b/c"));
    // A dangling entry counts as a file whose size cannot be read: listed, adds nothing.
    EXPECT_THAT(sorted(c.files), ElementsAre("a/b/c/deep.bin", "a/dangling", "a/one.txt"));
    EXPECT_EQ(c.bytes, 105u);
}

TEST(CollectTree, SkipsTheExcludedNameAtAnyDepthInAnyCase) {
    TempDir root;
    writeFile(root / "nav.exe", "1");
    writeFile(root / "x/NAV.EXE", "22");
    writeFile(root / "x/other.exe", "333");
    std::string excluded = "Nav.exe";
    // Both nav.exe and x/NAV.EXE match "Nav.exe", and their sizes are left out too: only the 3
    // bytes of other.exe count.
    Collection c = collect(root.path(), nullptr, &excluded);
    EXPECT_THAT(c.files, ElementsAre("x/other.exe"));
    EXPECT_EQ(c.bytes, 3u);
}

TEST(CollectTree, DoesNotFollowALinkToAFolder) {
    TempDir root;
    writeFile(root / "real/f.txt", "f");
    // The link points back to the root, so a walk that followed it would go round in circles. It
    // is listed as a file instead of a folder.
    fs::create_directory_symlink(root.path(), root / "real/loop");
    Collection c = collect(root.path(), nullptr);
    EXPECT_THAT(c.dirs, ElementsAre("real"));
    EXPECT_THAT(sorted(c.files), ElementsAre("real/f.txt", "real/loop"));
}

TEST(CollectTree, MissingRootCollectsNothing) {
    TempDir root;
    Collection c = collect(root / "missing", nullptr);
    EXPECT_TRUE(c.files.empty() && c.dirs.empty());
    EXPECT_EQ(c.bytes, 0u);
}

TEST(FindDirectory, PrefersADeepMatchInAnEarlierSibling) {
    TempDir base;
    fs::create_directories(base / "A/x/maps");
    fs::create_directories(base / "B/Maps");
    // Which sibling the file system lists first decides; find it out rather than assume.
    std::vector<std::string> order = DirectoryLister(base.path()).listEntries(nullptr);
    // The search goes down into one sibling before it looks at the next. If A is listed first,
    // A/x/maps wins although B/Maps lies nearer to the base; "maps" also shows that case is
    // ignored.
    std::string expected = order.front() == "A" ? base / "A/x/maps" : base / "B/Maps";

    MyFilenameFilterCF filter;
    std::string found = "untouched";
    bool isFound = false;
    findDirectory(base.path(), "Maps", filter, found, isFound);
    EXPECT_TRUE(isFound);
    EXPECT_EQ(found, expected);

    std::string none = "untouched";
    bool noneFound = false;
    findDirectory(base.path(), "Voice", filter, none, noneFound);
    EXPECT_FALSE(noneFound);
    // On a miss the output path keeps its old value, so callers have to look at the flag and not
    // at the path.
    EXPECT_EQ(none, "untouched");
}

TEST(EmptyDirectory, DeletesEverythingInsideAndLogsEachDeletion) {
    TempDir dir;
    writeFile(dir / "top.txt", "x");
    writeFile(dir / "sub/inner.txt", "y");
    ASSERT_TRUE(fs::exists(dir / "sub/inner.txt"));
    // A file marked read-only has to be deleted like the others.
    fs::permissions(dir / "sub/inner.txt", fs::perms::owner_read);

    DebugCapture capture;
    emptyDirectory(dir.path());
    EXPECT_TRUE(fs::is_directory(dir.path()));
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // The order of siblings is up to the file system, so the lines are compared as a set. The
    // folder itself, dir, has no line because it stays.
    EXPECT_THAT(capture.lines(), UnorderedElementsAre("deleteFile(" + dir / "top.txt" + ")=0\n",
                                                      "deleteFile(" + dir / "sub/inner.txt" + ")=0\n",
                                                      "deleteDirectory(" + dir / "sub" + ")=0\n"));

    emptyDirectory(dir.path());
    EXPECT_EQ(capture.lines().size(), 3u);  // an empty folder writes no line
}

TEST(ClearDirectory, DeletesEverythingInsideQuietly) {
    TempDir drive;
    writeFile(drive / "Navi/a.txt", "x");
    writeFile(drive / "b/c/d.txt", "y");
    DriveMapping drives({{'E', drive.path()}});
    DebugCapture capture;
    // Unlike emptyDirectory, this deletes the same kind of tree without writing a debug line; the
    // drive root itself remains.
    clearDirectory("E:");
    EXPECT_TRUE(fs::is_empty(drive.path()));
    EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace vortel
