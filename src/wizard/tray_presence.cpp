/*
 * Holds the tray icon and the background update check together. Once stopChecking() has dropped
 * the checker, switching it on or off or asking for a check does nothing, while the icon can still
 * be refreshed.
 */
#include "wizard/tray_presence.h"

namespace vortel::wizard {

TrayPresence::TrayPresence(app::WizardHost& host, app::AutoCheckQuery query)
    : icon_(new app::TaskBarIcon(host), &TrayPresence::destroyIcon),
      autoCheck_(std::make_unique<app::ThreadAutoCheck>(host, std::move(query))) {
    icon_->refresh();
}

TrayPresence::~TrayPresence() { stopChecking(); }

// Used as the smart pointer's deleter: wxWidgets deletes the object itself after Destroy(), so
// this takes the place of delete.
void TrayPresence::destroyIcon(app::TaskBarIcon* icon) {
    if (icon == nullptr) return;
    icon->RemoveIcon();
    icon->Destroy();
}

void TrayPresence::refreshIcon() { icon_->refresh(); }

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

void TrayPresence::stopChecking() { autoCheck_.reset(); }

}  // namespace vortel::wizard
