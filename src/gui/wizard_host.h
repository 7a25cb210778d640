// What the tray icon and the automatic check need of the wizard controller. GUI thread only,
// except where a line says otherwise.
#pragma once

#include <string>

namespace vortel::gui {

class WizardHost {
public:
    virtual ~WizardHost() = default;

    // Starts a wizard run, or brings back the minimised step that is showing.
    virtual void restoreWizard() = 0;
    // Ends the shown step with its close code, then closes the program.
    virtual void closeProgram() = 0;
    // "VORTEL wizard", or "VORTEL updater" in local-update mode, translated.
    virtual std::string titleText() const = 0;
    // Any thread: shows the update notice with that text until it is dismissed; its "Update
    // now" action restores the wizard. A new notice takes the place of one still shown.
    virtual void queueNotification(const std::string& text) = 0;
};

}  // namespace vortel::gui
