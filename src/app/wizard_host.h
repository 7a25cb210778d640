// What the tray icon and the automatic check need of the wizard controller. GUI thread only,
// except where a line says otherwise.
#pragma once

#include <string>

namespace vortel::app {

class WizardHost {
public:
    virtual ~WizardHost() = default;

    // Starts a wizard run, or brings back the minimised step that is showing.
    virtual void restoreWizard() = 0;
    // Ends the shown step with its close code, then closes the program.
    virtual void closeProgram() = 0;
    // "VORTEL wizard", or "VORTEL updater" in local-update mode, translated.
    virtual std::string titleText() const = 0;
    // Any thread: shows the balloon with that text; a click on it restores the wizard.
    virtual void queueNotification(const std::string& text) = 0;
};

}  // namespace vortel::app
