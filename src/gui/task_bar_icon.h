// The program's icon in the notification area: a menu to open the wizard or quit, a
// double-click that opens it, and a click that brings back a minimised step.
#pragma once

#include <wx/icon.h>
#include <wx/taskbar.h>

#include <string>

#include "gui/tray_host.h"

namespace vortel::gui {

inline constexpr int kMenuOpen = 5000;
inline constexpr int kMenuClose = 5001;

class TaskBarIcon : public wxTaskBarIcon {
public:
    explicit TaskBarIcon(TrayHost& host);

    // Sets the icon and the tooltip: the translated title, and below it the work that goes on
    // while the window is minimised (empty: none). Again after a language change.
    void refresh(const std::string& work = {});

protected:
    wxMenu* CreatePopupMenu() override;

private:
    TrayHost& host_;
};

// The program's icon picture from the resource archive.
wxIcon programIcon();

}  // namespace vortel::gui
