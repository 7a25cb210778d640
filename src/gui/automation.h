// What the wizard tells a test and asks of it: the controller and the dialogs report what they
// show, and a message box may be answered instead of shown. The installed program has none
// (fromEnvironment gives null); the test variant, vortel-scripted, links the script interpreter
// of gui/scripted_automation.h in its place. Start-up makes it and keeps it for the program's
// life; the controller only borrows it, and the dialogs reach it through their StepHost.
// GUI thread only.
#pragma once

#include <memory>
#include <optional>
#include <chrono>
#include <string>

#include "gui/step_sequence.h"

class wxDialog;

namespace vortel::gui {

// What a script acts on: the shown step, and the tray menu's two commands.
class AutomatedWizard {
public:
    virtual ~AutomatedWizard() = default;

    virtual std::optional<Step> currentStep() const = 0;
    virtual wxDialog* currentDialog() const = 0;
    virtual void restoreWizard() = 0;
    virtual void closeProgram() = 0;
};

class Automation {
public:
    // Null unless the program is the test variant and the environment asks for automation.
    static std::unique_ptr<Automation> fromEnvironment();

    virtual ~Automation() = default;

    // The wizard the script acts on from now on; null once it is gone, and the script stops.
    virtual void drive(AutomatedWizard* wizard) = 0;

    virtual void log(const std::string& line) = 0;
    // The controller tells each step it shows, so that a wait cannot miss a short one.
    virtual void noteStepShown(const std::string& step) = 0;

    virtual bool answersMessageBoxes() const = 0;
    virtual bool standsForTray() const = 0;
    virtual int answerMessageBox(const std::string& caption, const std::string& text, long style) = 0;
    // How long the detection waits before it shows its hints; a test need not wait the 30 s.
    virtual std::chrono::milliseconds detectionHintDelay() const = 0;
};

}  // namespace vortel::gui
