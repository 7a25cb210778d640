/*
 * Checks how the placeholder program and its companion files reach the device. The first fixture
 * mounts a small tmpfs as drive E: and runs a local server over a temporary catalog folder, so
 * each download can be checked both by the files on the device and by the requests the server
 * recorded. The second fixture adds files beside the running test program for the copy that needs
 * no network. Tests change the shared server settings before calling the function under test, and
 * the final test copies support files out of an unpacked program package.
 */
#include "install/placeholder_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "discovery/url_reader.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "reference_server.h"
#include "test_support.h"

namespace vortel::install {
namespace {

namespace fs = std::filesystem;
using test::Fault;

// Handed to the download functions as their last argument, so the failure test can go through its
// eleven requests without waiting between them.
constexpr std::chrono::milliseconds kNoPause{0};

// The order of the members matters: drives_ reads device_.path() and server_ reads catalog_.path()
// while being constructed, so device_ and catalog_ must be declared first. Destruction runs the
// other way round, which ends the server before its folder goes.
class PlaceholderTest : public ::testing::Test {
  protected:
    // GTEST_SKIP and ASSERT_TRUE return from this function only, so a derived SetUp continues
    // afterwards and has to check for itself. placeholderExtraUrl2 keeps its default, and the
    // first test's count of two requests relies on that causing no request.
    void SetUp() override {
        if (!device_.ok()) GTEST_SKIP() << "needs root to mount a tmpfs";
        test::writeFile(catalog_ / "Fake/Kestra.exe", "MZ placeholder");
        test::writeFile(catalog_ / "extra/data.bin", "extra data");
        ASSERT_TRUE(server_.start());
        servers_.placeholderUrl = server_.baseUrl() + "Fake/Kestra.exe";
        servers_.placeholderExtraUrl1 = server_.baseUrl() + "extra/data.bin";
    }
    // Plain joining of two strings, so the path has to start with a slash.
    std::string onDevice(const std::string& path) const { return device_.path() + path; }

    test::TmpfsMount device_{8 << 20};
    test::DriveMapping drives_{{'E', device_.path()}};
    test::TempDir catalog_;
    test::ReferenceServer server_{catalog_.path()};
    discovery::ServerSettings servers_;
};

TEST_F(PlaceholderTest, DownloadsItAndTheExtraFilesIntoTheNavigationFolder) {
    ASSERT_TRUE(downloadPlaceholder("E:", "/Navi", "Kestra.exe", servers_, kNoPause));
    EXPECT_EQ(test::readFile(onDevice("/Navi/Kestra.exe")), "MZ placeholder");
    EXPECT_EQ(test::readFile(onDevice("/Navi/data.bin")), "extra data");
    std::vector<test::RequestRecord> requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].userAgent, discovery::kDownloadUserAgent);
}

// Only the second extra address is set here, which shows that it is used even when the first one
// is empty.
TEST_F(PlaceholderTest, WithoutANavigationFolderItGoesToTheRoot) {
    servers_.placeholderExtraUrl1.clear();
    servers_.placeholderExtraUrl2 = server_.baseUrl() + "extra/data.bin";
    ASSERT_TRUE(downloadPlaceholder("E:", "", "Kestra.exe", servers_, kNoPause));
    EXPECT_EQ(test::readFile(onDevice("/Kestra.exe")), "MZ placeholder");
    EXPECT_EQ(test::readFile(onDevice("/data.bin")), "extra data");
}

// The name is compared without regard to case. The refusal comes before any side effect: no
// request is sent and /Navi is not created.
TEST_F(PlaceholderTest, ANaviExeDeviceGetsNothing) {
    for (const char* name : {"Navi.exe", "NAVI.EXE", "navi.Exe"}) {
        EXPECT_FALSE(downloadPlaceholder("E:", "/Navi", name, servers_, kNoPause)) << name;
    }
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(fs::exists(onDevice("/Navi")));
}

// The result stays true although the program never arrives, and the navigation folder is created
// anyway. Eleven requests are one first attempt and ten repeats; with the extra address cleared,
// nothing else is fetched.
TEST_F(PlaceholderTest, AFailedDownloadDoesNotStopTheInstall) {
    server_.addFault("/Fake/Kestra.exe", Fault{Fault::Kind::notFound, -1, 0, "", 0});
    servers_.placeholderExtraUrl1.clear();
    EXPECT_TRUE(downloadPlaceholder("E:", "/Navi", "Kestra.exe", servers_, kNoPause));
    EXPECT_FALSE(fs::exists(onDevice("/Navi/Kestra.exe")));
    EXPECT_TRUE(fs::is_directory(onDevice("/Navi")));
    EXPECT_EQ(server_.countRequests("/Fake/Kestra.exe"), 11u);
}

// The three addresses are settings: with placeholderUrl=file:///etc/shadow a map-only local
// update copied that file onto the device. They are fetched over http(s) only.
TEST_F(PlaceholderTest, AFileAddressCopiesNothingOntoTheDevice) {
    // In the lines below, / binds tighter than +, so the path is joined first and the scheme put
    // in front of it. The third address uses capitals because the scheme has to be recognised in
    // any case. fs::is_empty throws for a missing path, so the last check also needs /Navi to
    // exist.
    test::writeFile(catalog_ / "secret", "a file of the computer");
    servers_.placeholderUrl = "file://" + catalog_ / "secret";
    servers_.placeholderExtraUrl1 = "file://" + catalog_ / "secret";
    servers_.placeholderExtraUrl2 = "FILE://" + catalog_ / "secret";
    EXPECT_TRUE(downloadPlaceholder("E:", "/Navi", "Kestra.exe", servers_, kNoPause));
    EXPECT_TRUE(fs::is_empty(onDevice("/Navi")));
}

// Files beside the running test program stand for the files beside the tool; every name is
// unique to this process and removed afterwards.
class ToolFolderTest : public PlaceholderTest {
  protected:
    // A skip in the base SetUp does not end this one, hence the IsSkipped check. With process id
    // 4321 the program is called vortel-placeholder-4321.exe, so parallel runs do not share files.
    void SetUp() override {
        PlaceholderTest::SetUp();
        if (IsSkipped()) return;
        toolFolder_ = platform::parentPath(platform::programPath());
        ASSERT_FALSE(toolFolder_.empty());
        const std::string tag = std::to_string(::getpid());
        program_ = "vortel-placeholder-" + tag + ".exe";
        model_ = "vortel-model-" + tag;
    }
    // Runs after a failed assertion too. The error_code overload keeps a path that cannot be
    // removed from throwing and ending the clean-up early.
    void TearDown() override {
        std::error_code ec;
        for (const std::string& path : made_) fs::remove_all(path, ec);
    }
    // The path is noted before writing, so a file left by a failed write is removed as well.
    void make(const std::string& path, const std::string& content) {
        made_.push_back(path);
        test::writeFile(path, content);
    }

    std::string toolFolder_;
    std::string program_;
    std::string model_;
    std::vector<std::string> made_;
};

// The content tells which source won: in the first case both files exist and "model copy" must
// arrive. An empty model name skips the model folder even though it holds a file.
TEST_F(ToolFolderTest, PrefersTheModelsFolderThenTheToolFolder) {
    struct Case {
        const char* name;
        bool inModelFolder;
        bool besideTool;
        std::string model;
        const char* copied;  // null: nothing to copy
    };
    const Case cases[] = {
        {"model folder", true, true, model_, "model copy"},
        {"model folder without it", false, true, model_, "tool copy"},
        {"no model name", true, true, "", "tool copy"},
        {"neither", false, false, model_, nullptr},
    };
    for (const Case& c : cases) {
        // Clears what the previous case left; otherwise the second case would still find the model
        // copy of the first. The last case creates nothing, so the model folder is gone at the
        // end.
        std::error_code ec;
        fs::remove_all(onDevice("/Navi"), ec);
        fs::remove_all(toolFolder_ + "/" + model_, ec);
        fs::remove(toolFolder_ + "/" + program_, ec);
        if (c.inModelFolder) make(toolFolder_ + "/" + model_ + "/" + program_, "model copy");
        if (c.besideTool) make(toolFolder_ + "/" + program_, "tool copy");
        test::DebugCapture debug;

        EXPECT_EQ(copyPlaceholderFromToolFolder("E:", "/Navi", program_, c.model), c.copied != nullptr)
            << c.name;
        if (c.copied != nullptr) {
            EXPECT_EQ(test::readFile(onDevice("/Navi/" + program_)), c.copied) << c.name;
        } else {
            // The message names the path in the tool folder, not the one in the model folder.
            EXPECT_TRUE(debug.contains(toolFolder_ + "/" + program_ + " not found\n")) << c.name;
            EXPECT_FALSE(fs::exists(onDevice("/Navi/" + program_))) << c.name;
        }
    }
    EXPECT_TRUE(server_.requests().empty());
}

// The parent folder gets a file of the same name with other content. For a tool folder /a/bin,
// following ".." would find /a/<program> and copy "outside the tool folder" instead of "tool
// copy".
TEST_F(ToolFolderTest, AModelNameIsNeverAWayOutOfTheToolFolder) {
    make(platform::parentPath(toolFolder_) + "/" + program_, "outside the tool folder");
    make(toolFolder_ + "/" + program_, "tool copy");
    for (const std::string& model :
         {std::string(".."), "../" + fs::path(toolFolder_).filename().string()}) {
        ASSERT_TRUE(copyPlaceholderFromToolFolder("E:", "/Navi", program_, model)) << model;
        EXPECT_EQ(test::readFile(onDevice("/Navi/" + program_)), "tool copy") << model;
    }
}

// With false as the mode argument the program comes from the server, as its content and the single
// request show.
TEST_F(PlaceholderTest, NormalModeDownloadsEvenWithAToolFolderCopy) {
    servers_.placeholderExtraUrl1.clear();
    ASSERT_TRUE(placePlaceholderProgram("E:", "/Navi", "Kestra.exe", false, "", servers_, kNoPause));
    EXPECT_EQ(test::readFile(onDevice("/Navi/Kestra.exe")), "MZ placeholder");
    EXPECT_EQ(server_.countRequests("/Fake/Kestra.exe"), 1u);
}

// System.bin goes to the root of the device even though a navigation folder is given; only
// USBDectect.exe goes into that folder. The work folder is passed with a slash at its end.
TEST_F(PlaceholderTest, CopiesTheSupportFilesOutOfTheProgramPackage) {
    test::TempDir work;
    test::writeFile(work / "_decompress_/_program_/System.bin", "system");
    test::writeFile(work / "_decompress_/_program_/Navi/USBDectect.exe", "usb");
    EXPECT_TRUE(copyProgramSupportFiles("E:", "/Navi", work.path() + "/"));
    EXPECT_EQ(test::readFile(onDevice("/System.bin")), "system");
    EXPECT_EQ(test::readFile(onDevice("/Navi/USBDectect.exe")), "usb");

    // The package's letter case is not the device's: the files are found all the same.
    test::TempDir shouting;
    test::writeFile(shouting / "_decompress_/_program_/SYSTEM.BIN", "SYSTEM");
    test::writeFile(shouting / "_decompress_/_program_/NAVI/usbdectect.exe", "USB");
    EXPECT_TRUE(copyProgramSupportFiles("E:", "/Navi", shouting.path() + "/"));
    // The first copies are still on the device, so the content in capitals shows that existing
    // files are replaced. The names on the device keep the fixed spelling, whatever the package
    // uses.
    EXPECT_EQ(test::readFile(onDevice("/System.bin")), "SYSTEM");
    EXPECT_EQ(test::readFile(onDevice("/Navi/USBDectect.exe")), "USB");

    // Without a program package both are only reported missing.
    test::TempDir empty;
    test::DebugCapture capture;
    EXPECT_TRUE(copyProgramSupportFiles("E:", "", empty.path() + "/"));
    EXPECT_TRUE(capture.contains("System.bin not found\n"));
    EXPECT_TRUE(capture.contains("USBDectect.exe not found\n"));
}

}  // namespace
}  // namespace vortel::install
