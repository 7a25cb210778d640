// vortel-cli detect on real tmpfs drives mapped through VORTEL_DRIVES.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "cli_support.h"
#include "test_support.h"

namespace vortel::test {
namespace {

// 64 bits wide, so that a product with it is too: 600 of these are 629145600 bytes.
constexpr std::uint64_t kMiB = 1024 * 1024;

// A drive of the given size with the given folders at its root.
struct DriveSpec {
    char letter;
    // Counted in units of kMiB, not in millions of bytes.
    std::uint64_t megabytes;
    std::vector<std::string> folders;
};

// Mounts one tmpfs for each spec and builds the table that VORTEL_DRIVES takes, such as E=/a;F=/b.
// It owns the mounts, so it has to outlive the run that looks at them. Check ok() before using
// env().
class Drives {
  public:
    explicit Drives(const std::vector<DriveSpec>& specs) {
        for (const DriveSpec& spec : specs) {
            auto mount = std::make_unique<TmpfsMount>(spec.megabytes * kMiB);
            // Leaves ok_ false, and the test then skips itself instead of running with only some
            // of its drives.
            if (!mount->ok()) return;
            for (const std::string& folder : spec.folders) {
                std::filesystem::create_directories(mount->path() + "/" + folder);
            }
            // Appended piece by piece: GCC 12's -Wrestrict misfires on a chain of operator+.
            if (!table_.empty()) table_ += ';';
            table_ += spec.letter;
            table_ += '=';
            table_ += mount->path();
            // Comes last, because mount is null once it has been moved and its path is needed for
            // the table above.
            mounts_.push_back(std::move(mount));
        }
        ok_ = true;
    }
    bool ok() const { return ok_; }
    // The quotes are needed as soon as there are two drives: a bare ; would end the shell command.
    // The space at the end keeps the assignment apart from the program's name.
    std::string env() const { return "VORTEL_DRIVES=" + quote(table_) + " "; }

  private:
    std::vector<std::unique_ptr<TmpfsMount>> mounts_;
    std::string table_;
    bool ok_ = false;
};

// Writes a control file with one program description, type 2, whose path is the caller's. The
// digest only has the length of a SHA-1, 40 digits. The file lives as long as dir does.
std::string controlFileWithProgramPath(const TempDir& dir, const std::string& path) {
    std::string file = dir / "update.xml";
    // A model that is not connected directly: its card goes into a card reader.
    writeFile(file,
              updateDocument(
                  {{2, "V3.4.1", path, {{"http://h/prog.rar", 1, std::string(40, 'c')}}, "M9"}}));
    return file;
}

TEST(CliDetect, FindsTheOneDriveOfDeviceSizeWithTheNavigationFolder) {
    if (!isRoot()) GTEST_SKIP() << "mounting tmpfs needs root";
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<DriveSpec> drives;
        std::string options;
        std::string drive;
    };
    // The 100 MiB drive holds Navi as well, so only its size can rule it out. In the last row the
    // control file's path Route\Kestra.exe makes Route the folder to look for; E: with its Navi no
    // longer matches, and G: is the answer.
    const Case kCases[] = {
        {"Navi on a 600 MiB drive", {{'E', 600, {"Navi"}}}, "", "E:"},
        {"a drive too small for a device is passed over",
         {{'D', 100, {"Navi"}}, {'F', 600, {"Navi"}}},
         "",
         "F:"},
        {"the program description's folder",
         {{'E', 600, {"Navi"}}, {'G', 600, {"Route"}}},
         "--xml " + quote(controlFileWithProgramPath(dir, "Route\\Kestra.exe")),
         "G:"},
    };
    for (const Case& c : kCases) {
        // Made anew for each row, so drives of an earlier row cannot be found again.
        Drives drives(c.drives);
        if (!drives.ok()) GTEST_SKIP() << "tmpfs cannot be mounted here";
        CliRun run = runCli("detect --timeout 5 " + c.options, drives.env());
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        Json json = jsonOf(run);
        EXPECT_EQ(keysOf(json), (std::vector<std::string>{"result", "drive"})) << c.name;
        EXPECT_EQ(json, Json({{"result", 0}, {"drive", c.drive}})) << c.name;
        // The device is already there: nobody is asked to connect it.
        EXPECT_EQ(run.err, "") << c.name;
    }
}

TEST(CliDetect, GivesUpAtTheTimeOutWithExitOne) {
    if (!isRoot()) GTEST_SKIP() << "mounting tmpfs needs root";
    struct Case {
        const char* name;
        std::vector<DriveSpec> drives;
        // 2 when no drive fits and 1 when more than one does; the exit code is 1 in both cases.
        int result;
        // The line expected after the prompt; nullptr leaves it unchecked.
        const char* status;
    };
    const Case kCases[] = {
        {"no drive holds the folder", {{'E', 600, {"Maps"}}}, 2, nullptr},
        {"two drives hold it",
         {{'E', 600, {"Navi"}}, {'F', 600, {"Navi"}}},
         1,
         "More than one memory card was found: 600.0 MB volume, 600.0 MB volume. Please take one of them out of the "
         "navigation device or the card reader."},
    };
    for (const Case& c : kCases) {
        Drives drives(c.drives);
        if (!drives.ok()) GTEST_SKIP() << "tmpfs cannot be mounted here";
        CliRun run = runCli("detect --timeout 1", drives.env());
        EXPECT_EQ(run.exitCode, 1) << c.name << ": " << run.err;
        EXPECT_EQ(jsonOf(run), Json({{"result", c.result}, {"drive", nullptr}})) << c.name;
        std::vector<std::string> lines = linesOf(run.err);
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_EQ(lines.front(), "Detecting, please connect your device") << c.name;
        if (c.status != nullptr) {
            // Prompt, status and closing error make at least three lines. The ASSERT also guards
            // the index below.
            ASSERT_GE(lines.size(), 3u) << c.name;
            EXPECT_EQ(lines[1], c.status) << c.name;
        }
        EXPECT_TRUE(lines.back().starts_with("vortel-cli: ")) << c.name << ": " << run.err;
    }
}

// A folder of the computer's named as a drive is never looked at, however much it looks like a
// device, and the person is told which entry and why.
TEST(CliDetect, SaysWhyADriveEntryThatIsNotAVolumesRootIsNotLookedAt) {
    TempDir folder;
    // With Navi in it the folder has what a device would have, so the only reason left to pass it
    // over is that it is not a volume's root. No mount is made, hence no need for root here.
    std::filesystem::create_directories(folder / "Navi");
    CliRun run = runCli("detect --timeout 1",
                        "VORTEL_TEST_FOLDER_DRIVES=0 VORTEL_DRIVES=" + quote("E=" + folder.path()) + " ");
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // The same result as when no drive holds the folder: a rejected entry counts as absent.
    EXPECT_EQ(jsonOf(run), Json({{"result", 2}, {"drive", nullptr}}));
    std::vector<std::string> lines = linesOf(run.err);
    ASSERT_FALSE(lines.empty());
    // The prompt and the reason stand on one line, and the entry is repeated as it was given,
    // letter and path.
    EXPECT_EQ(lines.front(), "Detecting, please connect your device The drive entry E=" + folder.path() +
                                 " is not used: " + folder.path() +
                                 " is not the root of a mounted volume (a memory card or a device), and an "
                                 "update may empty a drive's root.");
}

TEST(CliDetect, RefusesAControlFileThatCannotBeRead) {
    TempDir dir;
    writeFile(dir / "broken.xml", "<updateinfos><u>");
    // One file that does not exist, one that is cut off in the middle, and a drive given as a bare
    // argument, which detect does not take.
    const std::string kArguments[] = {
        "detect --timeout 1 --xml " + quote(dir / "missing.xml"),
        "detect --timeout 1 --xml " + quote(dir / "broken.xml"),
        "detect --timeout 1 E:",
    };
    for (const std::string& arguments : kArguments) {
        CliRun run = runCli(arguments);
        EXPECT_TRUE(isUsageRefusal(run)) << arguments << ": " << run.exitCode << " " << run.err;
    }
}

}  // namespace
}  // namespace vortel::test
