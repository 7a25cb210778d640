#include "gui/task_bar_icon.h"

#include <wx/menu.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include "gui/resource_archive.h"
#include "platform/debug_output.h"
#include "platform/translate.h"

namespace vortel::gui {

// Returns an empty icon when the picture is missing or cannot be decoded.
wxIcon programIcon() {
    wxIcon icon;
    if (std::unique_ptr<wxMemoryInputStream> stream = openResource("image/vortel.png")) {
        wxImage image(*stream, wxBITMAP_TYPE_PNG);
        if (image.IsOk()) icon.CopyFromBitmap(wxBitmap(image));
    }
    return icon;
}

TaskBarIcon::TaskBarIcon(TrayHost& host) : host_(host) {
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { host_.restoreWizard(); }, kMenuOpen);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { host_.closeProgram(); }, kMenuClose);
    Bind(wxEVT_TASKBAR_LEFT_DCLICK, [this](wxTaskBarIconEvent&) { host_.restoreWizard(); });
    Bind(wxEVT_TASKBAR_LEFT_UP, [this](wxTaskBarIconEvent&) { host_.restoreMinimisedStep(); });
    if (!wxTaskBarIcon::IsAvailable()) platform::debugPrintf("no notification area here: the tray icon is not shown\n");
}

void TaskBarIcon::refresh(const std::string& work) {
    const std::string tooltip = work.empty() ? host_.titleText() : host_.titleText() + "\n" + work;
    SetIcon(programIcon(), wxString::FromUTF8(tooltip));
}

wxMenu* TaskBarIcon::CreatePopupMenu() {
    auto* menu = new wxMenu;
    // The mnemonics work while the menu is open: O opens, Q quits.
    menu->Append(kMenuOpen, wxString::FromUTF8(translate("&Open VORTEL")));
    menu->Append(kMenuClose, wxString::FromUTF8(translate("&Quit VORTEL")));
    return menu;
}

}  // namespace vortel::gui
