/*
 * Checks the texts a person reads: the new-version notice, a shortened release note and a device's
 * name. Each test builds its own input and compares results with literal text, so a change of
 * wording, separator or size rounding shows up here.
 */
#include "session/human_text.h"

#include <gtest/gtest.h>

namespace vortel::session {
namespace {

discovery::UpdateInfo package(std::int32_t type, const std::string& version, std::uint64_t bytes,
                              const std::string& note = "") {
    discovery::UpdateInfo info;
    info.type = type;
    info.version = version;
    info.releasenote = note;
    discovery::UpdateSource source;
    source.uri = "http://x/a.rar";
    source.size = bytes;
    info.sources.push_back(source);
    return info;
}

TEST(NewVersionNotice, SaysWhatIsNewAndHowBigWithTheStartOfTheNote) {
    const discovery::UpdateInfos list = {package(1, "2014/8/26", 2040109465ull, "New roads.\nMore below."),
                                         package(2, "2.0", 5ull << 20)};
    struct Case {
        const char* recordedMap;
        const char* recordedProgram;
        const char* text;
    };
    // A package whose recorded version equals the offered one is left out together with its note,
    // so the second case has no second line. 2040109465 / 2^30 is just under 1.9 and rounds to 1.9
    // GB.
    const Case cases[] = {
        {"", "", "New for your KESTRA device: Maps 2014/8/26, 1.9 GB; Navigation program 2.0, 5.0 MB.\nNew roads."},
        {"2014/8/26", "", "New for your KESTRA device: Navigation program 2.0, 5.0 MB."},
        {"2013/1/1", "2.0", "New for your KESTRA device: Maps 2014/8/26, 1.9 GB.\nNew roads."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(newVersionNotice(list, c.recordedMap, c.recordedProgram), c.text);
    }
}

TEST(NewVersionNotice, CutsALongNoteAtAWordWithinAShortLine) {
    const std::string word = "roadwork ";
    std::string note;
    for (int i = 0; i < 40; ++i) note += word;
    const std::string text = newVersionNotice({package(1, "2014/8/26", 1)}, "", "");
    EXPECT_EQ(text.find('\n'), std::string::npos);  // no note, no second line
    // The note has 360 bytes. 120 would end inside the fourteenth word, so the cut goes back to
    // the thirteenth and drops the space after it.
    const std::string cut = shortened(note, 120);
    EXPECT_LE(cut.size(), 120u + std::string("…").size());
    EXPECT_TRUE(cut.ends_with("roadwork…")) << cut;
    // The limit counts characters, not bytes: these three take nine bytes in UTF-8. Without a
    // space to go back to, the cut falls at the limit.
    EXPECT_EQ(shortened("短短的說明", 3), "短短的…");
    EXPECT_EQ(shortened("short", 120), "short");
}

TEST(DeviceName, IsTheLabelElseTheSizeAndModel) {
    EXPECT_EQ(deviceName("NAVI", 600ull << 20, "KESTRA-M9"), "NAVI");
    EXPECT_EQ(deviceName("", 600ull << 20, "KESTRA-M9"), "600.0 MB KESTRA-M9");
    EXPECT_EQ(deviceName("", 8ull << 30, ""), "8.0 GB volume");
}

}  // namespace
}  // namespace vortel::session
