// A local update whose package the archiver made in a form VORTEL refuses, run in the real
// program under Xvfb: the wizard says why, and the device is as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "control_file.h"
#include "program_run.h"
#include "rar_archiver.h"
#include "reference_server.h"
#include "sample_catalog.h"
#include "test_support.h"

namespace vortel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two listings are meant to be compared within one run of the test program, since std::hash
// promises equal results for equal text only there. Paths, sizes and contents count; times and
// permissions are not looked at, so a file rewritten with the same bytes goes unnoticed.
std::string fileTree(const std::string& root) {
    std::string listing;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        listing += fs::relative(item.path(), root).string();
        // A folder gets its bare path and a file gets path, size and hash, so an emptied file
        // still differs from a folder of the same name.
        if (item.is_regular_file()) listing += " " + std::to_string(test::readFile(item.path().string()).size()) +
                                               " " + std::to_string(std::hash<std::string>{}(test::readFile(item.path().string())));
        listing += "\n";
    }
    return listing;
}

// One archive to make and what the wizard must say of it: the switches go to the archiver and the
// reason is looked for in the log. The name becomes the end of the test's name, so it must be
// unique and made of letters and digits.
struct RefusedCase {
    const char* name;
    const char* switches;
    const char* reason;
};

class RefusedPackageInTheWizard : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedPackageInTheWizard, SaysWhyAndLeavesTheDeviceAsItWas) {
    if (!test::isRoot()) GTEST_SKIP() << "tmpfs drives need root";
    if (!test::haveRarArchiver()) GTEST_SKIP() << "the RAR archiver (Debian non-free rar) is not installed";
    // 600ull << 20 is 629,145,600 bytes, which is 600 MiB and so above the limit.
    test::TmpfsMount device(600ull << 20);  // detection takes drives of 500 MiB and more
    ASSERT_TRUE(device.ok());
    ASSERT_TRUE(test::writeSampleDevice(device.path()));
    test::TempDir dir, tree, packages, catalog;
    test::writeFile(tree / "EU/Maps/europe.map", std::string(70000, 'e'));
    std::string output;
    const std::vector<std::string> volumes = test::makeRar(tree.path(), packages / "map", GetParam().switches, &output);
    ASSERT_FALSE(volumes.empty()) << output;
    // The control file names the volumes and lies beside them. This folder is the one handed to
    // ProgramRun below, which is what makes the run a local update.
    test::writeLocalControlFile(packages.path(), {{1, volumes, ""}});
    test::writeFile(catalog / "Fake/Kestra.exe", "placeholder\n");
    test::ReferenceServer server(catalog.path());
    ASSERT_TRUE(server.start());
    test::writeFile(dir / "config/VORTEL.conf", "placeholderUrl=" + server.baseUrl() + "Fake/Kestra.exe\n");
    // Taken after the sample device is written and before the program starts, so that a difference
    // at the end can come from the run alone.
    const std::string before = fileTree(device.path());
    test::ProgramScript script(dir.path(), "run", "wait-step settings 60\nclick ID_NEXT\n");
    std::vector<std::string> environment = {"VORTEL_CONFIG_HOME=" + dir / "config", "XDG_RUNTIME_DIR=" + dir.path(),
                                            "XDG_STATE_HOME=" + dir / "state", "VORTEL_DRIVES=E=" + device.path()};
    for (const std::string& variable : script.environment()) environment.push_back(variable);

    test::ProgramRun run({}, environment, packages.path());
    // An expectation and not an assertion: when the message stays away, the wait for the end and
    // the comparison of the device still run and report.
    EXPECT_TRUE(script.waitForLog("The package map.rar could not be unpacked. Your device was not changed. ", 180s))
        << script.log();
    EXPECT_NE(script.log().find(GetParam().reason), std::string::npos) << script.log();
    // The device is compared after this wait, so that a write made late, while the program is
    // closing, would show too.
    run.wait(120s);
    EXPECT_EQ(fileTree(device.path()), before);
}

// A further refused form needs one more RefusedCase here. The lambda turns the name into the
// suffix, as in SaysWhyAndLeavesTheDeviceAsItWas/Encrypted.
INSTANTIATE_TEST_SUITE_P(
    Archiver, RefusedPackageInTheWizard,
    ::testing::Values(RefusedCase{"Encrypted", "-hp123", "The package is protected by a password"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// With a publisher's key trusted, the server's unsigned list is refused in the check step with
// the reason in words, and no package is asked for.
TEST(TrustedKeysInTheWizard, AnUnsignedListIsRefusedWithItsReason) {
    if (!test::isRoot()) GTEST_SKIP() << "tmpfs drives need root";
    test::TmpfsMount device(600ull << 20);
    ASSERT_TRUE(device.ok());
    ASSERT_TRUE(test::writeSampleDevice(device.path()));
    test::TempDir dir, catalog, keys;
    ASSERT_TRUE(test::writeSampleCatalog(catalog.path()));
    test::ReferenceServer server(catalog.path());
    ASSERT_TRUE(server.start());
    std::string output;
    ASSERT_EQ(test::runCommand("openssl genpkey -algorithm ed25519 -out '" + keys / "key.pem" + "' && openssl pkey -in '" +
                                   keys / "key.pem" + "' -pubout 2>&1",
                               &output),
              0)
        << output;
    std::string publicKey;
    // Walks the PEM text line by line; each piece ends before its line feed, and the next starts
    // one character after it.
    for (std::size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = output.substr(at, end - at);
        // The BEGIN and END lines start with five dashes and are dropped. What remains is the
        // base64 body, joined into the single line that the settings store needs.
        if (!line.starts_with("-----")) publicKey += line;
    }
    // The main and the alternate address name the same server, so turning to the alternate one
    // meets the same unsigned list.
    test::writeFile(dir / "config/VORTEL.conf", "mainServerUrl=" + server.baseUrl() + "\nalternateServerUrl=" +
                                                     server.baseUrl() + "\nreachabilityProbeUrl=" + server.baseUrl() +
                                                     "probe\ntrustedKeys=" + publicKey + "\n");
    const std::string before = fileTree(device.path());
    // The wait for the label carries the reason in words. The closing command comes last, so its
    // line in the log shows that the script got that far.
    test::ProgramScript script(dir.path(), "run",
                               "wait-step settings 60\nclick ID_NEXT\nwait-step checkForUpdates 60\n"
                               "wait-label ID_LABEL 60 the update list is not signed by the publisher you trust\n"
                               "tray-close\n");
    std::vector<std::string> environment = {"VORTEL_CONFIG_HOME=" + dir / "config", "XDG_RUNTIME_DIR=" + dir.path(),
                                            "XDG_STATE_HOME=" + dir / "state", "VORTEL_DRIVES=E=" + device.path()};
    for (const std::string& variable : script.environment()) environment.push_back(variable);

    // No control file is written to this folder, so the program asks the servers instead of
    // starting a local update.
    test::ProgramRun run({}, environment, dir.path());
    EXPECT_TRUE(script.waitForLog("tray-close", 120s)) << script.log();
    run.wait(60s);
    // Shows that the list was really asked for. Without it the zero counts below would also hold
    // for a program that never reached the server.
    EXPECT_GE(server.countRequests("/kestra/vortel.aspx"), 1u);
    for (const char* package : {"/packages/map.part1.rar", "/packages/prog.part1.rar"})
        EXPECT_EQ(server.countRequests(package), 0u) << package;
    EXPECT_EQ(fileTree(device.path()), before);
}

}  // namespace
}  // namespace vortel
