#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "cli_support.h"
#include "reference_server.h"
#include "sample_catalog.h"
#include "test_support.h"

namespace vortel::test {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        tree[fs::relative(entry.path(), root).string()] = entry.is_directory() ? "<dir>" : readFile(entry.path());
    }
    return tree;
}

std::vector<std::string> stepNames(const Json& report) {
    std::vector<std::string> names;
    for (const Json& step : report["steps"]) names.push_back(step["name"].get<std::string>());
    return names;
}

class CliUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        if (!isRoot()) GTEST_SKIP() << "mounting needs root";
        ASSERT_TRUE(device_.ok());
        ASSERT_TRUE(writeSampleDevice(device_.path()));
    }
    std::string drives() const { return "VORTEL_DRIVES=" + quote("E=" + device_.path()) + " "; }
    std::string onDevice(const std::string& path) const { return device_.path() + "/" + path; }

    TmpfsMount device_{600ull << 20};
    TempDir work_, config_;
};

TEST_F(CliUpdate, UpdatesTheDeviceFromTheServerAndKeepsTheUsersFiles) {
    TempDir catalog;
    ASSERT_TRUE(writeSampleCatalog(catalog.path()));
    ReferenceServer server(catalog.path());
    ASSERT_TRUE(server.start());
    std::string home = settingsHome(config_.path(), server.baseUrl() + "probe");
    writeFile(home + "/VORTEL.conf", readFile(home + "/VORTEL.conf") + "placeholderUrl=" + server.baseUrl() +
                                         "Fake/Kestra.exe\n");
    const std::string args = "update --drive E: --main-server " + quote(server.baseUrl()) + " --alternate-server " +
                             quote(server.baseUrl()) + " --config-home " + quote(home) + " --work " +
                             quote(work_.path());

    CliRun run = runCli(args, drives());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Json report = jsonOf(run);
    EXPECT_EQ(report["result"], 0);
    EXPECT_EQ(report["mapVersion"], kSampleMapVersion);
    EXPECT_EQ(report["programVersion"], kSampleProgramVersion);
    EXPECT_EQ(readFile(onDevice("Navi/Kestra.exe")), kSampleProgram);
    EXPECT_EQ(readFile(onDevice("Navi/HikeMate/FireHydrant.htb")), "my hiking tracks\n");
    EXPECT_EQ(readFile(onDevice("Music/road-trip.mp3")).size(), 40000u);
    EXPECT_EQ(snapshot(onDevice("Navi/Save")),
              (std::map<std::string, std::string>{{"KSTPOI17.DAT", "my favourite places\n"}}));
    EXPECT_NE(readFile(home + "/VORTEL.conf").find("programVersion=2.0\n"), std::string::npos);

    // Run again: the device is up to date and nothing is downloaded or installed.
    CliRun again = runCli(args, drives());
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(stepNames(jsonOf(again)), (std::vector<std::string>{"check", "detect", "upToDate"}));
}

TEST_F(CliUpdate, InstallsLocalPackagesAndStopsOnADamagedOne) {
    TempDir packages, catalog;
    ASSERT_TRUE(writeSampleControlFile(packages.path()));
    // No placeholder lies beside the tool: it is fetched, here from a loopback server.
    writeFile(catalog / "Fake/Kestra.exe", "placeholder\n");
    ReferenceServer server(catalog.path());
    ASSERT_TRUE(server.start());
    writeFile(config_ / "VORTEL.conf", "placeholderUrl=" + server.baseUrl() + "Fake/Kestra.exe\n");
    const std::string args = "update --drive E: --xml " + quote(packages / "update.xml") + " --config-home " +
                             quote(config_.path()) + " --work " + quote(work_.path());
    std::map<std::string, std::string> before = snapshot(device_.path());

    writeFile(packages / "map.part2.rar", "damaged");
    CliRun refused = runCli(args, drives());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("map.part2.rar"), std::string::npos) << refused.err;
    EXPECT_EQ(snapshot(device_.path()), before);

    ASSERT_TRUE(writeSampleControlFile(packages.path()));
    CliRun run = runCli(args, drives());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(onDevice("Navi/Kestra.exe")), kSampleProgram);
    // Local updates record no versions.
    EXPECT_EQ(readFile(config_ / "VORTEL.conf").find("Version="), std::string::npos);
}

}  // namespace
}  // namespace vortel::test
