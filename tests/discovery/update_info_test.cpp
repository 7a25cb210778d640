/*
 * Checks how update records are turned into package file names, searched by type, shown to the
 * user and cleared. The file-name test walks a table in which each row gives a type, a source
 * address, a part number and the name expected from them. The other tests build small records
 * through one helper and compare the values that come back. The translation table lives outside
 * the tests, so the test that fills it empties it again before its checks.
 */
#include "discovery/update_info.h"

#include <gtest/gtest.h>

#include "platform/translate.h"

namespace vortel::discovery {
namespace {

struct FileNameCase {
    std::int32_t type;
    const char* uri;
    unsigned number;
    const char* fileName;
};

// The type picks the stem and the number picks the part, so prog with 2 gives prog.part2.rar, and
// the types 0 and 7 fall back to the stem default. The number 4294967295 would print as -1 if it
// were handled as a signed 32-bit value.
const FileNameCase kFileNameCases[] = {
    {wireNumber(PackageType::map), "http://h/a.rar", 1, "map.part1.rar"},
    {wireNumber(PackageType::prog), "http://h/a.rar", 2, "prog.part2.rar"},
    {wireNumber(PackageType::voice), "http://h/a.rar", 1, "voice.part1.rar"},
    {wireNumber(PackageType::mapc), "http://h/a.rar", 3, "mapc.part3.rar"},
    {wireNumber(PackageType::progc), "", 10, "progc.part10.rar"},
    {wireNumber(PackageType::datac), "https://h/a.rar", 4294967295u, "datac.part4294967295.rar"},
    {0, "http://h/a.rar", 1, "default.part1.rar"},  // a description without a type
    {7, "http://h/a.rar", 1, "default.part1.rar"},
    // A local source names its own file, with native separators.
    {wireNumber(PackageType::map), "file://D:/pkg/map.rar", 1, "D:/pkg/map.rar"},
    {wireNumber(PackageType::map), "file://D:\\pkg/sub\\map.rar", 2, "D:/pkg/sub/map.rar"},
    {wireNumber(PackageType::prog), "file:///home/u/prog.rar", 1, "/home/u/prog.rar"},
    {wireNumber(PackageType::prog), "FILE:///home/u/prog.rar", 1, "prog.part1.rar"},  // prefix is exact
    {wireNumber(PackageType::prog), "file:/home/u/prog.rar", 1, "prog.part1.rar"},
};

TEST(UpdateInfo, NamesPackageFilesByTypeAndNumberOrByLocalPath) {
    for (const FileNameCase& c : kFileNameCases) {
        UpdateInfo info;
        info.type = c.type;
        UpdateSource source;
        source.uri = c.uri;
        EXPECT_EQ(packageFileName(info, source, c.number), c.fileName) << c.uri;
    }
}

UpdateInfo record(PackageType type, const char* version) {
    UpdateInfo info;
    info.type = wireNumber(type);
    info.version = version;
    return info;
}

TEST(UpdateInfo, FindsTheVersionOfTheFirstRecordOfAType) {
    // The voice record in front shows that the search goes by type and not by position; of the two
    // map records, the one listed first must answer.
    UpdateInfos list{record(PackageType::voice, "v1"), record(PackageType::map, "2014/8/26"),
                     record(PackageType::map, "2013/1/1"), record(PackageType::prog, "")};
    EXPECT_EQ(findVersion(list, PackageType::map), "2014/8/26");
    EXPECT_EQ(findVersion(list, PackageType::prog), "");  // found, even though empty
    EXPECT_EQ(findVersion(list, PackageType::mapc), std::nullopt);
    EXPECT_EQ(findVersion({}, PackageType::map), std::nullopt);
}

// No text stands in for a version the list lacks; the user reads it as "unknown", translated.
TEST(UpdateInfo, AVersionTheListLacksIsUnknownAndReadsAsTheTranslatedUnknown) {
    setTranslationTable({{"unknown", "unbekannt"}, {"Old version", "Alte Version"}});
    std::string shown = displayVersion(findVersion({record(PackageType::map, "1")}, PackageType::prog));
    std::string found = displayVersion(findVersion({record(PackageType::map, "1")}, PackageType::map));
    // Both texts are fetched before the table is emptied, and the checks come afterwards, so the
    // German words do not leak into later tests whatever the outcome.
    setTranslationTable({});
    EXPECT_EQ(shown, "unbekannt");
    EXPECT_EQ(found, "1");
}

TEST(UpdateInfo, ClearingEmptiesTheListsAndKeepsTheRest) {
    UpdateInfo info = record(PackageType::prog, "V2");
    info.description = "program";
    info.path = "Navi";
    info.size = 5;
    info.restoreFiles = {"a"};
    info.supporteddevices = {"KESTRA-M9"};
    info.sources.resize(2);
    info.preactions.resize(1);
    info.postactions.resize(1);
    info.actions.resize(3);
    clearUpdateInfo(info);

    // The expected record is built afresh and its lists are never filled, so one comparison covers
    // both halves: the lists were emptied, and the plain fields kept their values.
    UpdateInfo expected = record(PackageType::prog, "V2");
    expected.description = "program";
    expected.path = "Navi";
    expected.size = 5;
    EXPECT_EQ(info, expected);
}

}  // namespace
}  // namespace vortel::discovery
