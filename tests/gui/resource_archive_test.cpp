/*
 * Checks that files are found in a zip archive by their exact entry name. One test opens each name
 * of a fixed list through openResource; the other builds a small archive with cmake and passes its
 * bytes to readResourceFrom. Both calls answer a name they cannot find with a null pointer, so
 * callers must test the result before they use it.
 */
#include "gui/resource_archive.h"

#include <gtest/gtest.h>
#include <wx/mstream.h>

#include "test_support.h"

namespace vortel::gui {
namespace {

// Every entry the program reads from its archive.
const char* const kEntries[] = {
    "xrc/DialogCommon.xrc",          "xrc/DialogSettings.xrc",
    "xrc/DialogAbout.xrc",           "xrc/DialogSelectDownloadNaviType.xrc",
    "xrc/DialogSelectDownloadNaviType2.xrc",
    "locale/zh_TW/LC_MESSAGES/vortel.mo", "locale/zh_CN/LC_MESSAGES/vortel.mo",
    "image/c0.jpg",                  "image/c1.jpg",
    "image/g.jpg",                   "image/magnifier.jpg",
    "image/connect.jpg",             "image/card-reader.jpg",
    "image/download.jpg",            "image/install.gif",
    "image/CarNavi.jpg",             "image/OutdoorNavi.jpg",
    "image/new.jpg",                 "image/remove-usb-cht.jpg",
    "image/remove-usb-chs.jpg",      "image/remove-usb-en.jpg",
    "image/remove-usb-thai.jpg",     "image/v-370.jpg",
    "image/sdcard.jpg",
};

TEST(ResourceArchive, OpensEveryEntryTheProgramReads) {
    for (const char* name : kEntries) {
        std::unique_ptr<wxMemoryInputStream> stream = openResource(name);
        // An assertion rather than an expectation, because the next line dereferences the stream.
        ASSERT_NE(stream, nullptr) << name;
        EXPECT_GT(stream->GetSize(), 0u) << name;
    }
}

// An archive of our own: its bytes, the entry names that must not match and a whole read.
TEST(ResourceArchive, MatchesWholeNamesExactlyAndSkipsFolders) {
    test::TempDir dir;
    test::writeFile(dir / "stage/image/Logo.jpg", "picture bytes");
    // Large enough that the size check below would notice a read that stops after a first block.
    test::writeFile(dir / "stage/xrc/a.xrc", std::string(200000, 'x'));
    // Packed from inside stage, so the entries are called image/Logo.jpg and not
    // stage/image/Logo.jpg.
    ASSERT_EQ(test::runCommand("cd " + dir.path() + "/stage && cmake -E tar cf ../r.zip --format=zip -- image xrc"), 0);
    const std::string archive = test::readFile(dir / "r.zip");

    auto logo = readResourceFrom(archive, "image/Logo.jpg");
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(std::string(logo->begin(), logo->end()), "picture bytes");
    auto big = readResourceFrom(archive, "xrc/a.xrc");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->size(), 200000u);

    // Near misses: other case, a cut-off name, the folder without and with its slash, the bare
    // file name and no name at all.
    for (const char* missing : {"image/logo.jpg", "image/Logo.jp", "image", "image/", "Logo.jpg", ""}) {
        EXPECT_EQ(readResourceFrom(archive, missing), nullptr) << missing;
    }
    EXPECT_EQ(readResourceFrom("not a zip", "image/Logo.jpg"), nullptr);
}

}  // namespace
}  // namespace vortel::gui
