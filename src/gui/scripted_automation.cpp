/*
 * Plays a script of commands against the wizard and logs what happens, driven by a timer on the
 * GUI thread. Each tick runs commands in order until one reports that it is not done; that one is
 * tried again on the next tick, with its start time kept, until it succeeds or its time runs out.
 * The wizard feeds in the names of the steps it shows, which the step waits consume, and message
 * boxes take their results from a queue that the script fills. Actions on controls are queued as
 * events, so their handlers run after the tick has returned.
 */
#include "gui/scripted_automation.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace vortel::gui {
namespace {

// Waits are measured by the clock but looked at only on ticks, so "sleep 250" ends about 300 ms
// after it began.
constexpr int kTickMilliseconds = 100;
constexpr int kExitOnTimeout = 3;

// An unset variable and an empty one look the same to the callers.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Splits at any run of blanks, so one argument cannot hold a blank; texts of several words are put
// together again by restOfLine.
std::vector<std::string> wordsOf(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// A label as a person reads it: a text broken into lines to fit its frame matches the words of
// one line of the script.
std::string asRead(const std::string& label) {
    std::string read;
    for (char c : label) {
        const bool blank = c == ' ' || c == '\n';
        // Drops leading blanks and folds a run into one: "New\n  maps" reads "New maps". A single
        // blank at the end stays.
        if (blank && (read.empty() || read.back() == ' ')) continue;
        read += blank ? ' ' : c;
    }
    return read;
}

// Only a "#" in the first column makes a comment. A file that cannot be opened gives an empty
// script.
std::vector<std::string> readScript(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::unique_ptr<Automation> Automation::fromEnvironment() {
    const std::string logFile = environment("VORTEL_AUTOMATION_LOG");
    const std::string scriptFile = environment("VORTEL_AUTOMATION_SCRIPT");
    // Either variable alone is enough: a log without a script only records, a script without a log
    // runs silently.
    if (logFile.empty() && scriptFile.empty()) return nullptr;
    return std::make_unique<ScriptedAutomation>(logFile, scriptFile);
}

// The timer sends its events to this object, so ticks arrive through the Bind below. The log is
// opened for appending and keeps what earlier runs wrote.
ScriptedAutomation::ScriptedAutomation(const std::string& logFile, const std::string& scriptFile) : timer_(this) {
    if (!logFile.empty()) log_.open(logFile, std::ios::app);
    standsForTray_ = environment("VORTEL_AUTOMATION_TRAY") != "none";
    showsMessageBoxes_ = environment("VORTEL_AUTOMATION_BOXES") == "shown";
    // Without the variable the default from the class stays; text that is not a number counts as
    // 0.
    if (const std::string hint = environment("VORTEL_AUTOMATION_DETECT_HINT_MS"); !hint.empty()) {
        detectionHintDelay_ = std::chrono::milliseconds(std::atoi(hint.c_str()));
    }
    if (!scriptFile.empty()) script_ = readScript(scriptFile);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { onTick(); });
    // Answers at the top of the script are known at once: a message box may come before the
    // first tick.
    while (next_ < script_.size() && !wordsOf(script_[next_]).empty() && wordsOf(script_[next_])[0] == "answer") {
        // There is no wizard yet, so only commands that leave wizard_ alone may run here.
        // Advancing next_ keeps the first tick from queuing the same answers again.
        runCommand(wordsOf(script_[next_++]));
    }
}

ScriptedAutomation::~ScriptedAutomation() { timer_.Stop(); }

// The script runs while there is a wizard to act on: a tick must never reach one that is gone.
void ScriptedAutomation::drive(AutomatedWizard* wizard) {
    wizard_ = wizard;
    // next_ is not reset, so a script interrupted by a null wizard goes on where it stopped when
    // the next one is set.
    if (wizard_ != nullptr && next_ < script_.size()) {
        timer_.Start(kTickMilliseconds);
    } else {
        timer_.Stop();
    }
}

void ScriptedAutomation::noteStepShown(const std::string& step) { shownSteps_.push_back(step); }

// A step that came and went between two ticks still counts as reached; steps before it are
// passed over with it.
bool ScriptedAutomation::consumeShownStep(const std::string& step) {
    auto found = std::find(shownSteps_.begin(), shownSteps_.end(), step);
    if (found == shownSteps_.end()) return false;
    // With A, B and C noted, waiting for B erases A and B and leaves C for a later wait.
    shownSteps_.erase(shownSteps_.begin(), found + 1);
    return true;
}

void ScriptedAutomation::log(const std::string& line) {
    if (!log_.is_open()) return;
    log_ << line << '\n';
    // Each line is flushed at once, so that a test can follow the file while the program runs.
    log_.flush();
}

void ScriptedAutomation::onTick() {
    if (wizard_ == nullptr) return;
    logMovedPlaces();
    // Commands that finish at once run one after the other within the same tick.
    while (next_ < script_.size()) {
        // Set up once for each command: later tries must neither log it again nor move its start
        // time, or a wait would never run out.
        if (!commandStarted_) {
            commandStarted_ = true;
            commandStart_ = std::chrono::steady_clock::now();
            log("automation " + script_[next_]);
        }
        // Leaving here keeps commandStarted_ and next_ as they are, which makes the next tick
        // repeat this command.
        if (!runCommand(wordsOf(script_[next_]))) return;
        commandStarted_ = false;
        ++next_;
    }
    // The end of the script also ends the logging of watched places, as that happens on ticks.
    timer_.Stop();
}

// Where the shown step's watched controls stand on the screen, each time one stands elsewhere.
void ScriptedAutomation::logMovedPlaces() {
    wxDialog* dialog = wizard_->currentDialog();
    const std::optional<Step> step = wizard_->currentStep();
    if (dialog == nullptr || !step || !dialog->IsShown() || dialog->IsIconized()) return;
    for (std::size_t i = 0; i < watchedPlaces_.size(); ++i) {
        const std::string& name = watchedPlaces_[i];
        wxWindow* control = name == "window" ? dialog : dialog->FindWindow(XRCID(name.c_str()));
        if (control == nullptr || !control->IsShownOnScreen()) continue;
        const wxRect at = control->GetScreenRect();
        // Right and bottom are the last pixels inside: a control at left 10 that is 100 wide gives
        // 109. The step's name is part of the text, so the same spot in another step is logged
        // again.
        const std::string place = fmt::format("{} {} {} {} {}", stepName(*step), at.GetLeft(), at.GetTop(),
                                              at.GetRight(), at.GetBottom());
        if (place == lastPlaces_[i]) continue;
        lastPlaces_[i] = place;
        log("place " + name + " " + place);
    }
}

// The dialog a user would be looking at: the topmost modal one, else the shown step.
static wxWindow* activeDialog(AutomatedWizard& wizard) {
    // New top-level windows are appended to this list, so walking it backwards meets the latest
    // modal dialog first.
    for (auto node = wxTopLevelWindows.GetLast(); node != nullptr; node = node->GetPrevious()) {
        auto* dialog = dynamic_cast<wxDialog*>(node->GetData());
        if (dialog != nullptr && dialog->IsShown() && dialog->IsModal()) return dialog;
    }
    return wizard.currentDialog();
}

// Gives an empty text when the line has no word at that position; a search for it then succeeds in
// any label or value.
static std::string restOfLine(const std::vector<std::string>& words, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < words.size(); ++i) text += (i > from ? " " : "") + words[i];
    return text;
}

// What a control holds as the user sees it; empty for a control without a value.
static std::string valueOf(wxWindow& control) {
    if (auto* choice = dynamic_cast<wxChoice*>(&control)) return choice->GetStringSelection().utf8_string();
    if (auto* text = dynamic_cast<wxTextCtrl*>(&control)) return text->GetValue().utf8_string();
    if (auto* box = dynamic_cast<wxCheckBox*>(&control)) return box->GetValue() ? "1" : "0";
    if (auto* radio = dynamic_cast<wxRadioButton*>(&control)) return radio->GetValue() ? "1" : "0";
    // A table's panel: the labels it holds, one after the other, with its lines run together
    // (where a text is broken into lines does not matter to a script).
    std::string labels;
    // Only direct children are read. Labels "Map" and "12" give "Map 12 ", so a script can look
    // for a text that spans two controls.
    for (wxWindow* child : control.GetChildren()) labels += child->GetLabel().utf8_string() + " ";
    std::replace(labels.begin(), labels.end(), '\n', ' ');
    return labels;
}

// Called again on each tick until it returns true, so code before a wait's result must bear
// repeating. True also covers actions that failed: they are logged and the script moves on.
bool ScriptedAutomation::runCommand(const std::vector<std::string>& words) {
    if (words.empty()) return true;
    const std::string& command = words[0];
    const std::string argument = words.size() > 1 ? words[1] : "";
    const auto elapsed = std::chrono::steady_clock::now() - commandStart_;
    // Returns false while time is left, meaning try again. Once it has run out this does not
    // return at all, so callers can pass its result straight on.
    auto timedOut = [&](int seconds) {
        if (elapsed < std::chrono::seconds(seconds)) return false;
        log("automation timeout");
        std::exit(kExitOnTimeout);
    };
    if (command == "wait-step") {
        const std::optional<Step> shown = wizard_->currentStep();
        wxDialog* step = wizard_->currentDialog();
        // For the step on screen the note is dropped but its presence is not required, so waiting
        // twice for the same current step succeeds both times.
        const bool isCurrent = shown && argument == stepName(*shown);
        // The step on screen must be up before the next command acts on it; one already gone
        // only needs to have been shown.
        if (isCurrent ? step != nullptr && step->IsShown() && (consumeShownStep(argument), true)
                      : consumeShownStep(argument)) {
            return true;
        }
        // Without a number the limit is 60 seconds; a word that is not a number reads as 0 and
        // runs out on the first try.
        return timedOut(words.size() > 2 ? std::atoi(words[2].c_str()) : 60);
    }
    if (command == "watch-place") {
        for (std::size_t i = 1; i < words.size(); ++i) watchedPlaces_.push_back(words[i]);
        // Keeps the places already logged and adds empty ones for the new names, so each new
        // control is logged when first seen.
        lastPlaces_.resize(watchedPlaces_.size());
        return true;
    }
    if (command == "sleep") return elapsed >= std::chrono::milliseconds(std::atoi(argument.c_str()));
    if (command == "wait-file") {
        if (std::filesystem::exists(argument)) return true;
        return timedOut(words.size() > 2 ? std::atoi(words[2].c_str()) : 60);
    }
    if (command == "tray-open") {
        wizard_->restoreWizard();
        return true;
    }
    if (command == "tray-close") {
        wizard_->closeProgram();
        return true;
    }
    if (command == "answer") {
        // Any word other than yes, no or cancel queues OK.
        answers_.push_back(argument == "yes" ? wxYES : argument == "no" ? wxNO : argument == "cancel" ? wxCANCEL : wxOK);
        return true;
    }
    // Looked up anew on every try, so a wait started on a step follows to a modal dialog that
    // opens over it. The commands above do not need a dialog.
    wxWindow* dialog = activeDialog(*wizard_);
    if (command == "wait-label") {
        wxWindow* control = dialog != nullptr ? dialog->FindWindow(XRCID(argument.c_str())) : nullptr;
        // The text starts at the fourth word, so the seconds cannot be left out: "wait-label ID_X
        // 10 New maps" looks for "New maps" for 10 seconds.
        if (control != nullptr && asRead(control->GetLabel().utf8_string()).find(restOfLine(words, 3)) != std::string::npos) {
            return true;
        }
        return timedOut(words.size() > 2 ? std::atoi(words[2].c_str()) : 60);
    }
    if (command == "wait-apart") {
        // Searches by window name rather than by XRC id, which also reaches windows that were not
        // loaded from XRC.
        wxWindow* first = dialog != nullptr ? wxWindow::FindWindowByName(argument, dialog) : nullptr;
        wxWindow* second = dialog != nullptr && words.size() > 2 ? wxWindow::FindWindowByName(words[2], dialog) : nullptr;
        // A window that is missing or hidden counts as not yet apart, and the wait goes on.
        if (first != nullptr && second != nullptr && first->IsShownOnScreen() && second->IsShownOnScreen() &&
            !first->GetScreenRect().Intersects(second->GetScreenRect())) {
            return true;
        }
        return timedOut(words.size() > 3 ? std::atoi(words[3].c_str()) : 60);
    }
    // The control is on screen, inside its dialog, and as wide as its text needs.
    if (command == "wait-inside") {
        wxWindow* control = dialog != nullptr ? dialog->FindWindow(XRCID(argument.c_str())) : nullptr;
        // Both directions must fit: a control that needs 120x30 and has 100x30 fails on its width.
        if (control != nullptr && control->IsShownOnScreen() && control->GetBestSize().x <= control->GetSize().x &&
            control->GetBestSize().y <= control->GetSize().y &&
            dialog->GetScreenRect().Contains(control->GetScreenRect())) {
            return true;
        }
        const int limit = words.size() > 2 ? std::atoi(words[2].c_str()) : 60;
        // Uses the same limit as timedOut and must come before it, since that call ends the
        // program.
        if (control != nullptr && elapsed >= std::chrono::seconds(limit)) {
            const wxSize best = control->GetBestSize();
            const wxRect at = control->GetScreenRect();
            const wxRect inside = dialog->GetScreenRect();
            log(fmt::format("automation {} needs {}x{}, has {}x{} at {},{} in {}x{} at {},{}", argument, best.x,
                            best.y, at.width, at.height, at.x, at.y, inside.width, inside.height, inside.x,
                            inside.y));
        }
        return timedOut(limit);
    }
    if (command == "wait-value" || command == "wait-shown") {
        wxWindow* control = dialog != nullptr ? dialog->FindWindow(XRCID(argument.c_str())) : nullptr;
        const std::string wanted = restOfLine(words, 3);
        bool reached = false;
        if (control != nullptr && command == "wait-value") reached = valueOf(*control).find(wanted) != std::string::npos;
        // What was there instead, for the log of a wait that runs out.
        if (!reached && control != nullptr && command == "wait-value" && elapsed >= std::chrono::seconds(
                                                                               words.size() > 2 ? std::atoi(words[2].c_str()) : 60)) {
            log("automation " + argument + " holds " + valueOf(*control));
        }
        // Asks for the control's own shown flag, not whether its parents are visible. Any text but
        // "1" waits for hidden, and a control that does not exist satisfies neither.
        if (control != nullptr && command == "wait-shown") reached = control->IsShown() == (wanted == "1");
        if (reached) return true;
        return timedOut(words.size() > 2 ? std::atoi(words[2].c_str()) : 60);
    }
    if (dialog == nullptr) {
        log("automation no dialog shown for " + command);
        return true;
    }
    // An unknown command also ends up here, because actOnControl finds nothing it can do with it.
    if (!actOnControl(*dialog, command, words)) log("automation cannot " + restOfLine(words, 0));
    return true;
}

// Returns false when nothing could be done, which the caller logs with the whole command.
bool ScriptedAutomation::actOnControl(wxWindow& dialog, const std::string& command, const std::vector<std::string>& words) {
    const std::string argument = words.size() > 1 ? words[1] : "";
    // False when the dialog vetoes the close.
    if (command == "close") return dialog.Close();
    if (command == "escape") {
        wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
        // Queued rather than processed here: a handler may destroy the dialog or open a modal one,
        // which would otherwise happen inside the tick. The queue keeps its own copy of the event.
        dialog.GetEventHandler()->AddPendingEvent(cancel);
        return true;
    }
    if (command == "screenshot") {
        bool saved = saveScreenshot(dialog, argument);
        log(saved ? "screenshot " + argument : "screenshot failed " + argument);
        return saved;
    }
    // XRCID hands out a new id for a name it does not know, so a misspelled name finds no control.
    wxWindow* control = dialog.FindWindow(XRCID(argument.c_str()));
    if (control == nullptr) return false;
    if (command == "click") {
        wxCommandEvent click(wxEVT_BUTTON, control->GetId());
        click.SetEventObject(control);
        control->GetEventHandler()->AddPendingEvent(click);
        return true;
    }
    const int value = words.size() > 2 ? std::atoi(words[2].c_str()) : 0;
    if (auto* choice = dynamic_cast<wxChoice*>(control); choice != nullptr && command == "select") {
        // A choice of 3 items takes 0 to 2; -1 and 3 are refused before the selection changes.
        if (value < 0 || value >= static_cast<int>(choice->GetCount())) return false;
        // Setting the selection from code raises no event, so the one a user's pick would cause is
        // sent by hand, with the index in it.
        choice->SetSelection(value);
        wxCommandEvent changed(wxEVT_CHOICE, control->GetId());
        changed.SetEventObject(control);
        changed.SetInt(value);
        control->GetEventHandler()->AddPendingEvent(changed);
        return true;
    }
    if (auto* box = dynamic_cast<wxCheckBox*>(control); box != nullptr && command == "check") {
        // Any number but 0 ticks the box. As with the choice, SetValue is silent and the event
        // must follow.
        box->SetValue(value != 0);
        wxCommandEvent toggled(wxEVT_CHECKBOX, control->GetId());
        toggled.SetEventObject(control);
        toggled.SetInt(value != 0);
        control->GetEventHandler()->AddPendingEvent(toggled);
        return true;
    }
    if (auto* radio = dynamic_cast<wxRadioButton*>(control); radio != nullptr && command == "radio") {
        // Switches off the other buttons of the group; only the picked one gets an event.
        radio->SetValue(true);
        wxCommandEvent picked(wxEVT_RADIOBUTTON, control->GetId());
        picked.SetEventObject(control);
        picked.SetInt(1);
        control->GetEventHandler()->AddPendingEvent(picked);
        return true;
    }
    // Reached when the command is unknown or does not suit the control's kind, such as "check" on
    // a choice.
    return false;
}

int ScriptedAutomation::answerMessageBox(const std::string& caption, const std::string& text, long style) {
    log("messagebox " + caption + ": " + text);
    if (!answers_.empty()) {
        // Answers are used up in script order, one for each box, so an unexpected box takes the
        // answer meant for the next.
        int answer = answers_.front();
        answers_.erase(answers_.begin());
        return answer;
    }
    return (style & wxYES_NO) != 0 ? wxYES : wxOK;
}

bool ScriptedAutomation::saveScreenshot(wxWindow& window, const std::string& file) {
    // Carries out pending repaints now, so that the picture shows the current content.
    window.Update();
    wxClientDC source(&window);
    // The client area only: the title bar and frame are not in the picture.
    const wxSize size = window.GetClientSize();
    wxBitmap bitmap(size);
    wxMemoryDC target(bitmap);
    target.Blit(0, 0, size.x, size.y, &source, 0, 0);
    // The bitmap must be released from the drawing context before it is saved.
    target.SelectObject(wxNullBitmap);
    // Needs wxWidgets' PNG handler to be registered; without it saving fails and the caller logs a
    // failed screenshot.
    return bitmap.SaveFile(wxString::FromUTF8(file), wxBITMAP_TYPE_PNG);
}

}  // namespace vortel::gui
