// vortel-cli versions on a tmpfs device, against the reference update server.
#include <gtest/gtest.h>

#include "cli_support.h"
#include "reference_server.h"
#include "test_support.h"

namespace vortel::test {
namespace {

// Size of every tmpfs these tests mount; tmpfs takes memory only for what is written, so the few
// small files cost next to nothing.
constexpr std::uint64_t kDeviceBytes = 64ull * 1024 * 1024;

// Builds the update list the tests compare against: type 1 is the map, type 2 the program. Only
// the map's address can be chosen by the caller. The digests are filler of the right length for
// SHA-1 in hex, 40 characters, as no test here downloads a package.
std::vector<Description> latestPackages(
    const std::string& firstUri = "@BASE@packages/map.part1.rar") {
    return {{1, "2014/08/26", "Navi\\Maps", {{firstUri, 100, std::string(40, 'a')}}},
            {2, "V3.4.1", "Navi", {{"@BASE@packages/prog.part1.rar", 50, std::string(40, 'b')}}}};
}

// What lies on the device: the program file's bytes (none when empty) and the map's key files.
struct Device {
    std::string program;
    std::vector<std::string> keyFiles;
};

class CliVersions : public ::testing::Test {
  protected:
    // The steps depend on each other: the catalogue is written before the server starts, and the
    // settings take the address of the running server. A skip or a failed assertion here also
    // keeps the test body from running.
    void SetUp() override {
        if (!isRoot()) GTEST_SKIP() << "mounting tmpfs needs root";
        writeFile(catalog_ / "vortel.xml", updateDocument(latestPackages()));
        // Builds the server knows, by the SHA-1 of their program file.
        TempDir builds;
        std::string versions;
        // The first element fixes the list's type as a pair of C strings, which lets the second be
        // written with bare braces.
        for (auto [bytes, version] :
             {std::pair{"program V3.4.1", "V3.4.1"}, {"program V3.3.0", "V3.3.0"}}) {
            // The file is reused for each build, so it has to be hashed before the next pass
            // overwrites it.
            writeFile(builds / "p", bytes);
            versions += sha1Of(builds / "p") + " " + version + "\n";
        }
        writeFile(catalog_ / "versions.txt", versions);
        ASSERT_TRUE(server_.start());
        settingsHome(home_.path(), server_.baseUrl() + "probe");
    }

    // Runs versions on a fresh device mapped as E:.
    CliRun versionsOf(const Device& device, const std::string& options) {
        TmpfsMount mount(kDeviceBytes);
        // A fatal assertion needs a function returning void, so a failed mount is only recorded
        // here and the run still goes ahead.
        EXPECT_TRUE(mount.ok());
        if (!device.program.empty()) writeFile(mount.path() + "/Navi/Kestra.exe", device.program);
        // Every key file has the same content, so a map version can only come from the name:
        // TW_2014_5-01_A.key is expected to read as 2014/5/1.
        for (const std::string& name : device.keyFiles)
            writeFile(mount.path() + "/Navi/Maps/" + name, "key");
        // The mount is a local, so it lasts until the command has finished. The caller names the
        // main server in the options; the alternate points at port 1, where no test server
        // listens, so an answer can only come from the main one.
        return runCli("versions --drive E: --config-home " + quote(home_.path()) +
                          " --alternate-server http://127.0.0.1:1/ " + options,
                      "VORTEL_DRIVES=" + quote("E=" + mount.path()) + " ");
    }

    // The count covers the whole life of the server, so tests with several cases compare it before
    // and after each run.
    std::size_t versionQueries() const {
        return server_.countRequests("/kestra/CharckVersion.aspx");
    }

    TempDir catalog_;
    TempDir home_;
    // Must stay below catalog_: members are built in the order declared, and the server is given
    // that folder's path. On destruction the server goes first, while its folder still exists.
    ReferenceServer server_{catalog_.path()};
};

TEST_F(CliVersions, IdentifiesTheDeviceAndComparesItWithTheLatestVersions) {
    struct Case {
        const char* name;
        Device device;
        Json program;  // null: not identified
        Json map;
        bool upToDate;
        // One query for a program file that only the server can name, none when the command knows
        // the build itself or finds no program file.
        std::size_t versionQueries;
    };
    // Being up to date takes both parts: V3.3.0 with the newest map is not, nor is V3.4.1 with the
    // map of 2014/5/1, nor a device where either version is unknown.
    const Case kCases[] = {
        {"the latest program and map",
         {"program V3.4.1", {"TW_2014_8-26_A.key"}},
         "V3.4.1",
         "2014/8/26",
         true,
         1},
        {"an older program",
         {"program V3.3.0", {"TW_2014_8-26_A.key"}},
         "V3.3.0",
         "2014/8/26",
         false,
         1},
        {"an older map, the last key file listed wins",
         {"program V3.4.1", {"TW_2014_5-01_A.key"}},
         "V3.4.1",
         "2014/5/1",
         false,
         1},
        {"a build of the program's own table",
         {"KESTRA program build 14", {}},
         "Q60 Prime",
         nullptr,
         false,
         0},
        {"an empty device", {"", {}}, nullptr, nullptr, false, 0},
    };
    for (const Case& c : kCases) {
        std::size_t queriesBefore = versionQueries();
        CliRun run = versionsOf(c.device, "--main-server " + quote(server_.baseUrl()));
        // An outdated or even empty device still exits with 0; the answer lies in upToDate, not in
        // the exit code.
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        Json json = jsonOf(run);
        // Compared as a vector, so the order of the fields counts as well as their names.
        EXPECT_EQ(keysOf(json), (std::vector<std::string>{"program", "map", "latestProgram",
                                                          "latestMap", "upToDate"}))
            << c.name;
        // The list says 2014/08/26 but the expected text is 2014/8/26, the same form as a version
        // read from a key file, so the two can be compared.
        EXPECT_EQ(json, Json({{"program", c.program},
                              {"map", c.map},
                              {"latestProgram", "V3.4.1"},
                              {"latestMap", "2014/8/26"},
                              {"upToDate", c.upToDate}}))
            << c.name;
        EXPECT_EQ(versionQueries() - queriesBefore, c.versionQueries) << c.name;
    }
    // Each run fetches the update list exactly once, whatever is on the device.
    EXPECT_EQ(server_.countRequests("/kestra/vortel.aspx"), std::size(kCases));
}

// On a terminal the versions side by side, and what the update brings in the server's words.
TEST_F(CliVersions, ATerminalShowsTheVersionsAndTheReleaseNotes) {
    std::vector<Description> packages = latestPackages();
    packages[0].releasenote = "New roads in Taichung";
    packages[1].description = "Faster routing";
    // Replaces the list while the server is already running, so the notes appear only if it is
    // read after this point.
    writeFile(catalog_ / "vortel.xml", updateDocument(packages));
    TmpfsMount mount(kDeviceBytes);
    ASSERT_TRUE(mount.ok());
    writeFile(mount.path() + "/Navi/Kestra.exe", "program V3.3.0");
    CliRun run = runCliOnTerminal("versions --drive E: --config-home " + quote(home_.path()) + " --main-server " +
                                      quote(server_.baseUrl()) + " --alternate-server http://127.0.0.1:1/",
                                  "VORTEL_DRIVES=" + quote("E=" + mount.path()) + " ", Terminal{80, true});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The device has no key file, hence the unknown map. The packages of 100 and 50 bytes both
    // show as 1 KB, and a note is shown whether it came from releasenote or from description.
    EXPECT_EQ(screenLines(run.err),
              (std::vector<std::string>{"Navigation program: V3.3.0 on the device, V3.4.1 the latest",
                                        "Maps: unknown on the device, 2014/8/26 the latest", "An update is available:",
                                        "Maps 2014/8/26, 1 KB", "    New roads in Taichung",
                                        "Navigation program V3.4.1, 1 KB", "    Faster routing"}))
        << run.err;
}

TEST_F(CliVersions, AsksTheServerForTheProgramsDigestOnly) {
    const Device device{"program V3.4.1", {"TW_2014_8-26_A.key"}};
    CliRun run = versionsOf(device, "--main-server " + quote(server_.baseUrl()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    TempDir dir;
    // The device is gone once versionsOf returns, so its program bytes are written again to work
    // out the expected digest.
    writeFile(dir / "p", device.program);
    std::vector<RequestRecord> requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/kestra/CharckVersion.aspx");
    // Compares the whole parameter map, so anything sent besides the digest fails the test.
    EXPECT_EQ(requests[1].params,
              (std::multimap<std::string, std::string>{{"sha1hash", sha1Of(dir / "p")}}));
}

TEST_F(CliVersions, TakesTheListFromTheControlFile) {
    TempDir dir;
    std::string base = server_.baseUrl();
    std::string web = dir / "web.xml";
    std::string local = dir / "local.xml";
    auto packages = [&](const std::string& uri) {
        std::vector<Description> list = latestPackages(uri);
        // Differs from the V3.4.1 in the server's own list, so a latestProgram of V3.3.0 proves
        // that the control file was used.
        list[1].version = "V3.3.0";
        list[1].sources[0].uri = base + "packages/prog.part1.rar";
        return list;
    };
    writeFile(web, updateDocument(packages(base + "packages/map.part1.rar")));
    writeFile(local, updateDocument(packages("file://" + dir / "map.part1.rar")));
    struct Case {
        const char* name;
        std::string controlFile;
        Json program;  // null: not identified
        std::size_t versionQueries;
    };
    const Case kCases[] = {
        {"web packages: the server names the build", web, "V3.3.0", 1},
        {"local packages: the server is never asked", local, nullptr, 0},
    };
    for (const Case& c : kCases) {
        std::size_t queriesBefore = versionQueries();
        // The base address without its final "/" still reaches the version query.
        std::string mainServer = base.substr(0, base.size() - 1);
        CliRun run =
            versionsOf({"program V3.3.0", {"TW_2014_8-26_A.key"}},
                       "--xml " + quote(c.controlFile) + " --main-server " + quote(mainServer));
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        Json json = jsonOf(run);
        EXPECT_EQ(json["program"], c.program) << c.name;
        EXPECT_EQ(json["latestProgram"], "V3.3.0") << c.name;
        // Without the server's answer the program is null, so the local case is not up to date
        // although the device holds the very build the list names.
        EXPECT_EQ(json["upToDate"], c.program == "V3.3.0") << c.name;
        EXPECT_EQ(versionQueries() - queriesBefore, c.versionQueries) << c.name;
    }
    EXPECT_EQ(server_.countRequests("/kestra/vortel.aspx"), 0u);
}

TEST_F(CliVersions, ExitsOneWhenTheUpdateQueryFails) {
    // Together with the alternate server set in versionsOf, this leaves no address that answers.
    CliRun run = versionsOf({"program V3.4.1", {}}, "--main-server http://127.0.0.1:1/");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
}

// Needs no mount and so no root: a plain folder serves as E:. It has a suite name of its own
// because GoogleTest does not allow TEST and TEST_F in one suite.
TEST(CliVersionsUsage, RefusesAMissingOrAbsentDriveAndAnUnreadableControlFile) {
    TempDir dir;
    const std::string env = "VORTEL_DRIVES=" + quote("E=" + dir.path()) + " ";
    // Only E: is mapped, so Q: is absent; the last two entries name a valid drive and must be
    // refused for the missing file and the surplus word.
    const std::string kArguments[] = {
        "versions",
        "versions --drive Q:",
        "versions --drive Navi",
        "versions --drive E:/Navi",
        "versions --drive E: --xml " + quote(dir / "missing.xml"),
        "versions --drive E: extra",
    };
    for (const std::string& arguments : kArguments) {
        CliRun run = runCli(arguments + " --main-server http://127.0.0.1:1/", env);
        EXPECT_TRUE(isUsageRefusal(run)) << arguments << ": " << run.exitCode << " " << run.err;
    }
}

}  // namespace
}  // namespace vortel::test
