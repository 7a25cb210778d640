// The common face of the wizard's step dialogs: the step list, a picture, a message, an
// optional text line, a progress bar and the "About..." and "Next" buttons. Steps derive from
// it and add their jobs. GUI thread only: workers queue their texts (queueMessage).
#pragma once

#include <wx/dialog.h>

#include <string>

#include "gui/step_sequence.h"

class wxButton;
class wxGauge;
class wxStaticText;
class wxTextCtrl;

namespace vortel::gui {

class JobWorker;
class StepHost;

class DialogCommon : public wxDialog {
public:
    DialogCommon(StepHost& controller, Step step);

    Step step() const { return step_; }

    void setMessage(const std::string& text);
    // The message broken into lines that fit inside the step's frame (a server's status, a
    // path): no line runs past the frame's edge.
    void setMessageInFrame(const std::string& text);
    // Any thread: the message is set on the GUI thread.
    void queueMessage(const std::string& text);
    void setPicture(const std::string& resource);
    // Hides the picture to give its room to a table, or shows it again.
    void showPicture(bool shown);
    void showGauge();
    void hideGauge();
    void setGauge(int value, int range);
    void showText();
    void hideText();
    void setText(const std::string& text);
    void enableNext();
    void disableNext();
    void disableAbout();
    std::string message() const;

    // While the step waits (for the server, the device, room or a download) the user may end
    // the run: Cancel, or Escape, asks worker to stop, and the step ends with kEndStop once it
    // has. A download keeps what it fetched. While worker waits for the next try of a failed
    // request, "Try now" ends that wait.
    void offerCancel(JobWorker& worker);
    // Once the device is being changed a stop would leave it half done: Cancel goes and the
    // note says why.
    void withdrawCancel();
    bool cancelled() const { return cancelled_; }
    // The worker has ended after a Cancel: the run stops here.
    void endCancelled();
    // Presses Cancel when it is offered; false when there is nothing to cancel.
    bool cancelIfOffered();

protected:
    virtual void onNext();
    // Asked before a Cancel stops the worker; false keeps the step going.
    virtual bool confirmCancel() { return true; }
    // The close box: what it does depends on the step and the mode.
    virtual void onCloseRequest(wxCloseEvent& event);

    // Stores the geometry (unless minimised) and ends the modal loop with code.
    void endStep(int code);
    // Stores the geometry, minimises and refuses the close, so that the tray can restore it;
    // without a tray it ends the program instead.
    void minimiseToTray(wxCloseEvent& event);
    // Ends with code and closes the program (local-update mode's close).
    void endAndCloseProgram(int code);
    void rememberGeometry();
    // The window grows to the height its sizer needs, so that no message loses its last lines.
    void growToFitContents();

    StepHost& controller_;

private:
    // The width a line of the message may take inside the frame around it.
    int messageWidth() const;
    void lookUpControls();
    void onAbout();
    void onCancel();
    void showTryNow(bool waiting);
    void onTryNow();

    Step step_;
    wxStaticText* label_ = nullptr;
    wxButton* about_ = nullptr;
    wxButton* next_ = nullptr;
    wxGauge* gauge_ = nullptr;
    wxTextCtrl* text_ = nullptr;
    wxButton* cancel_ = nullptr;
    wxButton* tryNow_ = nullptr;
    wxStaticText* note_ = nullptr;
    JobWorker* cancelWorker_ = nullptr;
    bool cancelled_ = false;
};

// The text in lines no wider than width in the control's font: broken at blanks, between
// Chinese characters (written without blanks) and after a path's separators, never inside a
// word; its own line ends stay. (wxStaticText::Wrap breaks at blanks only.)
wxString wrappedToWidth(const wxWindow& control, const wxString& text, int width);

// A read-only text box that takes no keyboard focus, so that no caret blinks in a text
// nobody can edit; the mouse still scrolls it.
void withoutCaret(wxTextCtrl& text);

// The step list labels every step dialog shows, and their translated texts; a local update's
// list names what it does instead of the check and the download.
void labelStepList(wxWindow& dialog, bool localUpdate);

// The about box over parent, shown modally.
void showAboutBox(wxWindow& parent);

}  // namespace vortel::gui
