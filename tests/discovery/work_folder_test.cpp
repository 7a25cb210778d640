#include "discovery/work_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "test_support.h"

namespace vortel::discovery {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

unsigned modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

constexpr uid_t kOtherUser = 65534;  // nobody

TEST(WorkFolder, IsAPrivateFolderInTheUsersStateFolder) {
    test::TempDir dir;
    {
        ScopedEnv state("XDG_STATE_HOME", dir / "state");
        EXPECT_EQ(getWorkFolder(), dir / "state/vortel/");
        EXPECT_EQ(prepareWorkFolder(getWorkFolder()), WorkFolderResult::cannotCreate);  // one level only
        ASSERT_EQ(prepareWorkFolder(getWorkFolder(), MissingParents::create), WorkFolderResult::ready);
        EXPECT_EQ(modeOf(dir / "state/vortel"), 0700u);
        EXPECT_EQ(modeOf(dir / "state"), 0700u);
        EXPECT_TRUE(ensureWorkFolder(getWorkFolder()));  // found as it was left
    }
    ScopedEnv state("XDG_STATE_HOME", std::nullopt);
    ScopedEnv home("HOME", dir / "home");
    EXPECT_EQ(getWorkFolder(), dir / "home/.local/state/vortel/");
    ASSERT_EQ(prepareWorkFolder(getWorkFolder(), MissingParents::create), WorkFolderResult::ready);
    EXPECT_EQ(modeOf(dir / "home/.local/state/vortel"), 0700u);
}

// Another local user who put a link or a folder of their own there first gets nothing: the
// folder is refused with a message that names it, and nothing is written anywhere.
TEST(WorkFolder, RefusesALinkAFileAndAFolderOfAnotherUser) {
    test::TempDir dir;
    fs::create_directories(dir / "theirs");
    fs::create_directories(dir / "state");
    ScopedEnv state("XDG_STATE_HOME", dir / "state");
    const std::string folder = getWorkFolder();

    fs::create_directory_symlink(dir / "theirs", dir / "state/vortel");
    EXPECT_EQ(prepareWorkFolder(folder), WorkFolderResult::isLink);
    EXPECT_FALSE(ensureWorkFolder(folder));
    const std::string message = workFolderProblem(WorkFolderResult::isLink, folder);
    EXPECT_NE(message.find(dir / "state/vortel"), std::string::npos) << message;
    EXPECT_NE(message.find("symbolic link"), std::string::npos) << message;
    EXPECT_TRUE(fs::is_empty(dir / "theirs"));
    // A dangling link is not followed to make the folder it names either.
    fs::remove(dir / "state/vortel");
    fs::create_directory_symlink(dir / "theirs/new", dir / "state/vortel");
    EXPECT_EQ(prepareWorkFolder(folder), WorkFolderResult::isLink);
    EXPECT_TRUE(fs::is_empty(dir / "theirs"));

    fs::remove(dir / "state/vortel");
    test::writeFile(dir / "state/vortel", "a file");
    EXPECT_EQ(prepareWorkFolder(folder), WorkFolderResult::notAFolder);

    if (!test::isRoot()) GTEST_SKIP() << "giving a folder to another user needs root";
    fs::remove(dir / "state/vortel");
    fs::create_directory(dir / "state/vortel");
    ASSERT_EQ(::chown((dir / "state/vortel").c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(prepareWorkFolder(folder), WorkFolderResult::notOwned);
    EXPECT_NE(workFolderProblem(WorkFolderResult::notOwned, folder).find("another user"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir / "state/vortel"));
}

// The shared folder of earlier versions is still looked at for an interrupted install, but only
// when no one else could have put anything into it.
TEST(WorkFolder, TheOldSharedFolderCountsOnlyWhenItIsTheUsersOwn) {
    test::TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path());
    const std::string old = dir / "_vortel_";
    EXPECT_FALSE(ownLegacyWorkFolder().has_value());
    fs::create_directory(old);
    ::chmod(old.c_str(), 0755);
    EXPECT_EQ(ownLegacyWorkFolder(), old + "/");
    ::chmod(old.c_str(), 0777);
    EXPECT_FALSE(ownLegacyWorkFolder().has_value());
    fs::remove(old);
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", old);
    EXPECT_FALSE(ownLegacyWorkFolder().has_value());
    if (!test::isRoot()) return;
    fs::remove(old);
    fs::create_directory(old);
    ::chmod(old.c_str(), 0755);
    ASSERT_EQ(::chown(old.c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_FALSE(ownLegacyWorkFolder().has_value());
}

TEST(WorkFolderSpace, WarnsBelow999MiB) {
    EXPECT_TRUE(needsWorkSpaceWarning(998));
    EXPECT_FALSE(needsWorkSpaceWarning(999));
    EXPECT_FALSE(needsWorkSpaceWarning(1u << 20));
    EXPECT_FALSE(needsWorkSpaceWarning(std::uint64_t{1} << 32));  // once taken as 0 MiB free
}

}  // namespace
}  // namespace vortel::discovery
