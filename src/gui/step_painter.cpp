/*
 * Draws the gradient, step list, pictures and animation into dialogs that others own. Pictures
 * come from the resource archive and are matched to controls by XRC name; a missing picture or
 * control is skipped rather than reported. The only state kept is a plain pointer to the running
 * animation, whose window belongs to its parent, so that pointer must be cleared before the parent
 * dialog goes.
 */
#include "gui/step_painter.h"

#include <fmt/format.h>
#include <wx/dcclient.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <memory>

#include "gui/background.h"
#include "gui/resource_archive.h"

namespace vortel::gui {
namespace {

// A missing resource gives an invalid image, so callers test IsOk() before making a bitmap of it.
wxImage imageFromResource(const std::string& resource, wxBitmapType type) {
    std::unique_ptr<wxMemoryInputStream> stream = gui::openResource(resource);
    if (!stream) return wxImage();
    return wxImage(*stream, type);
}

}  // namespace

// Call this only from a paint event handler, as wxPaintDC requires.
void StepPainter::paintBackground(wxWindow& window) {
    wxPaintDC dc(&window);
    const wxSize client = window.GetClientSize();
    const std::vector<Rgb>& rows = gradientRows();
    const std::size_t visible = visibleGradientRows(client.y);
    for (std::size_t row = 0; row < visible; ++row) {
        const Rgb& c = rows[row];
        dc.SetPen(wxPen(wxColour(c.red, c.green, c.blue), 1, wxPENSTYLE_SOLID));
        // Gradient row 0 is the bottom line: with a client height of 300, row 0 is drawn at y 299
        // and row 1 at 298.
        const int y = client.y - 1 - static_cast<int>(row);
        dc.DrawLine(0, y, client.x, y);  // the end point is left out, so the line ends at w-1
    }
}

void StepPainter::showStepList(wxDialog& dialog, int stepIndex) {
    setPicture(dialog, "ID_ICON", "image/g.jpg");
    const wxImage done = imageFromResource("image/c1.jpg", wxBITMAP_TYPE_JPEG);
    // A step not yet done carries no mark at all: a grey tick read as done.
    wxImage toDo(done.IsOk() ? done.GetWidth() : 16, done.IsOk() ? done.GetHeight() : 16);
    // Alpha 0 throughout makes the blank fully transparent, while its size matches the tick's so
    // that both kinds of row take the same space.
    toDo.InitAlpha();
    std::fill_n(toDo.GetAlpha(), toDo.GetWidth() * toDo.GetHeight(), 0);
    for (int row = 0; row <= 4; ++row) {
        auto* item = dynamic_cast<wxStaticBitmap*>(
            dialog.FindWindow(XRCID(fmt::format("ID_ITEM{}", row).c_str())));
        // With stepIndex 2, rows 0 and 1 get the tick and rows 2 to 4 the blank.
        const wxImage& picture = row < stepIndex ? done : toDo;
        if (item != nullptr && picture.IsOk()) item->SetBitmap(wxBitmap(picture));
    }
    static const char* const kLabels[] = {
        "ID_LABEL_SETTINGS", "ID_LABEL_CHECK_FOR_UPDATES", "ID_LABEL_DETECT_DEVICE_MODAL",
        "ID_LABEL_DOWNLOAD_LATEST_VERSION", "ID_LABEL_INSTALL_DEVICE"};
    // Checked only after the ticks are set: index 5, the finished install, ticks all five rows but
    // has no label to highlight.
    if (stepIndex < 0 || stepIndex > 4) return;
    if (wxWindow* label = dialog.FindWindow(XRCID(kLabels[stepIndex]))) {
        label->SetFont(label->GetFont().Bold());
        label->SetForegroundColour(wxColour(57, 117, 189));
    }
}

void StepPainter::setPicture(wxDialog& dialog, const char* controlName,
                             const std::string& resource) {
    const wxImage picture = imageFromResource(resource, wxBITMAP_TYPE_ANY);
    auto* control = dynamic_cast<wxStaticBitmap*>(dialog.FindWindow(XRCID(controlName)));
    if (control == nullptr || !picture.IsOk()) return;
    control->SetBitmap(wxBitmap(picture));
    // The new bitmap may differ in size from the old one, so the sizers run again.
    dialog.Layout();
}

void StepPainter::showAnimation(wxDialog& dialog, const char* controlName,
                                const std::string& resource) {
    // The old animation goes first, so if the new one fails to load the dialog is left with none.
    removeAnimation();
    std::unique_ptr<wxMemoryInputStream> stream = gui::openResource(resource);
    if (!stream) return;
    wxAnimation gif;
    if (!gif.Load(*stream, wxANIMATION_TYPE_GIF)) return;
    wxWindow* place = dialog.FindWindow(XRCID(controlName));
    wxSizer* sizer = place != nullptr ? place->GetContainingSizer() : nullptr;
    animation_ =
        new wxAnimationCtrl(place != nullptr ? place->GetParent() : &dialog, XRCID(controlName),
                            gif, wxDefaultPosition, wxDefaultSize, wxNO_BORDER, "animationctrl");
    // After the swap the placeholder is out of the sizer but still a child of its parent, so it
    // must be hidden or it would stay visible at its old position.
    if (sizer != nullptr && sizer->Replace(place, animation_, true)) {
        place->Hide();
        wxSizerItem* item = sizer->GetItem(animation_);
        // SetFlag replaces the whole flag set, so an expand flag on the placeholder's item does
        // not carry over.
        item->SetFlag(wxALIGN_CENTER_HORIZONTAL | wxALL);
        item->SetProportion(0);
    }
    dialog.Layout();
    animation_->Play();
}

void StepPainter::removeAnimation() {
    if (animation_ == nullptr) return;
    animation_->Destroy();
    // Cleared so that a second call, or the destructor, does not touch the destroyed window.
    animation_ = nullptr;
}

// Only forgets the pointer, since the dialog deletes its children itself. Call it while the
// dialog's windows still exist, because the test walks up from the animation to its top-level
// parent.
void StepPainter::forgetAnimationIn(const wxDialog& dialog) {
    if (animation_ != nullptr && wxGetTopLevelParent(animation_) == &dialog) animation_ = nullptr;
}

}  // namespace vortel::gui
