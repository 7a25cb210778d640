// Where the step dialogs stand: each step's dialog opens with the size and place the last one
// had, and no smaller than the settings page found its contents need. GUI thread only.
#pragma once

#include <wx/gdicmn.h>
#include <wx/toplevel.h>

namespace vortel::gui {

class WindowGeometry {
  public:
    // A minimised dialog's size and place say nothing about the next one: they are not kept.
    void remember(const wxTopLevelWindow& dialog) {
        if (dialog.IsIconized()) return;
        size_ = dialog.GetSize();
        position_ = dialog.GetPosition();
    }
    void rememberMinSize(const wxSize& size) { minSize_ = size; }
    void applyTo(wxWindow& dialog) const {
        dialog.SetSize(size_);
        dialog.SetPosition(position_);
        dialog.SetMinSize(minSize_);
    }

  private:
    wxSize size_{0, 0};
    wxSize minSize_{0, 0};
    wxPoint position_{0, 0};
};

}  // namespace vortel::gui
