// Test automation: with VORTEL_AUTOMATION_LOG set, the controller writes what it shows to that
// file, one line per event ("step settings shown", "step download ended 0"); with
// VORTEL_AUTOMATION_SCRIPT set, a timer on the GUI thread runs that file's commands against the
// shown step, through the same events a user's clicks raise:
//
//   wait-step NAME [SECONDS]   wait until the step NAME is shown (default 60 s)
//   click ID_NAME              the button of that name on the shown step
//   close                      the shown step's close box
//   escape                     the Escape key on the shown step
//   tray-open | tray-close     the tray menu's two commands
//   screenshot FILE            a PNG of the shown step
//   sleep MILLISECONDS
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

namespace vortel::wizard {

class UIManager;

class Automation : public wxEvtHandler {
public:
    // Null unless the environment names a log or a script.
    static std::unique_ptr<Automation> fromEnvironment(UIManager& controller);

    Automation(UIManager& controller, const std::string& logFile, const std::string& scriptFile);
    ~Automation() override;

    void log(const std::string& line);

private:
    void onTick();
    // True when the command is done and the next one may run.
    bool runCommand(const std::vector<std::string>& words);
    bool saveScreenshot(const std::string& file);

    UIManager& controller_;
    std::ofstream log_;
    std::vector<std::string> script_;
    std::size_t next_ = 0;
    std::chrono::steady_clock::time_point commandStart_;
    bool commandStarted_ = false;
    wxTimer timer_;
};

}  // namespace vortel::wizard
