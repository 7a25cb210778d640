// How each vortel-cli command tells a failure: in words that say what and why, and with
// --json as a JSON document on stdout that carries the error text beside the result code.
#include <gtest/gtest.h>

#include "cli_support.h"
#include "reference_server.h"
#include "test_support.h"

namespace vortel::test {
namespace {

class CliFailure : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(catalog_ / "vortel.xml",
                  updateDocument({{1, "2014/08/26", "Navi\\Maps", {{"@BASE@packages/map.rar", 100, ""}}}}));
        ASSERT_TRUE(server_.start());
        Fault always500;
        always500.kind = Fault::Kind::serverError;
        always500.times = -1;
        server_.addFault("/kestra/vortel.aspx", always500);
        probe_ = server_.baseUrl() + "probe";
    }

    // The options that point a run at the server, which answers every query with 500.
    std::string failingServer() {
        return " --config-home " + quote(settingsHome(home_.path(), probe_)) + " --main-server " +
               quote(server_.baseUrl()) + " --alternate-server " + quote(server_.baseUrl());
    }

    // The same options with a main server that refuses connections.
    std::string refusingServer() {
        return " --config-home " + quote(settingsHome(home_.path(), probe_)) +
               " --main-server http://127.0.0.1:1/ --alternate-server " + quote(server_.baseUrl());
    }

    TempDir catalog_, home_, work_;
    ReferenceServer server_{catalog_.path()};
    std::string probe_;
};

TEST_F(CliFailure, EveryCommandTellsItsFailureInWordsAndAsJson) {
    const std::string hash = "<hash><type>sha1</type><value>" + std::string(40, 'a') + "</value></hash>";
    std::string noDigest = updateDocument({{1, "1", "Navi\\Maps", {{"http://127.0.0.1:1/m.rar", 5, std::string(40, 'a')}}}});
    noDigest.erase(noDigest.find(hash), hash.size());
    writeFile(work_ / "no-digest.xml", noDigest);
    // The server is named, and the probe (which answers here) says the Internet works.
    const std::string statusReason =
        "could not be reached: your Internet connection works, but the KESTRA update server 127.0.0.1 does not give "
        "the update list (the server answered with HTTP status 500)";
    struct Case {
        std::string arguments;
        int exitCode;
        std::vector<std::string> keys;  // of the document, "error" last
        std::string errorPart;          // what the error text must say
        Json result;                    // the result code kept in the document, or null
    };
    const Case kCases[] = {
        {"parse " + quote(work_ / "missing.xml"), 2, {"error"}, "cannot read " + (work_ / "missing.xml"), nullptr},
        {"hash --md5 " + quote(work_.path()), 2, {"error"}, "cannot read " + work_.path(), nullptr},
        {"check" + failingServer(), 1, {"result", "updateinfos", "error"},
         "The update server " + server_.baseUrl() + " " + statusReason, 2},
        {"check" + refusingServer(), 1, {"result", "updateinfos", "error"},
         "The update server http://127.0.0.1:1/ could not be reached: your Internet connection works, but the KESTRA "
         "update server 127.0.0.1 does not give the update list (no connection to the server could be made)",
         2},
        {"detect --timeout 0 --xml " + quote(work_ / "missing.xml"), 2, {"error"}, "cannot read", nullptr},
        {"versions --drive E:" + failingServer(), 2, {"error"}, "drive E: is not present", nullptr},
        {"download --dest " + quote(work_.path()) + failingServer(), 1, {"error"},
         "The update server " + server_.baseUrl() + " " + statusReason, nullptr},
        {"download --dest " + quote(work_.path()) + " --xml " + quote(work_ / "no-digest.xml"), 2,
         {"result", "files", "error"}, "gives no digest for the package http://127.0.0.1:1/m.rar", 9},
        {"update --work " + quote(work_.path()) + failingServer(), 1,
         {"result", "steps", "mapVersion", "programVersion", "error"},
         "The update server " + server_.baseUrl() + " " + statusReason, 1},
        {"eject", 2, {"error"}, "eject needs --drive E:", nullptr},
        {"check --verbose", 2, {"error"}, "--verbose", nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.arguments);
        CliRun run = runCli(c.arguments + " --json", "VORTEL_DRIVES= ");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        Json json = jsonOf(run);
        EXPECT_EQ(keysOf(json), c.keys) << run.out;
        ASSERT_TRUE(json["error"].is_string()) << run.out;
        const std::string error = json["error"];
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        EXPECT_EQ(json.value("result", Json()), c.result) << run.out;
        // The same words on stderr, for a person.
        EXPECT_NE(run.err.find("vortel-cli: " + error + "\n"), std::string::npos) << run.err;

        // Without --json a refusal stays one line on stderr and nothing on stdout.
        if (c.exitCode == 2) {
            EXPECT_TRUE(isUsageRefusal(runCli(c.arguments, "VORTEL_DRIVES= "))) << run.err;
        }
    }
}

}  // namespace
}  // namespace vortel::test
