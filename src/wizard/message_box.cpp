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

}  // namespace vortel::wizard
