/*
 * Checks how the control file is found and what one reading of it yields. The search takes both
 * folders as arguments, so temporary folders can stand in for the current and the program folder.
 * A reading gives the list of descriptions together with the facts drawn from it, and a document
 * that fails leaves both without content.
 */
#include "session/control_file.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace vortel::session {
namespace {

// Wraps the two fragments in an otherwise valid description of type 2. An empty fragment leaves
// its element in place but empty.
std::string description(const std::string& sources, const std::string& devices) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><updateinfos><updateinfo><type>2</type>"
           "<supporteddevices>" +
           devices + "</supporteddevices><sources>" + sources +
           "</sources></updateinfo></updateinfos>";
}

TEST(ControlFile, IsLookedForInTheCurrentFolderThenBesideTheProgram) {
    test::TempDir current, program;
    test::writeFile(program / "update.xml", "x");
    EXPECT_EQ(locateControlFile("update.xml", current.path(), program.path()),
              program / "update.xml");
    // Both folders now hold the file, so this shows the order of the search and not just that the
    // file is found.
    test::writeFile(current / "update.xml", "x");
    EXPECT_EQ(locateControlFile("update.xml", current.path(), program.path()),
              current / "update.xml");
    EXPECT_EQ(locateControlFile("other.xml", current.path(), program.path()), "");
    // A full path is appended to each folder too, so it is found in neither.
    test::TempDir elsewhere;
    test::writeFile(elsewhere / "given.xml", "x");
    EXPECT_EQ(locateControlFile(elsewhere / "given.xml", current.path(), program.path()), "");
}

TEST(ControlFile, GivesLocalUpdateModeAndTheModelFromTheFirstDescription) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        bool local;
        const char* model;
        // Defaults to one, so only the rows whose document is rejected state a count.
        std::size_t descriptions = 1;  // that the list gets from the same reading
    } cases[] = {
        {"local",
         description("<source><uri>file://C:/maps/m.rar</uri></source>", "<device>KS-370</device>"),
         true, "KS-370"},
        {"remote",
         description("<source><uri>http://example/m.rar</uri></source>", "<device>KS-370</device>"),
         false, "KS-370"},
        {"upper case scheme", description("<source><uri>FILE://m.rar</uri></source>", ""), false,
         ""},
        {"no sources", description("", "<device>KS-500</device>"), false, "KS-500"},
        {"wrong root", "<updates><updateinfo><type>2</type></updateinfo></updates>", false, "", 0},
        {"broken xml", "<updateinfos><updateinfo>", false, "", 0},
        {"bad description", "<updateinfos><updateinfo><type>9</type></updateinfo></updateinfos>",
         false, "", 0},
    };
    for (const Case& c : cases) {
        const std::string path = dir / (std::string(c.name) + ".xml");
        test::writeFile(path, c.content);
        const ControlFile control = readControlFile(path);
        const ControlFileFacts& facts = control.facts;
        EXPECT_EQ(control.list.size(), c.descriptions) << c.name;
        EXPECT_EQ(facts.localUpdate, c.local) << c.name;
        EXPECT_EQ(facts.modelName, c.model) << c.name;
    }
    // Unlike the rejected documents above, these paths give no text at all. On Linux a folder can
    // be opened but not read, so a successful open alone must not count as a reading.
    for (const std::string& unreadable :
         {dir / "missing.xml", dir.path()}) {  // a folder is no file
        const ControlFile control = readControlFile(unreadable);
        EXPECT_EQ(control.result, discovery::DocumentResult::unreadable) << unreadable;
        EXPECT_FALSE(control.problem.empty()) << unreadable;
        EXPECT_FALSE(control.facts.localUpdate) << unreadable;
        EXPECT_TRUE(control.list.empty()) << unreadable;
    }
}

}  // namespace
}  // namespace vortel::session
