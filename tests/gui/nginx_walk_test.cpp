// The wizard under Xvfb against a catalog made by vortel-publish and served by Debian's nginx
// with the project's site on 127.0.0.1: a device goes from old to new, and the next run finds it
// up to date.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "nginx_server.h"
#include "program_run.h"
#include "rar_archiver.h"
#include "release_builder.h"
#include "sample_catalog.h"
#include "test_support.h"

namespace vortel::test {
namespace {

using namespace std::chrono_literals;

// 600 shifted left by 20 is 629,145,600 bytes, which leaves 100 MiB above the detection limit.
constexpr std::uint64_t kDriveBytes = 600ull << 20;  // detection takes drives of 500 MiB and more

// Each test gets its own folders, mount and server. They are built before SetUp runs, which then
// fills the device and the catalog and writes the settings that point the program at the server.
class NginxWalk : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!isRoot()) GTEST_SKIP() << "tmpfs drives need root";
        if (!haveRarArchiver()) GTEST_SKIP() << "the rar archiver is missing";
        if (!haveNginx()) GTEST_SKIP() << "nginx is missing (Debian nginx-light)";
        // The workers run as nobody when the tests run as root; a server's catalog is readable.
        ::chmod(catalog_.path().c_str(), 0755);
        // The mount and the server were already attempted when the fixture was built. Their
        // results are checked only after the skips, so a machine without root or nginx skips the
        // test instead of failing it.
        ASSERT_TRUE(server_.ok()) << server_.problem();
        ASSERT_TRUE(device_.ok());
        ASSERT_TRUE(writeSampleDevice(device_.path()));
        writeSampleReleases(releases_.path());
        // The releases must be written before this call, and the server must exist because its
        // address is passed to the publisher.
        publish(releases_.path(), catalog_ / "out", server_.baseUrl());
        const std::string base = server_.baseUrl();
        // The base address is joined to "Fake/Kestra.exe" with no separator, so it has to end in a
        // slash.
        writeFile(dir_ / "config/VORTEL.conf", "mainServerUrl=" + base + "\nalternateServerUrl=" + base +
                                                   "\nreachabilityProbeUrl=" + base + "\nplaceholderUrl=" + base +
                                                   "Fake/Kestra.exe\n");
    }

    // Both runs share the config and state folders, so the second sees what the first recorded;
    // only the script's own variables differ.
    std::vector<std::string> environmentFor(const ProgramScript& script) const {
        std::vector<std::string> variables = {"VORTEL_CONFIG_HOME=" + dir_ / "config",
                                              "XDG_STATE_HOME=" + dir_ / "state", "XDG_RUNTIME_DIR=" + dir_.path(),
                                              "VORTEL_DRIVES=E=" + device_.path()};
        for (const std::string& v : script.environment()) variables.push_back(v);
        return variables;
    }
    std::string onDevice(const std::string& path) const { return device_.path() + "/" + path; }
    // Counts log lines, not occurrences: a line holding the fragment twice adds one.
    std::size_t requestsFor(const std::string& fragment) const {
        std::size_t n = 0;
        for (const std::string& line : server_.accessLog()) n += line.find(fragment) != std::string::npos ? 1 : 0;
        return n;
    }

    // Order matters: server_ takes its path from catalog_, and destruction in reverse ends the
    // server and the mount before the folders go.
    TempDir dir_, catalog_, releases_;
    TmpfsMount device_{kDriveBytes};
    NginxServer server_{catalog_ / "out/current"};
};

TEST_F(NginxWalk, TakesADeviceFromOldToNewThenFindsItUpToDate) {
    ProgramScript first(dir_.path(), "first",
                        "wait-step settings 60\nclick ID_NEXT\n"
                        "wait-step download 120\nwait-shown ID_SUMMARY 60 1\nclick ID_NEXT\nsleep 300\n"
                        "click ID_NEXT\nwait-step install 300\nwait-step installFinished 600\n"
                        "wait-value ID_SUMMARY 30 " + std::string(kSampleProgramVersion) +
                            "\nclick ID_NEXT\nsleep 500\ntray-close\n");
    ProgramRun run({}, environmentFor(first), dir_.path());
    // The checks below read what a finished run leaves behind, so the test stops here on a bad
    // exit code or on the -1 of a program still running after 900 seconds.
    ASSERT_EQ(run.wait(900s), 0) << first.log();
    EXPECT_EQ(first.log().find("automation timeout"), std::string::npos) << first.log();
    EXPECT_NE(first.log().find("step install ended 0"), std::string::npos) << first.log();
    EXPECT_EQ(readFile(onDevice("Navi/Kestra.exe")), kSampleProgram);
    // The expected map is generated again from the same arguments, so all 600,000 bytes are
    // compared.
    EXPECT_EQ(readFile(onDevice("Navi/Maps/europe.map")), noiseBytes(600'000, 1));
    // The user's own places and tracks must come through the update with their content intact.
    EXPECT_EQ(readFile(onDevice("Navi/Save/KSTPOI17.DAT")), "my favourite places\n");
    EXPECT_EQ(readFile(onDevice("Navi/HikeMate/FireHydrant.htb")), "my hiking tracks\n");
    EXPECT_GE(requestsFor("GET /kestra/vortel.aspx"), 1u);
    // SetUp wrote no version entries, so finding them here shows that the first run recorded them.
    const std::string settings = readFile(dir_ / "config/VORTEL.conf");
    EXPECT_NE(settings.find(std::string("mapVersion=") + kSampleMapVersion), std::string::npos) << settings;
    EXPECT_NE(settings.find(std::string("programVersion=") + kSampleProgramVersion), std::string::npos) << settings;

    // The catalog's version answer for the new build tells the next run the device is up to date.
    ProgramScript second(dir_.path(), "second",
                         "wait-step settings 60\nclick ID_NEXT\nwait-step latestVersion 120\nsleep 300\n"
                         "tray-close\n");
    ProgramRun again({}, environmentFor(second), dir_.path());
    ASSERT_EQ(again.wait(300s), 0) << second.log();
    EXPECT_EQ(second.log().find("automation timeout"), std::string::npos) << second.log();
    // The script waits for latestVersion; this also rules out a download page shown on the way.
    EXPECT_EQ(second.log().find("step download shown"), std::string::npos) << second.log();
}

}  // namespace
}  // namespace vortel::test
