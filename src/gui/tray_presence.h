// The program's presence between runs: the tray icon and the automatic check that looks for a
// newer version in the background (its notice goes to the listener). Made only outside
// local-update mode. GUI thread only; the check's own worker is AutoCheckThread's.
#pragma once

#include <memory>

#include "gui/task_bar_icon.h"
#include "gui/tray_host.h"
#include "session/auto_check_thread.h"

namespace vortel::gui {

class TrayPresence {
  public:
    // The icon shows at once; the check starts suspended. When the system refuses the check's
    // thread the icon stays without automatic checks (isChecking() false).
    TrayPresence(TrayHost& host, session::UpdateNoticeListener& listener, session::AutoCheckQuery query);
    TrayPresence(const TrayPresence&) = delete;
    TrayPresence& operator=(const TrayPresence&) = delete;
    // The check's worker is stopped before the icon goes.
    ~TrayPresence();

    // The icon's picture and tooltip again, after a language change or with the work that goes
    // on while the window is minimised (empty: none).
    void refreshIcon(const std::string& work = {});
    void setAutoCheckEnabled(bool enabled);
    bool isChecking() const { return autoCheck_ != nullptr; }
    // A start in the background: the check runs at once and then hourly.
    void startBackgroundCheck();
    // Stops the check's worker and waits for it; nothing is checked afterwards.
    void stopChecking();

  private:
    static void destroyIcon(gui::TaskBarIcon* icon);

    std::unique_ptr<gui::TaskBarIcon, void (*)(gui::TaskBarIcon*)> icon_;
    std::unique_ptr<session::AutoCheckThread> autoCheck_;
};

}  // namespace vortel::gui
