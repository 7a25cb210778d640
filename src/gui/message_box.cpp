#include "gui/message_box.h"

#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/generic/msgdlgg.h>
#include <wx/app.h>
#include <wx/textwrapper.h>

#include <memory>

#include "gui/automation.h"
#include "gui/step_host.h"
#include "platform/translate.h"

namespace vortel::gui {
namespace {

wxString tr(const char* text) { return wxString::FromUTF8(translate(text)); }

// ShowModal ends with window ids such as wxID_YES, which are other numbers than the flags callers
// compare with. An id not listed here becomes wxCANCEL.
int answerOf(int id) {
    switch (id) {
        case wxID_YES: return wxYES;
        case wxID_NO: return wxNO;
        case wxID_OK: return wxOK;
        default: return wxCANCEL;
    }
}

// Breaks a text at word ends into lines no wider than a given width, as GTK's own box does.
class LineBreaker : public wxTextWrapper {
public:
    wxString broken(wxWindow* window, const wxString& text, int width) {
        if (window == nullptr) return text;
        Wrap(window, text, width);
        return lines_;
    }

private:
    void OnOutputLine(const wxString& line) override { lines_ += line; }
    void OnNewLine() override { lines_ += '\n'; }
    wxString lines_;
};

// GTK's own box places itself beside its parent; one without a parent (the recovery question
// before any step, the start-up warnings) would open in the screen's corner. The toolkit's own
// box centres itself on the screen instead, as the steps are.
std::unique_ptr<wxMessageDialogBase> makeBox(wxWindow* parent, const std::string& text, const std::string& caption,
                                             long style) {
    wxString message = wxString::FromUTF8(text);
    const wxString title = wxString::FromUTF8(caption);
    if (parent != nullptr) return std::make_unique<wxMessageDialog>(parent, message, title, style);
    message = LineBreaker().broken(wxTheApp->GetTopWindow(), message, 480);
    return std::make_unique<wxGenericMessageDialog>(nullptr, message, title, style | wxCENTRE);
}

}  // namespace

int showMessageBox(StepHost* host, const std::string& text, const std::string& caption, long style,
                   wxWindow* parent) {
    Automation* automation = host != nullptr ? host->automation() : nullptr;
    if (automation != nullptr && automation->answersMessageBoxes()) {
        return automation->answerMessageBox(caption, text, style);
    }
    std::unique_ptr<wxMessageDialogBase> box = makeBox(parent, text, caption, style);
    // The toolkit's own labels would stay English: the program carries its own catalogs.
    box->SetYesNoCancelLabels(tr("Yes"), tr("No"), tr("Cancel"));
    box->SetOKCancelLabels(tr("OK"), tr("Cancel"));
    return answerOf(box->ShowModal());
}

int showQuestionBox(StepHost* host, const std::string& text, const std::string& caption,
                    const ThreeAnswers& answers, wxWindow* parent) {
    const long style = wxYES_NO | wxCANCEL | wxICON_WARNING | wxCENTRE;
    Automation* automation = host != nullptr ? host->automation() : nullptr;
    if (automation != nullptr && automation->answersMessageBoxes()) {
        return automation->answerMessageBox(caption, text, style);
    }
    std::unique_ptr<wxMessageDialogBase> question = makeBox(parent, text, caption, style);
    question->SetYesNoCancelLabels(wxString::FromUTF8(answers.first), wxString::FromUTF8(answers.second),
                                   wxString::FromUTF8(answers.third));
    return answerOf(question->ShowModal());
}

}  // namespace vortel::gui
