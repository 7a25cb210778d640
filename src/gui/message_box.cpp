/*
 * Shows modal boxes with translated or caller-given button labels, or lets the automation answer
 * in their place. Both functions first ask the host for its automation, and open a native dialog
 * only when there is none or it does not answer boxes. The id a native dialog ends with is turned
 * into the wxYES family of values before it is returned.
 */
#include "gui/message_box.h"

#include <wx/msgdlg.h>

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

}  // namespace

int showMessageBox(StepHost* host, const std::string& text, const std::string& caption, long style,
                   wxWindow* parent) {
    Automation* automation = host != nullptr ? host->automation() : nullptr;
    if (automation != nullptr && automation->answersMessageBoxes()) {
        return automation->answerMessageBox(caption, text, style);
    }
    wxMessageDialog box(parent, wxString::FromUTF8(text), wxString::FromUTF8(caption), style);
    // The toolkit's own labels would stay English: the program carries its own catalogs.
    box.SetYesNoCancelLabels(tr("Yes"), tr("No"), tr("Cancel"));
    box.SetOKCancelLabels(tr("OK"), tr("Cancel"));
    return answerOf(box.ShowModal());
}

int showQuestionBox(StepHost* host, const std::string& text, const std::string& caption,
                    const ThreeAnswers& answers, wxWindow* parent) {
    // The automation gets the style too: without a scripted answer its wxYES_NO bit decides for
    // wxYES, the first of the three.
    const long style = wxYES_NO | wxCANCEL | wxICON_WARNING | wxCENTRE;
    Automation* automation = host != nullptr ? host->automation() : nullptr;
    if (automation != nullptr && automation->answersMessageBoxes()) {
        return automation->answerMessageBox(caption, text, style);
    }
    wxMessageDialog question(parent, wxString::FromUTF8(text), wxString::FromUTF8(caption), style);
    question.SetYesNoCancelLabels(wxString::FromUTF8(answers.first), wxString::FromUTF8(answers.second),
                                  wxString::FromUTF8(answers.third));
    return answerOf(question.ShowModal());
}

}  // namespace vortel::gui
