// The program's application object: start-up (command line, control file, single instance,
// layouts, language, the test automation, the controller) and the exit hook.
#pragma once

#include <wx/app.h>
#include <wx/snglinst.h>

#include <memory>
#include <string>

#include "gui/automation.h"
#include "gui/program_arguments.h"
#include "platform/wake_up.h"

namespace vortel::gui {
class UIManager;
}

namespace vortel::gui {

class VortelApp : public wxApp {
public:
    // arguments: the command line as read before the toolkit started (action run).
    explicit VortelApp(ProgramArguments arguments) : arguments_(std::move(arguments)) {}
    bool OnInit() override;
    int OnExit() override;

private:
    ProgramArguments arguments_;
    std::unique_ptr<wxSingleInstanceChecker> instanceChecker_;
    platform::WakeUpListener wakeUpListener_;
    // Null in the installed program. Destroyed with the application object, after the controller
    // has let go of it.
    std::unique_ptr<Automation> automation_;
};

// Hands the five layouts of the resource archive to the toolkit's layout loader.
void loadLayouts();

}  // namespace vortel::gui
