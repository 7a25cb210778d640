#include "session/check_step.h"

#include <gtest/gtest.h>

#include "recorded_waits.h"
#include "status_recorder.h"
#include "test_support.h"

namespace vortel::session {
namespace {

// Records the status texts; asks to stop once a try has failed.
class Reporter : public test::StatusRecorder {
  protected:
    bool stopDue() override { return statuses().size() >= 2; }
};

// The check takes the run's reading of the control file; only without one does it ask the
// servers (here a closed port, so that asking shows as a failed try).
TEST(CheckStep, TakesTheRunsReadingOfTheControlFileOrAsksTheServers) {
    test::TempDir dir;
    const std::string path = dir / "update.xml";
    struct Case {
        const char* name;
        const char* content;  // nullptr: no control file
        discovery::CheckResult result;
        std::size_t descriptions;
        const char* secondStatus;  // the start of the status after "Checking"; nullptr: none
    } cases[] = {
        {"a description", "<updateinfos><updateinfo><type>2</type><version>Q60 V4.0</version></updateinfo>"
                          "</updateinfos>",
         discovery::CheckResult::ok, 1, nullptr},
        {"no document", "Service Unavailable", discovery::CheckResult::unreadable, 0,
         "The control file update.xml is not a valid update description: "},
        {"none", nullptr, discovery::CheckResult::noConnection, 0, "Checking failed: "},
    };
    discovery::ServerSettings servers = discovery::defaultServerSettings();
    servers.mainServerUrl = servers.alternateServerUrl = servers.reachabilityProbeUrl = "http://127.0.0.1:1/";
    for (const Case& c : cases) {
        ControlFile control;
        if (c.content != nullptr) {
            test::writeFile(path, c.content);
            control = readControlFile(path);
        }
        // A change after the reading is not seen: the run read the file once.
        test::writeFile(path, "changed");
        Reporter reporter;
        discovery::UpdateInfos list;
        test::RecordedWaits waits;
        EXPECT_EQ(runCheckStep(control, "update.xml", -1, -1, list, servers, reporter, test::instantCheckRetry(waits)),
                  c.result)
            << c.name;
        ASSERT_EQ(list.size(), c.descriptions) << c.name;
        if (!list.empty()) {
            EXPECT_EQ(list.front().postactions, discovery::UpdateActions{discovery::fixedPostAction()});
        }
        ASSERT_FALSE(reporter.statuses().empty()) << c.name;
        EXPECT_EQ(reporter.statuses().front(), "Checking") << c.name;
        if (c.secondStatus == nullptr) {
            EXPECT_EQ(reporter.statuses().size(), 1u) << c.name;
        } else {
            ASSERT_EQ(reporter.statuses().size(), 2u) << c.name;
            EXPECT_TRUE(reporter.statuses()[1].starts_with(c.secondStatus)) << reporter.statuses()[1];
        }
    }
}

}  // namespace
}  // namespace vortel::session
