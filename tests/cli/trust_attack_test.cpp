// One test per attack on the update lists, with trusted keys set: the whole update against the
// reference server on 127.0.0.1 onto a real tmpfs device. Each refusal must leave the device
// byte-identical and make no package request; each accepted list must install. Keys are made
// with the openssl command, documents signed with vortel-cli sign.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "cli_support.h"
#include "discovery/digest.h"
#include "reference_server.h"
#include "sample_catalog.h"
#include "test_support.h"

namespace vortel::test {
namespace {

namespace fs = std::filesystem;

// A key pair as a publisher makes it: openssl genpkey, then openssl pkey -pubout.
struct KeyPair {
    std::string privatePem;
    std::string publicPem;
    std::string base64;  // the line between the PEM lines: what trustedKeys holds
};

KeyPair makeKeyPair(const std::string& folder, const std::string& name) {
    KeyPair key{folder + "/" + name + ".pem", folder + "/" + name + ".pub.pem", {}};
    EXPECT_EQ(runCommand("openssl genpkey -algorithm ed25519 -out " + quote(key.privatePem)), 0);
    EXPECT_EQ(runCommand("openssl pkey -in " + quote(key.privatePem) + " -pubout -out " + quote(key.publicPem)), 0);
    for (const std::string& line : linesOf(readFile(key.publicPem))) {
        if (!line.starts_with("-----")) key.base64 += line;
    }
    return key;
}

void replaceText(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string withRootAttributes(std::string xml, const std::string& attributes) {
    replaceText(xml, "<updateinfos>", "<updateinfos " + attributes + ">");
    return xml;
}

void sign(const std::string& file, const KeyPair& key) {
    CliRun run = runCli("sign --key " + quote(key.privatePem) + " " + quote(file));
    ASSERT_EQ(run.exitCode, 0) << run.err;
}

class TrustAttack : public ::testing::Test {
protected:
    void SetUp() override {
        if (!isRoot()) GTEST_SKIP() << "mounting needs root";
        ASSERT_TRUE(device_.ok());
        ASSERT_TRUE(writeSampleDevice(device_.path()));
        ASSERT_TRUE(writeSampleCatalog(catalog_.path()));
        ASSERT_TRUE(server_.start());
        plainAnswer_ = readFile(catalog_ / "vortel.xml");
        replaceText(plainAnswer_, "@BASE@", server_.baseUrl());
        trustKeys(first_.base64 + "," + second_.base64);
    }

    void trustKeys(const std::string& setting) {
        writeFile(config_ / "VORTEL.conf", "reachabilityProbeUrl=" + server_.baseUrl() + "probe\nplaceholderUrl=" +
                                               server_.baseUrl() + "Fake/Kestra.exe\ntrustedKeys=" + setting + "\n");
    }

    // The server's answer: the sample list with these root attributes, signed by key when given.
    void serve(const std::string& attributes, const KeyPair* key, const std::string& file = "vortel.xml") {
        writeFile(catalog_ / file, withRootAttributes(plainAnswer_, attributes));
        if (key != nullptr) sign(catalog_ / file, *key);
    }

    std::string env() const {
        return "VORTEL_DRIVES=" + quote("E=" + device_.path()) + " XDG_STATE_HOME=" + quote(state_.path()) + " ";
    }

    std::string serverArgs() const {
        return " --main-server " + quote(server_.baseUrl()) + " --alternate-server " + quote(server_.baseUrl()) +
               " --config-home " + quote(config_.path());
    }

    CliRun update() { return runCli("update --drive E: --timeout 8 --work " + quote(work_.path()) + serverArgs(), env()); }
    CliRun check() { return runCli("check" + serverArgs(), env()); }

    std::size_t packageRequests() const {
        std::size_t n = 0;
        for (const RequestRecord& r : server_.requests()) {
            n += r.path.starts_with("/packages/") || r.path.starts_with("/Fake/") ? 1 : 0;
        }
        return n;
    }

    // The update is refused with words that contain reason, and nothing changed or was fetched.
    void expectRefused(const CliRun& run, const std::string& reason, const Tree& before) {
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
        EXPECT_EQ(treeDigests(device_.path()), before);
        EXPECT_EQ(packageRequests(), 0u);
    }

    TmpfsMount device_{600ull << 20};
    TempDir catalog_, keys_, work_, config_, state_;
    ReferenceServer server_{catalog_.path()};
    KeyPair first_ = makeKeyPair(keys_.path(), "first");
    KeyPair second_ = makeKeyPair(keys_.path(), "second");
    KeyPair stranger_ = makeKeyPair(keys_.path(), "stranger");
    std::string plainAnswer_;
};

constexpr const char* kPair = "mapindex=\"-1\" apindex=\"-1\"";

TEST_F(TrustAttack, ASignedListIsAcceptedAndInstalled) {
    serve(std::string("serial=\"7\" expires=\"2099-12-31\" ") + kPair, &first_);
    CliRun run = update();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(device_.path() + "/Navi/Kestra.exe"), kSampleProgram);
    // The serial is kept in the user's state folder, not in the work folder packages go to.
    EXPECT_NE(readFile(state_ / "vortel-trust/serials").find("7 " + server_.baseUrl()), std::string::npos);
    EXPECT_EQ(runCommand("grep -rl 'mapindex=' " + quote(work_.path())), 1);
}

// Each list is refused before any package is asked for, and the device stays as it was.
TEST_F(TrustAttack, EveryForgedOrStaleListIsRefusedBeforeAnythingIsFetched) {
    struct Case {
        const char* attack;
        std::function<void()> serveIt;
        const char* reason;
    };
    const std::string good = std::string("serial=\"7\" expires=\"2099-12-31\" ") + kPair;
    const Case cases[] = {
        {"one byte changed after signing",
         [&] {
             serve(good, &first_);
             std::string bytes = readFile(catalog_ / "vortel.xml");
             replaceText(bytes, "<version>2.0</version>", "<version>2.1</version>");
             writeFile(catalog_ / "vortel.xml", bytes);
         },
         "it was changed after signing"},
        {"signed by an unknown key", [&] { serve(good, &stranger_); },
         "which is not among the trusted keys"},
        {"signature removed", [&] { serve(good, nullptr); },
         "the update list is not signed by the publisher you trust"},
        {"expired", [&] { serve(std::string("serial=\"7\" expires=\"2020-01-31\" ") + kPair, &first_); },
         "the update list expired on 2020-01-31; the server or the network may be holding back new updates"},
        {"an answer for another index pair",
         [&] { serve("serial=\"7\" expires=\"2099-12-31\" mapindex=\"4\" apindex=\"9\"", &first_); },
         "answers another query"},
        {"an answer that names no index pair", [&] { serve("serial=\"7\"", &first_); },
         "answers another query"},
    };
    const Tree before = treeDigests(device_.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attack);
        c.serveIt();
        expectRefused(update(), c.reason, before);
    }
}

TEST_F(TrustAttack, TheSecondTrustedKeyServesForARotation) {
    serve(std::string("serial=\"8\" ") + kPair, &second_);
    CliRun run = check();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(jsonOf(run)["updateinfos"].empty());
    // After the switch only the new key is trusted: the old key's lists are refused.
    trustKeys(second_.base64);
    serve(std::string("serial=\"9\" ") + kPair, &first_);
    EXPECT_EQ(check().exitCode, 1);
}

// Every run is a new process: the record of the newer serial outlives it.
TEST_F(TrustAttack, AnOlderSerialAfterANewerOneIsRefusedAcrossARestart) {
    serve(std::string("serial=\"5\" ") + kPair, &first_);
    ASSERT_EQ(check().exitCode, 0);
    serve(std::string("serial=\"4\" ") + kPair, &first_);
    expectRefused(update(), "this update list is older than one already seen", treeDigests(device_.path()));
    // The same serial again is the same list, served again: accepted.
    serve(std::string("serial=\"5\" ") + kPair, &first_);
    EXPECT_EQ(check().exitCode, 0);
}

// A signed list whose package on the server was swapped: the package is fetched, fails the
// signed digest and is never installed. The list gives SHA-256 beside SHA-1, and SHA-256
// decides.
TEST_F(TrustAttack, ASwappedPackageFailsTheSignedDigestAndIsNeverInstalled) {
    std::string answer = plainAnswer_;
    const std::string volume = catalog_ / "packages/prog.part1.rar";
    const std::string bytes = readFile(volume);
    discovery::PackageDigest sha256;
    ASSERT_TRUE(discovery::computeDigest(discovery::DigestAlgorithm::sha256, bytes.data(), bytes.size(), sha256));
    const std::string sha1 = sha1Of(volume);
    replaceText(answer, "<value>" + sha1 + "</value></hash>",
                "<value>" + sha1 + "</value></hash><hash><type>sha256</type><value>" + sha256.hex() + "</value></hash>");
    ASSERT_NE(answer.find("sha256"), std::string::npos);
    plainAnswer_ = answer;
    serve(std::string("serial=\"7\" ") + kPair, &first_);
    const Tree before = treeDigests(device_.path());
    // The same size and the same SHA-1 could not be forged; a different file is what comes.
    writeFile(volume, std::string(bytes.size(), 'x'));

    CliRun run = update();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(treeDigests(device_.path()), before);
    EXPECT_GT(server_.countRequests("/packages/prog.part1.rar"), 0u);
}

class TrustedControlFile : public TrustAttack {};

TEST_F(TrustedControlFile, ASignedLocalUpdateInstallsAndATamperedOneIsRefused) {
    TempDir packages;
    ASSERT_TRUE(writeSampleControlFile(packages.path()));
    const std::string control = packages / "update.xml";
    writeFile(control, withRootAttributes(readFile(control), "serial=\"3\" expires=\"2099-12-31\""));
    sign(control, first_);
    const std::string signedBytes = readFile(control);
    const std::string args = "update --drive E: --timeout 20 --xml " + quote(control) + " --config-home " +
                             quote(config_.path()) + " --work " + quote(work_.path());
    const Tree before = treeDigests(device_.path());

    std::string tampered = signedBytes;
    replaceText(tampered, "<version>", "<version>9");
    writeFile(control, tampered);
    CliRun refused = runCli(args, env());
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_NE(refused.err.find("is refused: the update list is not signed by the publisher you trust"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(treeDigests(device_.path()), before);
    EXPECT_EQ(packageRequests(), 0u);

    writeFile(control, signedBytes);
    CliRun run = runCli(args, env());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(device_.path() + "/Navi/Kestra.exe"), kSampleProgram);
}

// Without trusted keys the same signed and unsigned lists are used as today: the signature is a
// comment older readers skip.
TEST_F(TrustAttack, WithoutTrustedKeysSignedAndUnsignedListsReadAsBefore) {
    trustKeys("");
    serve("", nullptr);
    CliRun unsignedRun = check();
    ASSERT_EQ(unsignedRun.exitCode, 0) << unsignedRun.err;
    serve(std::string("serial=\"1\" ") + kPair, &stranger_);
    CliRun signedRun = check();
    ASSERT_EQ(signedRun.exitCode, 0) << signedRun.err;
    EXPECT_EQ(jsonOf(signedRun)["updateinfos"], jsonOf(unsignedRun)["updateinfos"]);
    EXPECT_FALSE(fs::exists(state_ / "vortel-trust"));
}

}  // namespace
}  // namespace vortel::test
