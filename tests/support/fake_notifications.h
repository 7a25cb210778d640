// A desktop notification service (fake_notifications.py) on the session bus that
// DBUS_SESSION_BUS_ADDRESS names: it keeps every notice, logs each call, and lets a test press
// a notice's action button as the user would.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace vortel::test {

class FakeNotifications {
public:
    FakeNotifications();
    FakeNotifications(const FakeNotifications&) = delete;
    FakeNotifications& operator=(const FakeNotifications&) = delete;
    // Stopped by its pid.
    ~FakeNotifications();
    bool ok() const { return ready_; }
    // The calls so far, one line each: "Notify 1 timeout=0 actions=update:Update now ...".
    std::vector<std::string> calls() const;
    // Presses the action key of notice id; false when that notice is not shown.
    bool invokeAction(unsigned id, const std::string& key) const;

private:
    TempDir work_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace vortel::test
