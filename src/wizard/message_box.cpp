/*
 * Shows the wizard's message boxes, or lets a running automation answer them. Both functions ask
 * the controller for its automation first, and open a window only when there is no controller, no
 * automation, or one that does not answer message boxes. The window takes its texts as UTF-8.
 */
#include "wizard/message_box.h"

#include <wx/msgdlg.h>

#include "wizard/automation.h"
#include "wizard/ui_manager.h"

namespace vortel::wizard {

int showMessageBox(UIManager* controller, const std::string& text, const std::string& caption, long style,
                   wxWindow* parent) {
    Automation* automation = controller != nullptr ? controller->automation() : nullptr;
    if (automation != nullptr && automation->answersMessageBoxes()) {
        return automation->answerMessageBox(caption, text, style);
    }
    return wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), style, parent);
}

int showQuestionBox(UIManager* controller, const std::string& text, const std::string& caption,
                    const ThreeAnswers& answers, wxWindow* parent) {
    const long style = wxYES_NO | wxCANCEL | wxICON_WARNING | wxCENTRE;
    Automation* automation = controller != nullptr ? controller->automation() : nullptr;
    if (automation != nullptr && automation->answersMessageBoxes()) {
        return automation->answerMessageBox(caption, text, style);
    }
    wxMessageDialog question(parent, wxString::FromUTF8(text), wxString::FromUTF8(caption), style);
    question.SetYesNoCancelLabels(wxString::FromUTF8(answers.first), wxString::FromUTF8(answers.second),
                                  wxString::FromUTF8(answers.third));
    // ShowModal() gives wxID_ codes, turned here into the wxYES, wxNO and wxCANCEL that
    // wxMessageBox returns, so callers compare one set of values. Leaving without choosing a
    // button counts as a cancel.
    switch (question.ShowModal()) {
        case wxID_YES: return wxYES;
        case wxID_NO: return wxNO;
        default: return wxCANCEL;
    }
}

}  // namespace vortel::wizard
