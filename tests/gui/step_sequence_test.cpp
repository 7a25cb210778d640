/*
 * Pins down two independent pieces of the wizard's GUI logic: how a step's end code decides what
 * comes next, and the colour rows of the background. A code is judged in two ways, by judgeEndCode
 * for going on and by showsAgain for repeating the step.
 */
#include "gui/step_sequence.h"

#include <gtest/gtest.h>

#include "gui/background.h"

namespace vortel::gui {
namespace {

TEST(StepSequence, EndCodesDecideTheWayOn) {
    // The same code can mean different things: 0 goes on after install but not after
    // installFinished, and 1 stops settings without a debug line where 7 leaves one.
    struct Case {
        Step step;
        int code;
        bool goOn;
        const char* debugLine;  // null: none
    } cases[] = {
        {Step::settings, 0, true, nullptr},
        {Step::settings, 1, false, nullptr},
        {Step::settings, 7, false, "dirdret(7)!=0"},
        {Step::checkForUpdates, 0, true, nullptr},
        {Step::checkForUpdates, 1, false, "dcuret(1)!=0"},
        {Step::detectDevice, 1, false, "dddmret(1)!=0"},
        {Step::offlineData, 2, false, "dcodret(2)!=0"},
        {Step::download, 1, false, "ddlvret(1)!=0"},
        {Step::install, 0, true, nullptr},
        {Step::install, 1, false, "ditdret(1)!=0"},
        {Step::installFinished, 0, false, nullptr},
        {Step::installFinished, 1, false, "difret(1)!=0"},
        {Step::latestVersion, 0, true, nullptr},
        {Step::latestVersion, 1, false, nullptr},
        {Step::latestVersion, kEndShowAgain, false, nullptr},
        {Step::latestVersion, 3, true, nullptr},
    };
    for (const Case& c : cases) {
        StepVerdict verdict = judgeEndCode(c.step, c.code);
        EXPECT_EQ(verdict.goOn, c.goOn) << stepName(c.step) << " " << c.code;
        // An absent line and a null expectation both become empty text, so null is never compared
        // as a string.
        EXPECT_EQ(verdict.debugLine.value_or(""), c.debugLine ? c.debugLine : "") << stepName(c.step) << " " << c.code;
    }
}

TEST(StepSequence, EscapeShowsEveryStepAgainButTheLatestVersionNotice) {
    for (Step step : {Step::settings, Step::checkForUpdates, Step::detectDevice, Step::offlineData,
                      Step::download, Step::install, Step::installFinished}) {
        EXPECT_TRUE(showsAgain(step, kEndShowAgain)) << stepName(step);
        EXPECT_FALSE(showsAgain(step, kEndStop)) << stepName(step);
    }
    // Neither repeated nor passed: the table above expects goOn to be false for this same pair.
    EXPECT_FALSE(showsAgain(Step::latestVersion, kEndShowAgain));
}

TEST(Background, GradientHasTwentyEightRowsFromBlueToWhite) {
    const std::vector<Rgb>& rows = gradientRows();
    // Must hold before the fixed indexes below, up to 27, are read.
    ASSERT_EQ(rows.size(), 28u);
    EXPECT_EQ(rows[0], (Rgb{99, 138, 173}));
    EXPECT_EQ(rows[3], (Rgb{107, 150, 173}));
    EXPECT_EQ(rows[17], (Rgb{189, 211, 222}));
    EXPECT_EQ(rows[27], (Rgb{247, 253, 255}));
    // The count is capped at the 28 rows: 10 stays 10, 100 becomes 28.
    EXPECT_EQ(visibleGradientRows(10), 10u);
    EXPECT_EQ(visibleGradientRows(100), 28u);
    EXPECT_EQ(visibleGradientRows(0), 0u);
}

}  // namespace
}  // namespace vortel::gui
