// How the step dialogs look: the gradient behind them, the step list with its ticks, the
// pictures from the resource archive and the one running animation. GUI thread only.
#pragma once

#include <wx/animate.h>
#include <wx/dialog.h>

#include <string>

namespace vortel::gui {

class StepPainter {
  public:
    StepPainter() = default;
    StepPainter(const StepPainter&) = delete;
    StepPainter& operator=(const StepPainter&) = delete;
    ~StepPainter() { removeAnimation(); }

    void paintBackground(wxWindow& window);
    void showStepList(wxDialog& dialog, int stepIndex);
    void setPicture(wxDialog& dialog, const char* controlName, const std::string& resource);
    // The animation takes the place of the named control in the dialog's layout, so that the
    // texts below it move down instead of being covered, whatever the size, language or DPI.
    void showAnimation(wxDialog& dialog, const char* controlName, const std::string& resource);
    void removeAnimation();
    // The dialog is being destroyed: an animation inside it goes with it.
    void forgetAnimationIn(const wxDialog& dialog);

  private:
    wxAnimationCtrl* animation_ = nullptr;
};

}  // namespace vortel::gui
