// The "path" of an update description names the package's place on the device, relative to the
// device root. One that climbs out with ".." rejects the description, since the install would
// delete, empty and fill the folder it names.
#include <gtest/gtest.h>

#include <string>

#include "discovery/update_document.h"
#include "discovery/wizard_state.h"

namespace vortel::discovery {
namespace {

// Found by the update document fuzzer: a program description whose path climbs out between
// bytes that are not UTF-8, under a malformed declaration, and a custom program description.
const std::string kFoundDocument =
    "<?xml\xa0version=\"1.0\" encoding=\"ng=\"UTF-8\"?>\n<updateinfos>  dateinfo>\n  "
    "<updateinfo><type> 2</type><path>\xf9\\\\\\\\\\\\..\\\\\\\\\\]\\\\\\\\\xf9\xf9\xf9\xf9\xf9"
    "\xf9\xf9\xf9vi</path><size>4294967295</size></updateinfo>\n  "
    "<updateinfo><type>5</type></updateinfo>\n</updateinfos>\n";

TEST(DescriptionPath, TheFoundDocumentKeepsOnlyTheDescriptionThatStaysOnTheDevice) {
    WizardState state;
    ASSERT_EQ(readUpdateDocument(kFoundDocument, state.updateList(), ReadMode::append),
              DocumentResult::ok);
    ASSERT_EQ(state.updateList().size(), 1u);
    EXPECT_EQ(state.updateList()[0].type, wireNumber(PackageType::progc));
    EXPECT_EQ(state.naviFolder(), "");
}

TEST(DescriptionPath, AClimbingPathRejectsItsDescriptionAndAnyOtherIsKeptAsWritten) {
    struct Case {
        const char* path;
        bool kept;
    };
    const Case cases[] = {
        {"Navi\\Maps", true},
        {"\\Navi\\Maps\\", true},
        {"/Navi/Navi.exe", true},
        {"...", true},
        {"..Maps", true},
        {"Maps..", true},
        {"Navi/..Maps/x..", true},
        {".", true},
        {"", true},
        {"..", false},
        {"../Maps", false},
        {"..\\Maps", false},
        {"\\..\\Maps", false},
        {"Navi/../../Maps", false},
        {"Navi\\..", false},
        {"Navi/../", false},
        {"Navi\\Maps/..\\..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        UpdateInfos list;
        const std::string document = std::string("<updateinfos><updateinfo><type>1</type><path>") +
                                     c.path + "</path></updateinfo></updateinfos>";
        ASSERT_EQ(readUpdateDocument(document, list, ReadMode::append), DocumentResult::ok);
        ASSERT_EQ(list.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(list[0].path, c.path);
        }
    }
}

// Read again in place, a description whose path now climbs out is dropped like any other that
// fails: the re-read no longer maps onto the list, and the record read before stays as it was.
TEST(DescriptionPath, ARefreshWithAClimbingPathKeepsTheRecordReadBefore) {
    UpdateInfos list;
    ASSERT_EQ(readUpdateDocument("<updateinfos><updateinfo><type>1</type><path>Navi\\Maps</path>"
                                 "</updateinfo></updateinfos>",
                                 list, ReadMode::append),
              DocumentResult::ok);
    ASSERT_EQ(readUpdateDocument("<updateinfos><updateinfo><type>1</type><path>..\\..\\Maps</path>"
                                 "</updateinfo></updateinfos>",
                                 list, ReadMode::refresh),
              DocumentResult::misaligned);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "Navi\\Maps");
}

}  // namespace
}  // namespace vortel::discovery
