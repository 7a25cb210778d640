// Where the step dialogs stand and how large they are: one place and one size for all of the
// wizard's steps, so that its buttons stay where they are from one step to the next. Each step's
// dialog opens where the last one was, with its inside as large as the last one's; the height is
// never less than the tallest page of an ordinary run needs (setLeastHeight), and a page whose
// contents need more grows the window for the steps after it too. The first dialog of all
// is centred on the screen. GUI thread only.
#pragma once

#include <wx/gdicmn.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <optional>

namespace vortel::gui {

class WindowGeometry {
  public:
    // A minimised dialog's size and place say nothing about the next one: they are not kept.
    // A size the person gave the window by hand is kept as it is.
    void remember(const wxTopLevelWindow& dialog) {
        if (dialog.IsIconized()) return;
        clientSize_ = dialog.GetClientSize();
        position_ = dialog.GetPosition();
    }
    // The smallest inside the settings page found its contents need; no step is smaller.
    void rememberMinSize(const wxSize& clientSize) { minClientSize_ = clientSize; }
    // The later steps are as wide inside as this.
    void takeWidth(int clientWidth) { clientSize_.x = clientWidth; }
    // The height inside the tallest page of an ordinary run needs, in the language of the
    // moment; no step is less tall.
    void setLeastHeight(int clientHeight) { leastHeight_ = clientHeight; }
    // The steps' one height: the last step's, or more where the tallest page needs more.
    int height() const { return std::max(clientSize_.y, leastHeight_); }
    bool sized() const { return height() > 0; }

    // The dialog as large as the steps before it (its own contents decide the width of the
    // first), where they were or, for the first, in the middle of the screen.
    void applyTo(wxTopLevelWindow& dialog) const {
        const wxSize contents = dialog.GetSizer() != nullptr ? dialog.GetSizer()->GetMinSize() : dialog.GetClientSize();
        const int width = clientSize_.x > 0 ? clientSize_.x : contents.x;
        if (minClientSize_.x > 0) dialog.SetMinClientSize(minClientSize_);
        dialog.SetClientSize(width, std::max(height(), contents.y));
        if (position_) {
            dialog.SetPosition(*position_);
        } else {
            dialog.CentreOnScreen();
        }
    }

  private:
    wxSize clientSize_{0, 0};
    wxSize minClientSize_{0, 0};
    int leastHeight_ = 0;
    std::optional<wxPoint> position_;
};

}  // namespace vortel::gui
