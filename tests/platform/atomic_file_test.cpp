/*
 * Checks that writeFileAtomically either puts the whole new content in place or leaves what was
 * there. A table prepares different things at the target path, calls the function and looks at
 * content, kind, permissions and leftover names; a second test makes the write fail for lack of
 * space. namesIn() and modeOf() supply the views of the folder and the file that both outcomes are
 * judged by.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "test_support.h"

namespace vortel::platform {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Folder iteration has no fixed order; sorting lets two listings be compared directly.
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const std::string& path) {
    // Starting from zero makes a failed lstat give mode 0, which matches none of the modes
    // expected of a written file.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    // Drops the file type and keeps the permission, set-id and sticky bits.
    return st.st_mode & 07777;
}

// What was at the path before, and what must be there after: the new content in a regular file
// with the old file's permissions, or, where the write cannot be done, the old file untouched.
TEST(AtomicFile, ReplacesTheFileWholeOrLeavesItAsItWas) {
    struct Case {
        const char* name;
        std::function<void(const std::string& folder, const std::string& file)> before;
        bool written;
        // Compared only where the write succeeds, so the 0 of the last case is never looked at.
        mode_t mode;
    } cases[] = {
        {"new file", [](const std::string&, const std::string&) {}, true, 0644},
        {"existing file keeps its permissions",
         [](const std::string&, const std::string& file) {
             writeFile(file, "stage=backup\n");
             ::chmod(file.c_str(), 0600);
         },
         true, 0600},
        {"a link is replaced, its target untouched",
         [](const std::string& folder, const std::string& file) {
             writeFile(folder + "/target", "canary\n");
             fs::create_symlink(folder + "/target", file);
         },
         true, 0644},
        {"a folder in the way",
         [](const std::string&, const std::string& file) { fs::create_directories(file + "/inside"); }, false, 0},
    };
    // A new file's mode depends on the process mask. With 022 a request for 0666 gives the
    // expected 0644, whatever mask the tests were started with.
    const mode_t savedMask = ::umask(022);
    for (const Case& c : cases) {
        TempDir folder;
        const std::string file = folder / "install.journal";
        c.before(folder.path(), file);
        // Taken after the preparation, so that only entries added by the write itself can make a
        // difference.
        const std::vector<std::string> namesBefore = namesIn(folder.path());
        EXPECT_EQ(writeFileAtomically(file, "stage=install\ndeviceRoot=E:\n"), c.written) << c.name;
        if (c.written) {
            // symlink_status does not follow a link, so a link left in place fails here even if
            // its target holds the new content.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << c.name;
            EXPECT_EQ(readFile(file), "stage=install\ndeviceRoot=E:\n") << c.name;
            EXPECT_EQ(modeOf(file), c.mode) << c.name;
            if (fs::exists(folder / "target")) {
                EXPECT_EQ(readFile(folder / "target"), "canary\n") << c.name;
            }
        } else {
            EXPECT_EQ(namesIn(folder.path()), namesBefore) << c.name;  // no temporary file left
        }
    }
    ::umask(savedMask);
}

TEST(AtomicFile, AFullDriveKeepsTheOldFileAndLeavesNoTemporaryFile) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    test::TmpfsMount drive(64 << 10);
    if (!drive.ok()) GTEST_SKIP() << "tmpfs cannot be mounted here";
    const std::string file = drive.path() + "/VORTEL.conf";
    writeFile(file, "language=1\n");
    // 256 KiB cannot fit on a 64 KiB drive, so the write runs out of space however the old file is
    // treated.
    EXPECT_FALSE(writeFileAtomically(file, std::string(256 << 10, 'x')));
    EXPECT_EQ(readFile(file), "language=1\n");
    EXPECT_EQ(namesIn(drive.path()), std::vector<std::string>{"VORTEL.conf"});
}

}  // namespace
}  // namespace vortel::platform
