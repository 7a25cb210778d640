#include "gui/dialog_summary.h"

#include <fmt/printf.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include "gui/step_host.h"
#include "install/update_plan.h"
#include "platform/translate.h"

namespace vortel::gui {

DialogUpdateSummary::DialogUpdateSummary(StepHost& controller)
    : DialogCommon(controller, Step::summary),
      state_(controller.state()),
      workFolder_(controller.workFolder()),
      worker_(*this) {
    hideGauge();
    addSummaryText();
    disableNext();
    setMessage(translate("Working out what the update will take..."));
    offerCancel(worker_);
    CallAfter([this] { startPlanning(); });
}

// The summary runs to a dozen lines and more: it goes where the picture was, in a text that
// scrolls when the window, the language or the font makes it longer than the room there.
void DialogUpdateSummary::addSummaryText() {
    if (wxWindow* picture = FindWindow(XRCID("ID_BITMAP"))) picture->Hide();
    wxWindow* label = FindWindow(XRCID("ID_LABEL"));
    wxSizer* sizer = label != nullptr ? label->GetContainingSizer() : nullptr;
    if (sizer == nullptr) return;
    summaryText_ = new wxTextCtrl(label->GetParent(), XRCID("ID_SUMMARY"), wxEmptyString, wxDefaultPosition,
                                  wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
    summaryText_->Hide();
    for (std::size_t i = 0; i < sizer->GetItemCount(); ++i) {
        if (sizer->GetItem(i)->GetWindow() == label) {
            // The message keeps room for the lines it wraps to in any language; the text the rest.
            sizer->Insert(i + 1, summaryText_, 3, wxALL | wxEXPAND, 6);
            break;
        }
    }
    Layout();
}

// Walking a full device takes a while: it runs on the worker, and Cancel stays live meanwhile.
void DialogUpdateSummary::startPlanning() {
    worker_.start(
        "threadUpdateSummary",
        [this](Progress&) {
            summary_ = install::describePlan(install::planUpdate(state_, workFolder_));
            return 0;
        },
        [this](const std::string& text) { setMessage(text); }, [this](int) { onPlanned(); });
}

void DialogUpdateSummary::onPlanned() {
    if (cancelled()) {
        endCancelled();
        return;
    }
    if (summaryText_ != nullptr) {
        summaryText_->ChangeValue(wxString::FromUTF8(summary_));
        summaryText_->Show();
    }
    setMessage(fmt::sprintf(translate("Press \"%s\" to start the download, or \"%s\" to end here with nothing "
                                      "changed."),
                            translate("Next"), translate("Cancel")));
    ready_ = true;
    enableNext();
}

void DialogUpdateSummary::onNext() {
    if (ready_) endStep(kEndGoOn);
}

}  // namespace vortel::gui
