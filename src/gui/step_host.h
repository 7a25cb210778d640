// What a step dialog needs of the wizard controller: the run it works on, how it looks, where it
// opens, the tray, the automation, and a way to close the program. The controller implements
// it; the dialogs see nothing else of it, so that a dialog cannot start or reorder the steps.
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

// Every step works on the run's state.
#include "discovery/wizard_state.h"

namespace vortel::install {
struct InstallSummary;
}
namespace vortel::session {
class UpdateSession;
}

namespace vortel::gui {

class Automation;
class StepPainter;
class WindowGeometry;

class StepHost {
public:
    virtual ~StepHost() = default;

    virtual session::UpdateSession& session() = 0;
    virtual discovery::WizardState& state() = 0;
    // The package indices chosen; the automatic check asks with them too.
    virtual void setProgramIndex(std::int32_t index) = 0;
    virtual void setMapIndex(std::int32_t index) = 0;

    virtual const std::string& workFolder() const = 0;
    // The work folder whose install journal is to be finished: the work folder's own, or one
    // that an earlier version left in its old place when it is the user's own.
    virtual std::string journalFolder() const = 0;
    // What the last install put on the device, for the closing page.
    virtual void rememberInstall(install::InstallSummary summary) = 0;
    virtual const install::InstallSummary& lastInstall() const = 0;

    // "VORTEL wizard", or "VORTEL updater" in local-update mode, translated.
    virtual std::string titleText() const = 0;
    virtual StepPainter& painter() = 0;
    virtual WindowGeometry& geometry() = 0;

    // Whether a closed step can wait in the tray. GNOME and a bare X server show no tray: there
    // the close box ends the program, or it would live on where nobody can reach it.
    virtual bool hasTray() const = 0;
    virtual void setAutoCheckEnabled(bool enabled) = 0;
    // The tray icon's picture and tooltip again, after a language change.
    virtual void refreshTrayIcon() = 0;
    // A step that goes on while its window waits minimised in the tray: the notice stays on the
    // screen until the window is back (its action brings it back), and the tray's tooltip says
    // what goes on (setTrayWork, again as it moves on; ignored while no work notice is up). Both
    // go when the step ends or its window is restored.
    virtual void showWorkNotice(const std::string& text) = 0;
    virtual void setTrayWork(const std::string& work) = 0;

    // Test automation, present only in the test variant when the environment asks for it.
    virtual Automation* automation() const = 0;

    // Asks the program to close: the shown step ends, the run stops, the program ends.
    virtual void closeWizard() = 0;
};

}  // namespace vortel::gui
