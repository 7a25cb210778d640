/*
 * Gives the wizard's steps their common window: step list, message, picture, gauge, buttons and
 * the ways a step can end. The constructor loads the window, looks up its controls once and keeps
 * them as pointers that may be null. A step with a job passes its worker to offerCancel; from then
 * until withdrawCancel, Cancel and Try now act on that worker, and cancelled_ tells the job's
 * completion handler that the user wants to stop. A step ends through EndModal with a code, and
 * endStep first stores the window's geometry, which the next step's constructor applies.
 */
#include "gui/dialog_common.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

#include "gui/automation.h"
#include "gui/dialog_about.h"
#include "gui/job_worker.h"
#include "gui/step_host.h"
#include "gui/step_painter.h"
#include "gui/task_bar_icon.h"
#include "gui/window_geometry.h"
#include "platform/translate.h"

namespace vortel::gui {
namespace {

wxString tr(const char* text) { return wxString::FromUTF8(translate(text)); }

// Null both when the window has no control of that name and when the control is of another class.
template <typename Control>
Control* find(wxWindow& parent, const char* name) {
    return dynamic_cast<Control*>(parent.FindWindow(XRCID(name)));
}

void setLabelOf(wxWindow& dialog, const char* name, const char* text) {
    if (wxWindow* control = dialog.FindWindow(XRCID(name))) control->SetLabel(tr(text));
}

// Chinese is written without blanks: each of its characters may end a line.
bool breaksAnywhere(wxUniChar c) { return c.GetValue() >= 0x2E80; }

// A path ("/home/...", "~/...", "E:\\...") may end a line after a separator, never inside a
// folder's name; a date such as 2014/8/26 is no path and stays whole.
bool startsPath(const wxString& word) {
    return word.StartsWith("/") || word.StartsWith("~") || word.Contains(":\\");
}
bool isSeparator(wxUniChar c) { return c == '/' || c == '\\'; }

}  // namespace

// Cuts the text into pieces that may not be broken and fills each line until the next piece would
// pass the width. "Go /a/b" gives the pieces "Go", "/", "a/" and "b"; "2014/8/26" stays one piece.
// Line breaks in the text are kept, runs of blanks shrink to one, and a piece wider than the whole
// width gets a line of its own, uncut.
wxString wrappedToWidth(const wxWindow& control, const wxString& text, int width) {
    wxString wrapped;
    wxString line;
    bool blankBefore = false;
    auto add = [&](const wxString& piece) {
        // The blank is added only between two pieces of one line, so it vanishes where the line is
        // broken.
        const wxString joined = line.empty() ? piece : line + (blankBefore ? wxString(" ") : wxString()) + piece;
        if (!line.empty() && control.GetTextExtent(joined).x > width) {
            wrapped += line + "\n";
            line = piece;
        } else {
            line = joined;
        }
        blankBefore = false;
    };
    wxString word;
    bool inPath = false;  // since the last blank
    for (wxUniChar c : text) {
        if (c == ' ' || c == '\n') inPath = false;
        if (c == '\n') {
            if (!word.empty()) add(word);
            word.clear();
            wrapped += line + "\n";
            line.clear();
            blankBefore = false;
        } else if (c == ' ' || breaksAnywhere(c)) {
            if (!word.empty()) add(word);
            word.clear();
            // Set only after the pending word was added, since add clears the flag.
            if (c == ' ') blankBefore = true; else add(wxString(c));
        } else if (isSeparator(c) && (inPath || startsPath(word + c))) {
            // Later separators of the same word count as path separators too, although the piece
            // before them, such as "a/", no longer looks like the start of a path.
            inPath = true;
            add(word + c);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) add(word);
    return wrapped + line;
}

// A local update asks no server and downloads nothing: it reads the control file and checks the
// packages beside it, and its list says so.
void labelStepList(wxWindow& dialog, bool localUpdate) {
    setLabelOf(dialog, "ID_ABOUT", "About...");
    setLabelOf(dialog, "ID_NEXT", "Next");
    setLabelOf(dialog, "ID_LABEL_CHECK_FOR_UPDATES", localUpdate ? "Read the package list" : "Check for updates");
    setLabelOf(dialog, "ID_LABEL_DETECT_DEVICE_MODAL", "Detect the device");
    setLabelOf(dialog, "ID_LABEL_DOWNLOAD_LATEST_VERSION", localUpdate ? "Check the packages" : "Download the latest version");
    setLabelOf(dialog, "ID_LABEL_INSTALL_DEVICE", "Install to the device");
    setLabelOf(dialog, "ID_LABEL_SETTINGS", "Choose language");
    // The step shown is written in bold, and bold is wider: each label keeps the room its bold
    // text needs, so that the frame beside the list stands in one place on every step.
    for (const char* name : {"ID_LABEL_SETTINGS", "ID_LABEL_CHECK_FOR_UPDATES", "ID_LABEL_DETECT_DEVICE_MODAL",
                             "ID_LABEL_DOWNLOAD_LATEST_VERSION", "ID_LABEL_INSTALL_DEVICE"}) {
        // Measured after the translated texts are set above, as the width depends on the language.
        wxWindow* label = dialog.FindWindow(XRCID(name));
        if (label == nullptr) continue;
        const wxFont bold = label->GetFont().Bold();
        int width = 0;
        int height = 0;
        label->GetTextExtent(label->GetLabel(), &width, &height, nullptr, nullptr, &bold);
        label->SetMinSize(wxSize(width + 4, -1));
    }
}

void showAboutBox(wxWindow& parent) {
    DialogAbout about(parent);
    about.ShowModal();
}

// The window must be loaded before the controls are looked up, and looked up before hideText can
// act on them. The handlers call virtual methods when an event arrives, so they reach the
// overrides of the step's own class.
DialogCommon::DialogCommon(StepHost& controller, Step step) : controller_(controller), step_(step) {
    wxXmlResource::Get()->LoadDialog(this, nullptr, "ID_DIALOGCOMMON");
    SetIcon(gui::programIcon());
    gui::labelStepList(*this, controller.state().isLocalUpdateMode());
    lookUpControls();
    controller.geometry().applyTo(*this);
    SetTitle(wxString::FromUTF8(controller.titleText()));
    controller.painter().showStepList(*this, stepListIndex(step));
    hideText();

    Bind(wxEVT_PAINT, [this](wxPaintEvent&) { controller_.painter().paintBackground(*this); });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onAbout(); }, XRCID("ID_ABOUT"));
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onNext(); }, XRCID("ID_NEXT"));
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onCancel(); }, XRCID("ID_CANCEL"));
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onTryNow(); }, XRCID("ID_TRY_NOW"));
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) { onCloseRequest(event); });
}

void DialogCommon::lookUpControls() {
    label_ = find<wxStaticText>(*this, "ID_LABEL");
    about_ = find<wxButton>(*this, "ID_ABOUT");
    next_ = find<wxButton>(*this, "ID_NEXT");
    gauge_ = find<wxGauge>(*this, "ID_GAUGE");
    text_ = find<wxTextCtrl>(*this, "ID_TEXT");
    cancel_ = find<wxButton>(*this, "ID_CANCEL");
    note_ = find<wxStaticText>(*this, "ID_NOTE");
    // Cancel and Try now get their texts here, as labelStepList does not set them.
    if (cancel_ != nullptr) cancel_->SetLabel(tr("Cancel"));
    tryNow_ = find<wxButton>(*this, "ID_TRY_NOW");
    if (tryNow_ != nullptr) tryNow_->SetLabel(tr("Try now"));
}

void DialogCommon::setMessage(const std::string& text) {
    if (label_ == nullptr) return;
    label_->SetLabel(wxString::FromUTF8(text));
    // A long message (a version table, Chinese glyphs) gets all its lines: the window grows
    // rather than cut the last one off.
    label_->SetMinSize(wxSize(-1, label_->GetBestSize().y));
    // Has to follow the new minimum size, from which the sizer works out the height it needs.
    growToFitContents();
    Layout();
}

// The breaks become part of the label, so message() returns them as well. The null test also
// protects messageWidth, which uses label_ unchecked.
void DialogCommon::setMessageInFrame(const std::string& text) {
    if (label_ == nullptr) return;
    setMessage(wrappedToWidth(*label_, wxString::FromUTF8(text), messageWidth()).utf8_string());
}

// The frame's own width, not the label's: a label holding a long line is wider than the frame.
int DialogCommon::messageWidth() const {
    auto* box = dynamic_cast<wxStaticBoxSizer*>(label_->GetContainingSizer());
    const wxWindow* frame = box != nullptr ? static_cast<wxWindow*>(box->GetStaticBox()) : label_->GetParent();
    // The nearer of the two right edges counts, as the frame may reach past the dialog. With the
    // frame starting at 300 and the dialog ending at 680, the result is 680 - 300 - 24 = 356; it
    // never falls below 200.
    const int frameRight = frame->GetScreenPosition().x + frame->GetClientSize().x;
    const int dialogRight = ClientToScreen(wxPoint(GetClientSize().x, 0)).x;
    const int left = frame->GetScreenPosition().x;
    // A label draws a little wider than its text's extent: some room is kept at each side.
    return std::max(std::min(frameRight, dialogRight) - left - 24, 200);
}

// Only in height: a long line (a status, a path) would widen the window past the screen.
void DialogCommon::growToFitContents() {
    if (GetSizer() == nullptr) return;
    const int neededHeight = GetSizer()->GetMinSize().y;
    const wxSize size = GetClientSize();
    // Never shrinks: after a long message the window stays tall for a short one.
    if (neededHeight > size.y) SetClientSize(size.x, neededHeight);
}

// The text is copied and set in a later pass of the event loop, so the caller's string may go at
// once.
void DialogCommon::queueMessage(const std::string& text) {
    CallAfter([this, text] { setMessage(text); });
}

std::string DialogCommon::message() const {
    return label_ != nullptr ? label_->GetLabel().utf8_string() : std::string();
}

void DialogCommon::setPicture(const std::string& resource) {
    controller_.painter().setPicture(*this, "ID_BITMAP", resource);
}

void DialogCommon::showPicture(bool shown) {
    if (wxWindow* picture = FindWindow(XRCID("ID_BITMAP"))) picture->Show(shown);
    Layout();
}

void withoutCaret(wxTextCtrl& text) { text.SetCanFocus(false); }

// Does no layout; a caller that shows the gauge in a running step calls Layout itself, as
// DialogCheckOfflineData does.
void DialogCommon::showGauge() {
    if (gauge_ != nullptr) gauge_->Show();
}
void DialogCommon::hideGauge() {
    if (gauge_ != nullptr) gauge_->Hide();
}
void DialogCommon::setGauge(int value, int range) {
    if (gauge_ == nullptr) return;
    // The range goes first, or a value above the old range would be out of bounds.
    gauge_->SetRange(range);
    gauge_->SetValue(value);
}
void DialogCommon::showText() {
    if (text_ != nullptr) text_->Show();
}
void DialogCommon::hideText() {
    if (text_ != nullptr) text_->Hide();
}
void DialogCommon::setText(const std::string& text) {
    if (text_ != nullptr) text_->ChangeValue(wxString::FromUTF8(text));
}
void DialogCommon::enableNext() {
    if (next_ != nullptr) next_->Enable();
}
void DialogCommon::disableNext() {
    if (next_ != nullptr) next_->Disable();
}
void DialogCommon::disableAbout() {
    if (about_ != nullptr) about_->Disable();
}

void DialogCommon::onAbout() { showAboutBox(*this); }

// Keeps a plain pointer: the worker must outlive the dialog's use of it, or withdrawCancel must
// come first.
void DialogCommon::offerCancel(JobWorker& worker) {
    cancelWorker_ = &worker;
    worker.showNextTryWith([this](bool waiting) { showTryNow(waiting); });
    if (cancel_ == nullptr) return;
    cancel_->Show();
    // A step already being cancelled shows the button greyed, as cancelled_ is not reset.
    cancel_->Enable(!cancelled_);
    // Escape now acts as a press of Cancel.
    SetEscapeId(XRCID("ID_CANCEL"));
    if (note_ != nullptr) note_->Hide();
    Layout();
}

// With cancelWorker_ null, onCancel and onTryNow do nothing and cancelIfOffered returns false. The
// worker's callback is removed first, while the pointer is still there.
void DialogCommon::withdrawCancel() {
    if (cancelWorker_ != nullptr) cancelWorker_->showNextTryWith({});
    cancelWorker_ = nullptr;
    if (tryNow_ != nullptr) tryNow_->Hide();
    SetEscapeId(wxID_ANY);
    if (cancel_ != nullptr) cancel_->Hide();
    if (note_ != nullptr) {
        const wxString note = tr("Nothing to cancel now: the device is being changed, and stopping halfway would "
                                 "leave it unusable. This step ends by itself; if anything fails, the device is put "
                                 "back from the backup.");
        // Inside the panel, as wide as the message above it.
        const int width = label_ != nullptr ? label_->GetSize().x - 12 : 0;
        // A label 400 wide gives 388; a missing or narrow one falls back to 200.
        note_->SetLabel(wrappedToWidth(*note_, note, std::max(width, 200)));
        note_->Show();
    }
    Layout();
}

void DialogCommon::onCancel() {
    if (cancelWorker_ == nullptr || cancelled_) return;
    if (!confirmCancel()) return;
    // Set before the stop is requested, so that a completion handler such as
    // DialogCheckUpdates::onChecked finds cancelled() true and ends the step.
    cancelled_ = true;
    if (controller_.automation() != nullptr) controller_.automation()->log("cancel requested");
    if (cancel_ != nullptr) cancel_->Disable();
    if (tryNow_ != nullptr) tryNow_->Hide();
    cancelWorker_->requestStop();
    // Without a running job the step is ended here; otherwise it waits for the completion handler.
    if (!cancelWorker_->isRunning()) {
        endCancelled();
        return;
    }
    setMessage(translate("Stopping, please wait..."));
}

// Shown only while the job waits for its next try, and never once the step is being cancelled.
void DialogCommon::showTryNow(bool waiting) {
    // Nothing to do when the button is already in the wanted state. After a cancel the wanted
    // state is hidden, even if the job reports that it is waiting.
    if (tryNow_ == nullptr || tryNow_->IsShown() == (waiting && !cancelled_)) return;
    tryNow_->Show(waiting && !cancelled_);
    Layout();
}

void DialogCommon::onTryNow() {
    if (cancelWorker_ == nullptr || cancelled_ || tryNow_ == nullptr || !tryNow_->IsShown()) return;
    if (controller_.automation() != nullptr) controller_.automation()->log("try now requested");
    // Hidden at once, so a second click asks for nothing until the job waits again.
    showTryNow(false);
    cancelWorker_->progress().requestTryNow();
}

// True means that the request was dealt with here, not that the step is cancelled: the user may
// have declined, or a cancel may already be under way.
bool DialogCommon::cancelIfOffered() {
    if (cancelWorker_ == nullptr) return false;
    onCancel();
    return true;
}

void DialogCommon::endCancelled() {
    // EndModal is valid only while the dialog is modal, and a cancel can arrive after the step has
    // ended.
    if (IsModal()) endStep(kEndStop);
}

// Default for steps that wait for the user; those that go on by themselves override it with an
// empty body.
void DialogCommon::onNext() { endStep(kEndGoOn); }

void DialogCommon::onCloseRequest(wxCloseEvent& event) {
    if (controller_.state().isLocalUpdateMode()) {
        endAndCloseProgram(kEndStop);
    } else {
        minimiseToTray(event);
    }
}

void DialogCommon::rememberGeometry() { controller_.geometry().remember(*this); }

void DialogCommon::endStep(int code) {
    // Taken before EndModal, while the window still stands where the user left it.
    rememberGeometry();
    EndModal(code);
}

void DialogCommon::minimiseToTray(wxCloseEvent& event) {
    if (!controller_.hasTray()) {
        endAndCloseProgram(kEndStop);
        return;
    }
    // Stored before iconizing, which changes the window's state.
    rememberGeometry();
    Iconize(true);
    // Refuses the close, so the dialog and its job live on while minimised.
    event.Veto();
}

// The dialog must be modal, which a caller from a timer has to test first. Unlike endStep, this
// stores no geometry.
void DialogCommon::endAndCloseProgram(int code) {
    EndModal(code);
    controller_.closeWizard();
}

}  // namespace vortel::gui
