// The decisions of the settings step, the notices, the about box and the navigation type
// choice that do not need a display.
#include <gtest/gtest.h>

#include "gui/dialog_about.h"
#include "gui/dialog_settings.h"
#include "gui/localisation.h"
#include "gui/navigation_type_choice.h"
#include "gui/notice_dialogs.h"
#include "gui/program_arguments.h"
#include "gui/update_summary.h"
#include "session/language.h"
#include "test_support.h"

namespace vortel::gui {
namespace {

// Leaves the program-wide language as it found it: English.
class InLanguage {
public:
    // The former language is not kept, and the destructor sets English whatever came before. One
    // object inside the life of another would therefore leave the outer one's scope in English.
    explicit InLanguage(int language) { gui::setLanguage(language); }
    // A copy would set English when it is destroyed, while the first object is still meant to hold
    // its language.
    InLanguage(const InLanguage&) = delete;
    InLanguage& operator=(const InLanguage&) = delete;
    ~InLanguage() { gui::setLanguage(session::kEnglish); }
};

// A language number without a row of its own, such as 42, gets the English picture, so there is a
// picture to show whatever the system reports.
TEST(InstallFinishedNotice, PictureFollowsTheSystemLanguage) {
    const struct {
        int systemLanguage;
        const char* picture;
    } cases[] = {
        {session::kEnglish, "image/remove-usb-en.jpg"},
        {session::kTraditionalChinese, "image/remove-usb-cht.jpg"},
        {session::kSimplifiedChinese, "image/remove-usb-chs.jpg"},
        {session::kThai, "image/remove-usb-thai.jpg"},
        {42, "image/remove-usb-en.jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(removeDevicePicture(c.systemLanguage), c.picture) << c.systemLanguage;
}

// Below the summary table: what the server says of each package, under its name and version;
// a description the note repeats is said once, and a package the server says nothing of has no
// paragraph.
TEST(SummaryReleaseNotes, SayWhatTheServerWritesOfEachPackage) {
    // Sets just the fields that the notes are built from. In the cases below type 1 is shown as
    // "Maps" and type 2 as "Navigation program".
    auto package = [](std::int32_t type, const char* version, const char* description, const char* note) {
        discovery::UpdateInfo info;
        info.type = type;
        info.version = version;
        info.description = description;
        info.releasenote = note;
        return info;
    };
    // A paragraph is the type's name, a blank and the version, a colon, then the description and
    // the note on lines of their own. An empty version takes its blank along, giving "Navigation
    // program: Faster routing". A description equal to the note or to the type's name is left out.
    // An empty line parts two paragraphs, and a silent package between them adds none.
    const struct {
        const char* name;
        discovery::UpdateInfos list;
        const char* notes;
    } cases[] = {
        {"a note", {package(1, "2014/8/26", "", "New roads.\nNew cameras.")},
         "Maps 2014/8/26: New roads.\nNew cameras."},
        {"a description", {package(2, "2.0", "Faster routing", "")}, "Navigation program 2.0: Faster routing"},
        {"both", {package(1, "2014/8/26", "Maps of Taiwan", "New roads.")},
         "Maps 2014/8/26: Maps of Taiwan\nNew roads."},
        {"the same twice", {package(1, "2014/8/26", "New roads.", "New roads.")}, "Maps 2014/8/26: New roads."},
        {"a description that names the type", {package(2, "2.0", "Navigation program", "Faster.")},
         "Navigation program 2.0: Faster."},
        {"no version", {package(2, "", "", "Faster routing")}, "Navigation program: Faster routing"},
        {"two packages, one silent",
         {package(1, "2014/8/26", "", "New roads."), package(4, "1", "", ""), package(2, "2.0", "", "Faster.")},
         "Maps 2014/8/26: New roads.\n\nNavigation program 2.0: Faster."},
        {"nothing said", {package(1, "2014/8/26", "", ""), package(2, "2.0", "", "")}, ""},
    };
    // These texts are English, so the loop has to run before the object below switches the
    // program-wide language.
    for (const auto& c : cases) EXPECT_EQ(releaseNotes(c.list), c.notes) << c.name;
    // Chinese writes its own colon, with no blank after it.
    const InLanguage chinese(session::kTraditionalChinese);
    EXPECT_EQ(releaseNotes({package(1, "2014/8/26", "", "新增道路。")}), "地圖 2014/8/26：新增道路。");
}

TEST(LatestVersionNotice, MessageEndsWithWhatTheCloseBoxDoesInTheShownLanguage) {
    const struct {
        int language;
        bool closes;
        const char* start;
        const char* end;
    } cases[] = {
        {session::kEnglish, true, "You have the latest map data and navigation program.\n",
         "close this window to end VORTEL."},
        {session::kEnglish, false, "You have the latest map data and navigation program.\n",
         "VORTEL waits in the tray, and its icon brings the window back."},
        {session::kTraditionalChinese, true, "您已有最新的圖資與導航程式。\n", "結束 VORTEL。"},
        {session::kSimplifiedChinese, false, "您已拥有最新的地图数据和导航程序。\n", "调回窗口。"},
    };
    // Just the start and the end of the message are compared; the words between them may change
    // without touching this test.
    for (const auto& c : cases) {
        // Has to exist before the message is built. It ends with the pass, so the next row starts
        // from English again.
        InLanguage language(c.language);
        const std::string message = latestVersionMessage(c.closes);
        EXPECT_TRUE(message.starts_with(c.start)) << message;
        EXPECT_TRUE(message.ends_with(c.end)) << message;
    }
}

// The size is the product cut down to whole pixels, not rounded. 0.9f is about 0.89999998, so 1000
// gives 899.99998 and then 899, while 0.8f lies just above 0.8 and 500 gives a full 400. The
// product itself must be held in more than single precision: as a float, 600 x 0.9f would round to
// 540 and the first row would fail.
TEST(AboutBox, TakesNinetyAndEightyPerCentOfItsParentWithSinglePrecisionFactors) {
    const struct {
        wxSize parent;
        wxSize about;
    } cases[] = {
        {{600, 400}, {539, 320}},  // 600 x 0.9f lies just below 540
        {{1000, 500}, {899, 400}},
        {{10, 10}, {8, 8}},
        {{0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(aboutBoxSize(c.parent), c.about) << c.parent.x << "x" << c.parent.y;
    }
}

TEST(AboutBox, VersionTextNamesTheToolVersionThenTheBuild) {
    const std::string text = versionText();
    EXPECT_TRUE(text.starts_with("VORTEL v1.13.1 (Build 825)\n\nBuilt by " + buildDescription() +
                                 " with\nwxWidgets v"))
        << text;
    // The version a user quotes from the About box is the one --version answers.
    EXPECT_EQ(programVersion(), "vortel 1.13.1");
    // With pointers of 8 bytes this looks for "64-bit", with pointers of 4 bytes for "32-bit".
    EXPECT_NE(buildDescription().find(std::to_string(sizeof(void*) * 8) + "-bit"), std::string::npos)
        << buildDescription();
    // Each name is looked for up to the "v" and no further, so a newer library does not break the
    // test.
    for (const char* library : {"wxWidgets v", "UnRAR library v", "OpenSSL v", "libcurl v", "pugixml v", "fmt v",
                                "nlohmann-json v"}) {
        EXPECT_NE(text.find(library), std::string::npos) << library << " missing from\n" << text;
    }
}

TEST(AboutBox, SaysWhetherUpdateListsMustBeSignedAndByWhichKeys) {
    using namespace vortel::test;
    TempDir config;
    // Set before the first call of versionText, so that the trusted keys are read from the
    // temporary folder and not from the settings of whoever runs the test.
    ScopedEnv home("VORTEL_CONFIG_HOME", config.path());
    writeFile(config / "VORTEL.conf", "");
    EXPECT_NE(versionText().find("No trusted keys are set: update lists are used unsigned"), std::string::npos);
    ASSERT_EQ(runCommand("openssl genpkey -algorithm ed25519 -out '" + (config / "k.pem") + "' 2>/dev/null"), 0);
    std::string pem;
    // The second line of the PEM text is the whole base64 body, because an ed25519 public key is
    // short enough for one line.
    ASSERT_EQ(runCommand("openssl pkey -in '" + (config / "k.pem") + "' -pubout | sed -n 2p", &pem), 0);
    // Cuts the line feed that sed leaves. With empty output find_last_not_of gives npos, npos + 1
    // wraps to 0, and the erase has nothing to remove.
    pem.erase(pem.find_last_not_of("\n") + 1);
    writeFile(config / "VORTEL.conf", "trustedKeys=" + pem + "\n");
    // The file was rewritten after the first call, so this passes only if versionText looks at the
    // settings again. The text is compared up to the open bracket, and what names the key after it
    // is left free.
    EXPECT_NE(versionText().find("Only update lists signed by a trusted key are used ("), std::string::npos)
        << versionText();
}

// The text before the semicolon is the car pair and the text after it the outdoor pair. A pair
// that cannot be read in full becomes the default pair as a whole and leaves the other alone:
// "x,4;5,6" still gives 5 and 6 for outdoor. Trailing letters, a missing number and one too large
// for an int count as unreadable. A pair with a -1 is kept as written, but then two types are not
// offered.
TEST(NavigationTypePairs, SettingGivesTheCarAndOutdoorPairs) {
    const PackageIndexPair none;
    const struct {
        const char* setting;
        PackageIndexPair car;
        PackageIndexPair outdoor;
        bool twoTypes;
    } cases[] = {
        {"", none, none, false},
        {"3,4;5,6", {3, 4}, {5, 6}, true},
        {" 3 , 4 ; 5 , 6 ", {3, 4}, {5, 6}, true},
        {"3,4", {3, 4}, none, false},
        {"3,4;5,-1", {3, 4}, {5, -1}, false},
        {"3,4;-1,6", {3, 4}, {-1, 6}, false},
        {"x,4;5,6", none, {5, 6}, true},
        {"3,4;5,6x", {3, 4}, none, false},
        {"3,4;5", {3, 4}, none, false},
        {"3,4;99999999999,6", {3, 4}, none, false},
    };
    for (const auto& c : cases) {
        const NavigationTypePairs pairs = parseNavigationTypePairs(c.setting);
        EXPECT_EQ(pairs.car, c.car) << c.setting;
        EXPECT_EQ(pairs.outdoor, c.outdoor) << c.setting;
        EXPECT_EQ(pairs.offersTwoTypes(), c.twoTypes) << c.setting;
    }
}

// The answer is the number the dialog returns. Whatever is not the car answer is taken as outdoor,
// and that includes closing the window.
TEST(NavigationTypePairs, OnlyTheCarAnswerTakesTheCarPair) {
    const NavigationTypePairs pairs = parseNavigationTypePairs("3,4;5,6");
    EXPECT_EQ(pairForNavigationType(pairs, kCarNavigation), (PackageIndexPair{3, 4}));
    EXPECT_EQ(pairForNavigationType(pairs, kOutdoorNavigation), (PackageIndexPair{5, 6}));
    EXPECT_EQ(pairForNavigationType(pairs, wxID_CANCEL), (PackageIndexPair{5, 6}));  // closed dialog
}

// Either sign is enough: a path that begins with two slashes or two backslashes, or a file system
// type that belongs to a network. Two slashes further inside, as in "/tmp/a//vortel", mean
// nothing.
TEST(AutorunPlace, ProgramOnANetworkShareIsRefused) {
    const struct {
        const char* path;
        const char* fileSystemType;
        bool network;
    } cases[] = {
        {"//server/share/vortel", "", true},
        {"\\\\server\\share\\vortel.exe", "", true},
        {"/mnt/share/vortel", "nfs", true},
        {"/mnt/share/vortel", "nfs4", true},
        {"/mnt/share/vortel", "cifs", true},
        {"/mnt/share/vortel", "smb3", true},
        {"/home/u/remote/vortel", "fuse.sshfs", true},
        {"/usr/bin/vortel", "ext4", false},
        {"/media/u/NAVI/vortel", "vfat", false},
        {"/tmp/a//vortel", "tmpfs", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isNetworkLocation(c.path, c.fileSystemType), c.network) << c.path << " " << c.fileSystemType;
    }
}

// The file "vortel" is never created here, so the answer must also come for a path that does not
// exist yet. The test counts on a temporary folder on a local file system.
TEST(AutorunPlace, LocalFolderIsNoNetworkShare) {
    test::TempDir dir;
    EXPECT_FALSE(isOnNetwork(dir / "vortel"));
}

}  // namespace
}  // namespace vortel::gui
