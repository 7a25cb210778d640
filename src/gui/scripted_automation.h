// Test automation, linked into the test variant vortel-scripted only. With VORTEL_AUTOMATION_LOG
// set, the controller writes what it shows to that file, one line per event ("step settings
// shown", "step download ended 0"); with VORTEL_AUTOMATION_SCRIPT set, a timer on the GUI
// thread runs that file's commands against the shown step, through the same events a user's
// clicks raise:
//
//   wait-step NAME [SECONDS]   wait until the step NAME is shown (default 60 s)
//   wait-label ID_NAME SECONDS TEXT...
//                              wait until that control's label contains TEXT
//   wait-value ID_NAME SECONDS TEXT...
//                              wait until that control's value contains TEXT: a choice's
//                              chosen item, a text field's content, 1 or 0 for a check box
//                              or radio button, the labels of a panel's controls (a table),
//                              each followed by a blank, its line ends as blanks
//   wait-apart NAME NAME SECONDS
//                              wait until the two windows of those names (an XRC name, or
//                              "animationctrl") are both shown and do not overlap
//   wait-inside ID_NAME SECONDS
//                              wait until that control is shown inside its dialog, as large
//                              as its text needs
//   wait-shown ID_NAME SECONDS 1|0
//                              wait until that control is shown (1) or hidden (0)
//   click ID_NAME              the button of that name
//   select ID_NAME INDEX       pick an item of a choice
//   check ID_NAME 0|1          untick or tick a check box
//   radio ID_NAME              pick a radio button
//   answer yes|no|ok|cancel    the answer to the next message box (default: ok, or yes)
//   close                      the close box
//   escape                     the Escape key
//   tray-open | tray-close     the tray menu's two commands
//
// The tray commands stand for a tray, so a scripted program behaves as if one were shown;
// VORTEL_AUTOMATION_TRAY=none makes it behave as on a desktop without one.
// VORTEL_AUTOMATION_BOXES=shown shows the message boxes even to a script, for real keys to
// answer (the screenshots of the toolkit's own boxes).
//   watch-place NAME...        from now on, whenever the shown step's control of that name (an
//                              XRC name, or "window" for the dialog itself) stands somewhere
//                              else than at the last tick, log "place NAME STEP LEFT TOP RIGHT
//                              BOTTOM" in screen pixels
//   screenshot FILE            a PNG of the dialog
//   sleep MILLISECONDS
//   wait-file PATH [SECONDS]   wait until the file PATH exists (a test's go-ahead; default 60 s)
//
// Commands act on the topmost modal dialog of the program (an about box or a choice shown over
// a step), else on the shown step. Message boxes are logged ("messagebox CAPTION: TEXT") and
// answered from the script instead of being shown.
//
// A wait that runs out writes "automation timeout" and ends the program with code 3.
#pragma once

#include <wx/event.h>
#include <wx/timer.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gui/automation.h"

class wxWindow;

namespace vortel::gui {

class ScriptedAutomation : public Automation, public wxEvtHandler {
public:
    ScriptedAutomation(const std::string& logFile, const std::string& scriptFile);
    ~ScriptedAutomation() override;

    void drive(AutomatedWizard* wizard) override;
    void log(const std::string& line) override;
    void noteStepShown(const std::string& step) override;

    bool answersMessageBoxes() const override { return !script_.empty() && !showsMessageBoxes_; }
    bool standsForTray() const override { return standsForTray_; }
    std::chrono::milliseconds detectionHintDelay() const override { return detectionHintDelay_; }
    int answerMessageBox(const std::string& caption, const std::string& text, long style) override;

private:
    void onTick();
    // True when the command is done and the next one may run.
    bool runCommand(const std::vector<std::string>& words);
    bool consumeShownStep(const std::string& step);
    bool saveScreenshot(wxWindow& window, const std::string& file);
    bool actOnControl(wxWindow& dialog, const std::string& command, const std::vector<std::string>& words);
    void logMovedPlaces();

    AutomatedWizard* wizard_ = nullptr;
    std::ofstream log_;
    std::vector<std::string> script_;
    std::size_t next_ = 0;
    std::chrono::steady_clock::time_point commandStart_;
    bool commandStarted_ = false;
    std::vector<int> answers_;
    bool standsForTray_ = true;
    bool showsMessageBoxes_ = false;
    std::chrono::milliseconds detectionHintDelay_{30000};
    std::vector<std::string> shownSteps_;  // shown since the last wait that saw a step
    std::vector<std::string> watchedPlaces_;
    std::vector<std::string> lastPlaces_;  // one for each watched name, as last logged
    wxTimer timer_;
};

}  // namespace vortel::gui
