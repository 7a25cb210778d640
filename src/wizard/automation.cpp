/*
 * Plays a script of commands against the wizard and writes a log. A timer calls onTick, which runs
 * commands in order until one says it is not done, and tries that one again at the next tick.
 * Waiting therefore never blocks the GUI thread, which handles its events between ticks. next_ is
 * the place in the script and commandStart_ the moment the current command was first tried.
 */
#include "wizard/automation.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/xrc/xmlres.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "wizard/ui_manager.h"

namespace vortel::wizard {
namespace {

constexpr int kTickMilliseconds = 100;
constexpr int kExitOnTimeout = 3;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::vector<std::string> wordsOf(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::vector<std::string> readScript(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // A # counts only in the first column. A line of blanks is kept and later passes as a
        // command without words.
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::unique_ptr<Automation> Automation::fromEnvironment(UIManager& controller) {
    const std::string logFile = environment("VORTEL_AUTOMATION_LOG");
    const std::string scriptFile = environment("VORTEL_AUTOMATION_SCRIPT");
    // A variable that is set but empty counts as unset.
    if (logFile.empty() && scriptFile.empty()) return nullptr;
    return std::make_unique<Automation>(controller, logFile, scriptFile);
}

Automation::Automation(UIManager& controller, const std::string& logFile, const std::string& scriptFile)
    : controller_(controller), timer_(this) {
    if (!logFile.empty()) log_.open(logFile, std::ios::app);
    if (!scriptFile.empty()) script_ = readScript(scriptFile);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { onTick(); });
    // A script file that is missing or has no commands leaves script_ empty, and the timer stays
    // off.
    if (!script_.empty()) timer_.Start(kTickMilliseconds);
}

Automation::~Automation() { timer_.Stop(); }

void Automation::log(const std::string& line) {
    if (!log_.is_open()) return;
    log_ << line << '\n';
    // Flushed line by line, so the timeout line is in the file before wait-step ends the program.
    log_.flush();
}

void Automation::onTick() {
    while (next_ < script_.size()) {
        // A command tried on many ticks is logged once, and its elapsed time counts from the first
        // try.
        if (!commandStarted_) {
            commandStarted_ = true;
            commandStart_ = std::chrono::steady_clock::now();
            log("automation " + script_[next_]);
        }
        if (!runCommand(wordsOf(script_[next_]))) return;
        commandStarted_ = false;
        ++next_;
    }
    timer_.Stop();
}

bool Automation::runCommand(const std::vector<std::string>& words) {
    if (words.empty()) return true;
    const std::string& command = words[0];
    const std::string argument = words.size() > 1 ? words[1] : "";
    const auto elapsed = std::chrono::steady_clock::now() - commandStart_;
    wxDialog* dialog = controller_.currentDialog();
    if (command == "wait-step") {
        const std::optional<Step> shown = controller_.currentStep();
        if (shown && argument == stepName(*shown) && dialog != nullptr && dialog->IsShown()) return true;
        // The step is looked for before the limit, so one that appears on the last tick still
        // counts. A limit that is no number reads as 0 and runs out at the first miss.
        const int limit = words.size() > 2 ? std::atoi(words[2].c_str()) : 60;
        if (elapsed < std::chrono::seconds(limit)) return false;
        log("automation timeout");
        std::exit(kExitOnTimeout);
    }
    // Exact only to a tick: sleep 250 is not done at about 0, 100 and 200 ms and ends at about
    // 300.
    if (command == "sleep") return elapsed >= std::chrono::milliseconds(std::atoi(argument.c_str()));
    if (command == "tray-open") {
        controller_.restoreWizard();
        return true;
    }
    if (command == "tray-close") {
        controller_.closeProgram();
        return true;
    }
    // The commands above work without a shown step; those below need one and are otherwise logged
    // and skipped.
    if (dialog == nullptr) {
        log("automation no step shown for " + command);
        return true;
    }
    if (command == "click") {
        wxCommandEvent click(wxEVT_BUTTON, XRCID(argument.c_str()));
        click.SetEventObject(dialog->FindWindow(XRCID(argument.c_str())));
        // Queued, not handled here: the click runs from the event loop once onTick has returned,
        // so commands that follow in the same tick still see the step as it was.
        dialog->GetEventHandler()->AddPendingEvent(click);
    } else if (command == "close") {
        dialog->Close();
    } else if (command == "escape") {
        wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
        dialog->GetEventHandler()->AddPendingEvent(cancel);
    } else if (command == "screenshot") {
        log(saveScreenshot(argument) ? "screenshot " + argument : "screenshot failed " + argument);
    } else {
        log("automation unknown command " + command);
    }
    return true;
}

bool Automation::saveScreenshot(const std::string& file) {
    wxDialog* dialog = controller_.currentDialog();
    if (dialog == nullptr) return false;
    // Paints what is still due, so that the copy shows the current contents.
    dialog->Update();
    wxClientDC source(dialog);
    const wxSize size = dialog->GetClientSize();
    wxBitmap bitmap(size);
    wxMemoryDC target(bitmap);
    target.Blit(0, 0, size.x, size.y, &source, 0, 0);
    // The bitmap has to leave the DC before it can be saved.
    target.SelectObject(wxNullBitmap);
    return bitmap.SaveFile(wxString::FromUTF8(file), wxBITMAP_TYPE_PNG);
}

}  // namespace vortel::wizard
