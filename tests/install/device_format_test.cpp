#include "install/device_format.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace vortel::install {
namespace {

namespace fs = std::filesystem;
using test::DriveMapping;
using test::TempDir;
using test::writeFile;

// Stands in for the system's service: records what it was asked and reports as told.
class FakeFormatService : public platform::FormatService {
public:
    bool isAvailable = true;
    bool succeed = true;
    std::string mountPoint, fileSystem, label;
    bool quick = false;
    int calls = 0;

    bool available() override { return isAvailable; }
    void format(const std::string& point, const std::string& type, const std::string& name, bool quickFormat,
                platform::FormatCallback callback) override {
        ++calls;
        mountPoint = point;
        fileSystem = type;
        label = name;
        quick = quickFormat;
        for (std::uint32_t percent : {0u, 50u, 100u}) callback(platform::kFormatProgress, 0, &percent);
        platform::FormatText text{1, "Formatting done.\n"};
        callback(platform::kFormatOutput, 0, &text);
        std::uint8_t flag = succeed ? 1 : 0;
        callback(platform::kFormatDone, 0, &flag);
    }
};

using Calls = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
void record(std::uint32_t done, std::uint32_t total, void* context) {
    static_cast<Calls*>(context)->emplace_back(done, total);
}

TEST(DeviceFormat, AsksForTheVolumesOwnTypeAndLabelAndPassesProgressOn) {
    if (!test::isRoot()) GTEST_SKIP() << "fusefat mounts need root here";
    test::FatImage fat(64 << 20, "KESTRA");
    if (!fat.ok()) GTEST_SKIP() << "mkfs.vfat or fusefat missing";
    DriveMapping drives({{'E', fat.path()}});
    writeFile(fat.path() + "/Navi/Kestra.exe", "old");
    FakeFormatService service;
    Calls calls;
    test::DebugCapture capture;
    EXPECT_EQ(formatDevice("E:", &record, &calls, false, service), FormatResult::formatted);
    EXPECT_EQ(service.fileSystem, "fuse.fusefat");
    EXPECT_EQ(service.label, "KESTRA");
    EXPECT_EQ(service.mountPoint, fat.path());
    EXPECT_FALSE(service.quick);
    EXPECT_EQ(calls, (Calls{{0, 100}, {50, 100}, {100, 100}}));
    EXPECT_TRUE(capture.contains("Formatting done.\n"));
    // The fake does not touch the volume: what is left shows nothing was deleted by hand.
    EXPECT_TRUE(fs::exists(fat.path() + "/Navi/Kestra.exe"));
}

TEST(DeviceFormat, EmptiesTheRootWhenTheServiceIsMissingOrFails) {
    struct Case {
        bool available, succeed;
        int expectedCalls;
    } cases[] = {{false, true, 0}, {true, false, 1}};
    for (const Case& c : cases) {
        TempDir device;
        writeFile(device / "Navi/Kestra.exe", "old");
        writeFile(device / "photo.jpg", "mine");
        DriveMapping drives({{'E', device.path()}});
        FakeFormatService service;
        service.isAvailable = c.available;
        service.succeed = c.succeed;
        EXPECT_EQ(formatDevice("E:", nullptr, nullptr, true, service), FormatResult::emptied);
        EXPECT_EQ(service.calls, c.expectedCalls);
        EXPECT_TRUE(fs::is_empty(device.path()));
    }
}

}  // namespace
}  // namespace vortel::install
