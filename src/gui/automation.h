// What the wizard tells a test and asks of it: the controller and the dialogs report what they
// show, and a message box may be answered instead of shown. The installed program has none
// (fromEnvironment gives null); the test variant, vortel-scripted, links the script interpreter
// of wizard/scripted_automation.h in its place.
#pragma once

#include <memory>
#include <string>

namespace vortel::gui {

class UIManager;

class Automation {
public:
    // Null unless the program is the test variant and the environment asks for automation.
    static std::unique_ptr<Automation> fromEnvironment(UIManager& controller);

    virtual ~Automation() = default;

    virtual void log(const std::string& line) = 0;
    // The controller tells each step it shows, so that a wait cannot miss a short one.
    virtual void noteStepShown(const std::string& step) = 0;

    virtual bool answersMessageBoxes() const = 0;
    virtual bool standsForTray() const = 0;
    virtual int answerMessageBox(const std::string& caption, const std::string& text, long style) = 0;
};

}  // namespace vortel::gui
