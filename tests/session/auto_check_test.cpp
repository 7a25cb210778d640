#include "session/auto_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "discovery/update_query.h"
#include "discovery/wizard_state.h"
#include "platform/user_settings.h"
#include "reference_server.h"
#include "sample_catalog.h"
#include "session/auto_check_thread.h"
#include "session/check_slot.h"
#include "platform/settings_store.h"
#include "test_support.h"
#include "trust/document_signature.h"

namespace vortel::session {
namespace {

// The interval must be exceeded, not just reached: at frequency 2 a week is not due, a week and
// one millisecond is. Frequency 3 applies the same rule to a month.
TEST(AutoCheck, IsDueOnlyOnceTheChosenIntervalHasPassed) {
    const std::int64_t last = 1'700'000'000'000;
    struct Case {
        int frequency;
        std::int64_t elapsed;
        bool due;
    } cases[] = {
        {0, kMonthMilliseconds * 10, false},  // disabled
        {1, kMonthMilliseconds * 10, false},  // manual
        {2, kWeekMilliseconds, false},        // exactly a week: not yet
        {2, kWeekMilliseconds + 1, true},
        {3, kWeekMilliseconds + 1, false},
        {3, kMonthMilliseconds, false},
        {3, kMonthMilliseconds + 1, true},
        {2, -1, false},  // the last install lies in the future (clock set back)
        {3, -kWeekMilliseconds, false},
        {7, 0, true},  // an unknown frequency checks every time
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isDue(c.frequency, last, last + c.elapsed), c.due) << c.frequency << " " << c.elapsed;
    }
}

// The variable belongs to the whole process, so tests with this fixture must not run side by side
// in one process. It is unset afterwards, not put back to an earlier value.
class ConfigHome : public ::testing::Test {
protected:
    void SetUp() override { setenv("VORTEL_CONFIG_HOME", dir_.path().c_str(), 1); }
    void TearDown() override { unsetenv("VORTEL_CONFIG_HOME"); }
    test::TempDir dir_;
};

using AutoCheckSettings = ConfigHome;

// The moment in the hour is drawn once and kept: the next start, and the next random draw, do
// not move it; one out of range is drawn again.
TEST_F(AutoCheckSettings, TheMomentInTheHourIsDrawnOnceAndKept) {
    EXPECT_EQ(checkSlot([] { return 0.5; }), std::chrono::seconds(1800));
    EXPECT_EQ(platform::readIntegerSetting(kCheckSlotSettingKey), 1800);
    EXPECT_EQ(checkSlot([] { return 0.1; }), std::chrono::seconds(1800));
    ASSERT_TRUE(platform::writeIntegerSetting(kCheckSlotSettingKey, 7200));
    EXPECT_EQ(checkSlot([] { return 0.999999; }), std::chrono::seconds(3599));
}

TEST(AutoCheck, WakesAtItsMomentPastEachFullHour) {
    using namespace std::chrono;
    const system_clock::time_point fullHour{hours(480000)};
    struct Case {
        seconds intoHour;  // now, past a full hour
        seconds slot;
        seconds delay;
    };
    const Case kCases[] = {
        {seconds(0), seconds(754), seconds(754)},
        {seconds(700), seconds(754), seconds(54)},
        {seconds(754), seconds(754), seconds(3600)},  // just checked: the next hour
        {seconds(800), seconds(754), seconds(3554)},
        {seconds(3599), seconds(0), seconds(1)},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(delayUntilSlot(fullHour + c.intoHour, hours(1), c.slot), c.delay)
            << c.intoHour.count() << " " << c.slot.count();
    }
}

TEST_F(AutoCheckSettings, NoRecordedInstallMakesAWeeklyCheckDueAtOnce) {
    EXPECT_FALSE(isDueNow());  // manual by default
    ASSERT_TRUE(platform::writeUpdateFrequency(2));
    EXPECT_TRUE(isDueNow());  // measured from 13 February 2009
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Recorded in milliseconds since the epoch, the unit isDue compares in; seconds would look
    // like a date in January 1970 and keep the check due.
    ASSERT_TRUE(platform::writeLastUpdateTime(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
    EXPECT_FALSE(isDueNow());
}

// Records the balloons the worker asks for.
class RecordingHost : public UpdateNoticeListener {
public:
    void queueNotification(const std::string& text) override {
        std::lock_guard lock(mutex_);
        texts_.push_back(text);
        changed_.notify_all();
    }
    bool waitForNotifications(std::size_t count, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        // The condition is tested under the lock before waiting, so notices that came before the
        // call count too. False means the limit passed with fewer than count.
        return changed_.wait_for(lock, limit, [this, count] { return texts_.size() >= count; });
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return texts_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
};

class AutoCheckServer : public ConfigHome {
protected:
    void SetUp() override {
        ConfigHome::SetUp();
        ASSERT_TRUE(test::writeSampleCatalog(catalog_.path()));
        // The port is picked here, so the addresses below can be taken only after the start.
        ASSERT_TRUE(server_.start());
        servers_.mainServerUrl = server_.baseUrl();
        servers_.alternateServerUrl = server_.baseUrl();
        servers_.reachabilityProbeUrl = server_.baseUrl();
    }
    // The query points at the fixture's own index fields, so a worker using it must end before the
    // fixture does; the tests keep theirs as a local variable.
    AutoCheckQuery query() { return {"no-such-control-file.xml", &programIndex_, &mapIndex_, servers_}; }

    test::TempDir catalog_;
    // Takes the path of catalog_, which therefore has to be declared first.
    test::ReferenceServer server_{catalog_.path()};
    discovery::ServerSettings servers_;
    std::atomic<std::int32_t> programIndex_{-1}, mapIndex_{-1};
};

// A trusted list that went out of date is told once it has been stale for a week; before that,
// and for any other refusal, the check stays silent as it does for a failed query.
TEST_F(AutoCheckServer, TellsWhenTheTrustedListHasBeenExpiredForAWeek) {
    test::TempDir keys;
    test::ScopedEnv state("XDG_STATE_HOME", keys / "state");
    ASSERT_EQ(test::runCommand("openssl genpkey -algorithm ed25519 -out '" + (keys / "k.pem") + "'"), 0);
    std::string base64;
    ASSERT_EQ(test::runCommand("openssl pkey -in '" + (keys / "k.pem") + "' -pubout | sed -n 2p", &base64), 0);
    servers_.trustedKeys = base64.substr(0, base64.find('\n'));
    std::string problem;
    const trust::Ed25519Key key = trust::readPrivateKeyFile(keys / "k.pem", problem);
    const std::string plain = test::readFile(catalog_ / "vortel.xml");
    // The list's date is set from today: the check vets it by the clock.
    auto serveExpiring = [&](std::chrono::sys_days expires) {
        std::string answer = plain, signedAnswer;
        answer.replace(answer.find("<updateinfos>"), 13,
                       "<updateinfos serial=\"1\" expires=\"" + trust::isoDate(expires) +
                           "\" mapindex=\"-1\" apindex=\"-1\">");
        for (std::size_t at = answer.find("@BASE@"); at != std::string::npos; at = answer.find("@BASE@")) {
            answer.replace(at, 6, server_.baseUrl());
        }
        ASSERT_EQ(trust::signDocument(answer, key, signedAnswer), trust::SignResult::signedDocument);
        test::writeFile(catalog_ / "vortel.xml", signedAnswer);
    };
    using std::chrono::days;
    const std::chrono::sys_days today = trust::todayUtc();
    serveExpiring(today);
    EXPECT_EQ(checkForNotice("", -1, -1, servers_, today).kind, AutoCheckNotice::Kind::newerVersion);
    serveExpiring(today - days(6));
    EXPECT_EQ(checkForNotice("", -1, -1, servers_, today).kind, AutoCheckNotice::Kind::nothing);
    serveExpiring(today - days(7));
    const AutoCheckNotice stale = checkForNotice("", -1, -1, servers_, today);
    EXPECT_EQ(stale.kind, AutoCheckNotice::Kind::staleList);
    EXPECT_NE(stale.text.find("the update list expired on " + trust::isoDate(today - days(7))), std::string::npos)
        << stale.text;
}

TEST_F(AutoCheckServer, ComparesTheRecordedVersionsWithTheServersNewest) {
    EXPECT_TRUE(hasNewerVersion("no-such-control-file.xml", -1, -1, servers_));  // nothing recorded
    discovery::WizardState list;
    ASSERT_EQ(discovery::doCheck("none.xml", -1, -1, list.updateList(), false, servers_), discovery::CheckResult::ok);
    platform::writeMapVersion(list.latestMapVersion());
    platform::writeProgramVersion(list.latestProgramVersion());
    EXPECT_FALSE(hasNewerVersion("no-such-control-file.xml", -1, -1, servers_));
    // The map still matches the server's newest, so one older package is enough for a yes.
    platform::writeProgramVersion("1.0.0");
    EXPECT_TRUE(hasNewerVersion("no-such-control-file.xml", -1, -1, servers_));

    server_.stop();  // no answer is no newer version
    // The program is still recorded as 1.0.0, which gave true just before, so this false comes
    // from the missing answer alone.
    EXPECT_FALSE(hasNewerVersion("no-such-control-file.xml", -1, -1, servers_));
}

// A notice nobody acted on comes again at the next due check: only an install makes the check
// no longer due.
TEST_F(AutoCheckServer, WorkerNotifiesAgainAtEachDueCheckUntilSomebodyActs) {
    ASSERT_TRUE(platform::writeUpdateFrequency(3));
    RecordingHost host;
    // Declared after host so that it is destroyed first and cannot call a listener that is gone.
    AutoCheckThread worker(host, query(), std::chrono::milliseconds(50));
    // Four wake-up intervals, time enough for a worker that was not suspended to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(host.count(), 0u);  // starts suspended
    worker.resume();
    ASSERT_TRUE(host.waitForNotifications(3, std::chrono::seconds(60)));
    EXPECT_FALSE(worker.isSuspended());
}

// A background start does not wait an hour for its first look.
TEST_F(AutoCheckServer, ACheckAskedForNowRunsBeforeTheHourlyWakeUp) {
    ASSERT_TRUE(platform::writeUpdateFrequency(2));
    RecordingHost host;
    // The hour is far beyond the 60 seconds waited below, so a regular wake-up cannot be what
    // brings the notice.
    AutoCheckThread worker(host, query(), std::chrono::hours(1));
    worker.resumeAndCheckNow();
    ASSERT_TRUE(host.waitForNotifications(1, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace vortel::session
