// The description file format and the small rules beside it.
#include <gtest/gtest.h>

#include "publish/package_check.h"
#include "publish/release_description.h"
#include "publish/release_tree.h"
#include "test_support.h"

namespace vortel::publish {
namespace {

// One text with every key in it, including the awkward forms: blanks around a key and its value, a
// carriage return, a comment, an empty line and an empty note.
TEST(ReleaseDescription, ReadsEveryKeyAndKeepsTheOrderOfRepeatedOnes) {
    ReleaseDescription d;
    const Outcome problem = readReleaseDescription(
        "# a comment\n\n  type : mapc \r\nversion: 2014/08/26\nreleasedate: 2014-08-26\ndescription: Europe: east\n"
        "path: /Navi/Maps\nvolume: b.part1.rar\nvolume: a.part2.rar\nnote: first\nnote:\nnote: third\n"
        "restore: Navi/Save/A.DAT\ndevice: KESTRA-T7\nremovemode: FormatMode\nvortelminver: 1.2.0\ndigest: md5\n",
        d);
    // An Outcome that holds something is a problem, and an empty one means success.
    ASSERT_FALSE(problem) << problem->message;
    // The word "mapc" is turned into its number. That the comparison succeeds also shows that the
    // blank and the carriage return behind the word were dropped.
    EXPECT_EQ(d.type, 4);
    EXPECT_EQ(d.version, "2014/08/26");
    EXPECT_EQ(d.description, "Europe: east");  // only the first colon separates
    EXPECT_EQ(d.path, "/Navi/Maps");
    // The file order counts and not the names: b.part1.rar was written first and stays first,
    // though sorting would put it second.
    EXPECT_EQ(d.volumes, (std::vector<std::string>{"b.part1.rar", "a.part2.rar"}));
    // The empty note is kept as an empty line of the text, unlike an empty "restore:", which is
    // refused in the test below.
    EXPECT_EQ(d.notes, (std::vector<std::string>{"first", "", "third"}));
    EXPECT_EQ(d.restoreFiles, std::vector<std::string>{"Navi/Save/A.DAT"});
    EXPECT_EQ(d.devices, std::vector<std::string>{"KESTRA-T7"});
    EXPECT_EQ(d.removeMode, "FormatMode");
    EXPECT_EQ(d.vortelminver, "1.2.0");
    EXPECT_EQ(d.digest, discovery::DigestAlgorithm::md5);
}

// Each text breaks one rule, and the message has to name the cause and, where the reason includes
// it, the line.
TEST(ReleaseDescription, RefusesWhatADeviceCouldNotUseAndSaysWhere) {
    const std::string valid = "type: prog\nversion: 2.0\nvolume: prog.rar\n";
    struct Case {
        std::string text;
        std::string reason;
    };
    // The three "type" cases show that a type must be one of the known words in exact lower case:
    // a number is refused although the type is kept as one. The path cases cover both kinds of
    // slash, a drive letter and a server share, and "Navi\..\..\etc" climbs out only after its
    // first step down.
    const Case kCases[] = {
        {"version: 2.0\nvolume: p.rar\n", "no type"},
        {"type: prog\nvolume: p.rar\n", "no version"},
        {"type: prog\nversion: 2.0\n", "no volume"},
        {valid + "type: map\n", "line 4: \"type\" is given twice"},
        {valid + "pth: Navi\n", "line 4: unknown key \"pth\""},
        {valid + "just words\n", "line 4: not \"key: value\""},
        {"type: datac\nversion: 1\nvolume: d.rar\n", "line 1: type \"datac\" is not one of"},
        {"type: 7\nversion: 1\nvolume: d.rar\n", "type \"7\" is not one of"},
        {"type: Map\nversion: 1\nvolume: d.rar\n", "type \"Map\" is not one of"},
        {valid + "path: ../Windows\n", "path \"../Windows\" leads outside the device"},
        {valid + "path: Navi\\..\\..\\etc\n", "leads outside the device"},
        {valid + "path: C:/Navi\n", "leads outside the device"},
        {valid + "path: //server/share\n", "leads outside the device"},
        {valid + "volume: ../other/map.rar\n", "is not a file name in the description's folder"},
        {valid + "volume: sub\\map.rar\n", "is not a file name"},
        {valid + "volume: ..\n", "is not a file name"},
        {valid + "restore: ../../home/u/.ssh/id\n", "restore \"../../home/u/.ssh/id\" is not a file on the device"},
        {valid + "restore:\n", "is not a file on the device"},
        {valid + "removemode: deletemode\n", "removemode \"deletemode\" is not"},
        {valid + "digest: sha512\n", "digest \"sha512\" is not sha1, md5 or sha256"},
    };
    for (const Case& c : kCases) {
        ReleaseDescription d;
        const Outcome problem = readReleaseDescription(c.text, d);
        // Ends the test here, because the lines below read through problem.
        ASSERT_TRUE(problem) << c.text;
        EXPECT_EQ(problem->code, PublishResult::releaseRefused) << c.text;
        EXPECT_NE(problem->message.find(c.reason), std::string::npos) << c.text << "\n" << problem->message;
    }
}

// The names of pair folders have the form MAP_PROGRAM, and each half may be negative.
TEST(IndexPair, ReadsSignedDecimalsAndNothingElse) {
    struct Case {
        const char* name;
        bool ok;
        int map, program;
    };
    // The last name has the right form, but 99999999999 does not fit into a 32-bit int and has to
    // be refused rather than wrapped. A plus sign, a missing half and a third number are refused
    // as well.
    const Case kCases[] = {{"3_7", true, 3, 7},     {"-1_-1", true, -1, -1}, {"0_12", true, 0, 12},
                           {"3-7", false, 0, 0},    {"3_", false, 0, 0},     {"_7", false, 0, 0},
                           {"+3_7", false, 0, 0},   {"3_7_1", false, 0, 0},  {"a_b", false, 0, 0},
                           {"-_-", false, 0, 0},    {"99999999999_1", false, 0, 0}};
    for (const Case& c : kCases) {
        int map = 0, program = 0;
        EXPECT_EQ(parseIndexPair(c.name, map, program), c.ok) << c.name;
        // After a refusal the two numbers are not looked at, so the test promises nothing about
        // their values.
        if (c.ok) {
            EXPECT_EQ(map, c.map) << c.name;
            EXPECT_EQ(program, c.program) << c.name;
        }
    }
}

// The tree mixes letter cases on purpose. The result has to be the name as it stands on disk,
// relative to the tree, because the file is opened by it later on a system that tells the cases
// apart.
TEST(ProgramFile, IsFoundAsADeviceFindsItWhateverTheLetterCase) {
    test::TempDir tree;
    // NAVI holds both program names, to show which one is preferred, while Other has no
    // Kestra.exe, to show the second choice.
    test::writeFile(tree / "NAVI/kestra.EXE", "a");
    test::writeFile(tree / "NAVI/Navi.exe", "b");
    test::writeFile(tree / "Other/Navi.exe", "c");
    test::writeFile(tree / "Other/Start.exe", "d");
    struct Case {
        const char* path;
        const char* found;
    };
    // A path may name a folder or the program file itself, with either slash and with slashes
    // around it. An empty result means that no program was found, and a named file that is missing
    // is not replaced by another one in its folder.
    const Case kCases[] = {
        {"", "NAVI/kestra.EXE"},         // the default folder, Kestra.exe preferred
        {"Navi", "NAVI/kestra.EXE"},     {"\\Navi\\", "NAVI/kestra.EXE"},
        {"Other", "Other/Navi.exe"},     // no Kestra.exe: Navi.exe
        {"Other\\Start.exe", "Other/Start.exe"},
        {"Other/Missing.exe", ""},       {"Nowhere", ""},
        {"Other/START.EXE", ""},         // ".EXE" is no ".exe" to a device: a folder of that name
    };
    for (const Case& c : kCases) EXPECT_EQ(findProgramFile(tree.path(), c.path), c.found) << c.path;
}

}  // namespace
}  // namespace vortel::publish
