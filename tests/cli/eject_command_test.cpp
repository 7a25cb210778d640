// vortel-cli eject on an ext4 card on a loop device, with a udisks2 service on a private bus.
#include <gtest/gtest.h>

#include <optional>

#include "cli_support.h"
#include "fake_udisks.h"
#include "test_support.h"

namespace vortel::test {
namespace {

class CliEject : public ::testing::Test {
protected:
    void SetUp() override {
        if (!isRoot()) GTEST_SKIP() << "loop devices and mounts need root";
        ASSERT_TRUE(bus_.ok() && card_.ok());
    }
    CliRun eject(const std::string& drive = "E:") {
        return runCli("eject --drive " + drive, "VORTEL_DRIVES=" + quote("E=" + card_.path()) + " ");
    }

    PrivateSystemBus bus_;
    LoopExt4Mount card_{16 << 20, "KESTRA"};
};

TEST_F(CliEject, PowersTheDeviceOffAndSaysItIsSafeToRemove) {
    FakeUdisks udisks({{"card", card_.device(), card_.path()}});
    ASSERT_TRUE(udisks.ok());
    CliRun run = eject();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    Json answer = jsonOf(run);
    EXPECT_EQ(answer["result"], 0);
    EXPECT_EQ(answer["drive"], "E:");
    EXPECT_EQ(answer["safeToRemove"], true);
    // The order counts: the file system is unmounted before the power goes off.
    EXPECT_EQ(udisks.calls(), (std::vector<std::string>{"Unmount card", "PowerOff card"}));
}

TEST_F(CliEject, ABusyDeviceOrAMissingServiceIsNotSafeToRemove) {
    struct Case {
        const char* name;
        bool service;
        int result;
    } cases[] = {{"busy", true, 2}, {"no udisks2", false, 4}};
    // The optional keeps the service alive until the end of the pass. Left empty, nothing answers
    // on the bus, and failUnmount has no effect because the volume is never handed over.
    for (const Case& c : cases) {
        FakeVolume volume{"card", card_.device(), card_.path()};
        volume.failUnmount = true;
        std::optional<FakeUdisks> udisks;
        if (c.service) {
            ASSERT_TRUE(udisks.emplace(std::vector<FakeVolume>{volume}).ok());
        }
        CliRun run = eject();
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_EQ(jsonOf(run)["result"], c.result) << c.name;
        EXPECT_EQ(jsonOf(run)["safeToRemove"], false) << c.name;
        EXPECT_TRUE(run.err.starts_with("vortel-cli: ")) << c.name << ": " << run.err;
    }
}

TEST_F(CliEject, RefusesAMissingOrAbsentDrive) {
    // No drive at all, a path instead of a bare letter, and a letter missing from the table, which
    // names only E.
    for (const char* arguments : {"eject", "eject --drive E:/Navi", "eject --drive F:"}) {
        CliRun run = runCli(arguments, "VORTEL_DRIVES=" + quote("E=" + card_.path()) + " ");
        EXPECT_TRUE(isUsageRefusal(run)) << arguments << ": " << run.err;
    }
}

}  // namespace
}  // namespace vortel::test
