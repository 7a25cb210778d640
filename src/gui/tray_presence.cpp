#include "gui/tray_presence.h"

#include <system_error>

namespace vortel::gui {

TrayPresence::TrayPresence(TrayHost& host, session::UpdateNoticeListener& listener, session::AutoCheckQuery query)
    : icon_(new gui::TaskBarIcon(host), &TrayPresence::destroyIcon) {
    icon_->refresh();
    try {
        autoCheck_ = std::make_unique<session::AutoCheckThread>(listener, std::move(query));
    } catch (const std::system_error&) {
        // No room for another thread: the program goes on without automatic checks.
    }
}

// The checker is stopped here, before member destruction takes the icon away.
TrayPresence::~TrayPresence() { stopChecking(); }

void TrayPresence::destroyIcon(gui::TaskBarIcon* icon) {
    if (icon == nullptr) return;
    // Destroy() may delete the object later, so the icon is taken off the tray first.
    icon->RemoveIcon();
    icon->Destroy();
}

void TrayPresence::refreshIcon(const std::string& work) { icon_->refresh(work); }

void TrayPresence::setAutoCheckEnabled(bool enabled) {
    if (!autoCheck_) return;
    if (enabled) {
        autoCheck_->resume();
    } else {
        autoCheck_->suspend();
    }
}

void TrayPresence::startBackgroundCheck() {
    if (autoCheck_) autoCheck_->resumeAndCheckNow();
}

// Final: the pointer stays null, so later enable or start calls do nothing.
void TrayPresence::stopChecking() { autoCheck_.reset(); }

}  // namespace vortel::gui
