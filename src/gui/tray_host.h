// What the tray icon's menu needs of the wizard controller. GUI thread only.
#pragma once

#include <string>

namespace vortel::gui {

class TrayHost {
public:
    virtual ~TrayHost() = default;

    // Starts a wizard run, or brings back the minimised step that is showing.
    virtual void restoreWizard() = 0;
    // Brings back the minimised step, if one is; nothing else (a click is no request for a run).
    virtual void restoreMinimisedStep() = 0;
    // Ends the shown step with its close code, then closes the program.
    virtual void closeProgram() = 0;
    // "VORTEL wizard", or "VORTEL updater" in local-update mode, translated.
    virtual std::string titleText() const = 0;
};

}  // namespace vortel::gui
