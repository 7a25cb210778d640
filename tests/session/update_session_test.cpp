/*
 * Checks how an update session orders its steps and what it hands to the install chain. Most tests
 * start a run, put a hand-made list into the session's state and then ask for the next step or the
 * chain's context. Others pass start-up facts or a reading of the control file, to show what lasts
 * across runs and what each run replaces.
 */
#include "session/update_session.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace vortel::session {
namespace {

// One description with a single source. Whether it counts as local follows from the scheme of uri,
// and without a removeMode the field stays unset, which differs from an empty text.
discovery::UpdateInfo description(discovery::PackageType type, const std::string& uri,
                                  std::optional<std::string> removeMode = std::nullopt) {
    discovery::UpdateInfo info;
    info.type = discovery::wireNumber(type);
    info.version = "Q60 V4.0";
    info.sources.push_back({});
    info.sources.back().uri = uri;
    info.removeMode = std::move(removeMode);
    return info;
}

// beginRun has to come before the list is filled, because it clears the list of the run before.
// The start is moved in, so the caller's object is used up.
UpdateSession sessionOver(discovery::UpdateInfos list, SessionStart start = {}) {
    UpdateSession session(std::move(start));
    session.beginRun(discovery::defaultServerSettings());
    session.state().updateList() = std::move(list);
    return session;
}

TEST(UpdateSession, NamesTheNextStepFromHowTheLastEnded) {
    using enum UpdateStep;
    // A stopped step ends the run whichever step it was. After detect or upToDate the packages
    // decide the way: remote ones lead to download, local ones to checkLocalPackages, and both
    // paths meet at install.
    struct Case {
        UpdateStep last;
        StepResult result;
        bool localPackages;
        std::optional<UpdateStep> next;
    } cases[] = {
        {check, StepResult::done, false, detect},
        {check, StepResult::stopped, false, std::nullopt},
        // No device yet: nothing to compare, the install waits for it.
        {detect, StepResult::done, false, download},
        {detect, StepResult::done, true, checkLocalPackages},
        {detect, StepResult::stopped, false, std::nullopt},
        {upToDate, StepResult::done, false, download},
        {upToDate, StepResult::done, true, checkLocalPackages},
        {upToDate, StepResult::stopped, false, std::nullopt},
        {checkLocalPackages, StepResult::done, true, install},
        {checkLocalPackages, StepResult::stopped, true, std::nullopt},
        {download, StepResult::done, false, install},
        {download, StepResult::stopped, false, std::nullopt},
        {install, StepResult::done, false, finished},
        {install, StepResult::stopped, false, std::nullopt},
        {finished, StepResult::done, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string uri =
            c.localPackages ? "file://packages/prog.rar" : "http://example/prog.rar";
        // A fresh session for each row, since next can change the state, such as the program file
        // name, and one row must not affect another.
        UpdateSession session = sessionOver({description(discovery::PackageType::prog, uri)});
        EXPECT_EQ(session.next(c.last, c.result), c.next)
            << static_cast<int>(c.last) << " " << static_cast<int>(c.result) << " "
            << c.localPackages;
    }
}

// A device whose program and map are unknown is not up to date; the program file name is
// settled on the device the detection found.
TEST(UpdateSession, AfterDetectionTheDeviceIsLookedAt) {
    if (!test::isRoot()) GTEST_SKIP() << "mounting needs root";
    test::TmpfsMount mount(1 << 20);
    ASSERT_TRUE(mount.ok());
    // Makes drive E: stand for the empty mount, so the device is present but holds neither program
    // nor map.
    test::DriveMapping drives({{'E', mount.path()}});
    UpdateSession session =
        sessionOver({description(discovery::PackageType::prog, "http://example/prog.rar"),
                     description(discovery::PackageType::map, "http://example/map.rar")});
    session.state().setDeviceRoot("E:");
    EXPECT_EQ(session.next(UpdateStep::detect, StepResult::done), UpdateStep::download);
    // The step alone proves little, because a session without a device also goes on to download;
    // the name is checked for that reason.
    EXPECT_EQ(session.state().programFileName(), discovery::kAlternateProgramFileName);
}

TEST(UpdateSession, TheChainWorksFromTheRunsListAndItsRemoveMode) {
    struct Case {
        const char* name;
        std::optional<std::string> removeMode;
        std::string expected;
    } cases[] = {
        {"none", std::nullopt, ""},
        {"delete", "DeleteMode", "DeleteMode"},
        {"format", "FormatMode", "FormatMode"},
    };
    for (const Case& c : cases) {
        UpdateSession session = sessionOver(
            {description(discovery::PackageType::prog, "http://example/prog.rar", c.removeMode)});
        // Only text here: no drive is mapped, and the context just passes the root on.
        session.state().setDeviceRoot("E:");
        install::ChainContext context = session.chainContext("/work/");
        EXPECT_EQ(context.removeMode, c.expected) << c.name;
        // The same address, not an equal copy: the chain works on the session's own list, so the
        // session must outlive the context.
        EXPECT_EQ(context.updateList, &session.state().updateList()) << c.name;
        EXPECT_EQ(context.deviceRoot, "E:") << c.name;
        EXPECT_EQ(context.packageFolder, "/work/") << c.name;
        EXPECT_TRUE(context.recordVersions) << c.name;
    }
    // A new run forgets the last run's list, and with it its remove mode.
    UpdateSession session = sessionOver(
        {description(discovery::PackageType::prog, "http://example/prog.rar", "FormatMode")});
    session.beginRun(discovery::defaultServerSettings());
    // Without a list there is no description to take the mode from, so the earlier FormatMode must
    // be gone.
    EXPECT_EQ(session.removeMode(), "");
}

TEST(UpdateSession, ThePlaceholdersModelFolderStaysThatOfTheFirstDeviceUpdated) {
    SessionStart start{"update.xml", "", {true, "KESTRA-M9"}};
    UpdateSession session(std::move(start));
    // Asked before any run, so the only model known is the one from the start-up facts.
    EXPECT_EQ(session.chainContext("/work/").toolFolderModel, "KESTRA-M9");
    discovery::UpdateInfo program = description(discovery::PackageType::prog, "file://prog.rar");
    program.supporteddevices = {"KESTRA-ROAMER5"};
    session.beginRun(discovery::defaultServerSettings());
    session.state().updateList() = {program};
    const install::ChainContext context = session.chainContext("/work/");
    // The two models now part: modelName follows the new run's list, while toolFolderModel keeps
    // KESTRA-M9 from before.
    EXPECT_EQ(context.modelName, "KESTRA-ROAMER5");
    EXPECT_EQ(context.toolFolderModel, "KESTRA-M9");
}

// The first run works from start-up's reading; each later run reads the file once again.
TEST(UpdateSession, EachRunReadsTheControlFileOnce) {
    test::TempDir dir;
    const std::string path = dir / "update.xml";
    auto write = [&](const char* version) {
        test::writeFile(path, std::string("<updateinfos><updateinfo><type>2</type><version>") + version +
                                  "</version></updateinfo></updateinfos>");
    };
    write("first");
    // The file is read here, while it still says "first"; the session receives the finished
    // reading along with the path.
    SessionStart start{"update.xml", path, {}, readControlFile(path)};
    UpdateSession session(std::move(start));
    write("second");
    session.beginRun(discovery::defaultServerSettings());
    ASSERT_EQ(session.controlFile().list.size(), 1u);
    // The file already says "second", so this shows that the first run did not open it again.
    EXPECT_EQ(session.controlFile().list.front().version, "first");
    write("third");
    session.beginRun(discovery::defaultServerSettings());
    ASSERT_EQ(session.controlFile().list.size(), 1u);
    // The second run does read the path again. The text "second" is never seen, as no reading took
    // place while it was in the file.
    EXPECT_EQ(session.controlFile().list.front().version, "third");
}

// The package folder is the control file's path cut after its last slash, in place of the "/work/"
// passed in, which remains the work folder. Versions are not recorded for a local update, whereas
// the remote runs above do record them.
TEST(UpdateSession, ALocalUpdateTakesItsPackagesBesideTheControlFile) {
    SessionStart start{"update.xml", "/media/stick/updates/update.xml", {true, "KESTRA-M9"}};
    UpdateSession session = sessionOver(
        {description(discovery::PackageType::prog, "file://prog.rar")}, std::move(start));
    install::ChainContext context = session.chainContext("/work/");
    EXPECT_EQ(context.packageFolder, "/media/stick/updates/");
    EXPECT_EQ(context.workFolder, "/work/");
    EXPECT_TRUE(context.localUpdateMode);
    EXPECT_FALSE(context.recordVersions);
    // The model from the start-up facts is still in the state after beginRun, although the list
    // names no supported device.
    EXPECT_EQ(session.state().storedModelName(), "KESTRA-M9");
}

}  // namespace
}  // namespace vortel::session
