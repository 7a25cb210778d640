// The program's icon in the notification area: a menu to open or close the wizard, and a
// double-click that opens it.
#pragma once

#include <wx/icon.h>
#include <wx/taskbar.h>

#include "gui/tray_host.h"

namespace vortel::gui {

inline constexpr int kMenuOpen = 5000;
inline constexpr int kMenuClose = 5001;

class TaskBarIcon : public wxTaskBarIcon {
public:
    explicit TaskBarIcon(TrayHost& host);

    // Sets the icon and the tooltip (the translated title); again after a language change.
    void refresh();

protected:
    wxMenu* CreatePopupMenu() override;

private:
    TrayHost& host_;
};

// The program's icon picture from the resource archive.
wxIcon programIcon();

}  // namespace vortel::gui
