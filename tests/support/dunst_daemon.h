// The real notification daemon, dunst, on the X display and session bus a test names: every
// notice it shows is written to a log (summary and body), and a test can count the shown ones
// and press the newest one's first action as the user would.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace vortel::test {

class DunstDaemon {
public:
    // display: the X display's variables, "DISPLAY=:99 XAUTHORITY=/tmp/auth" (as the program's
    // automation log gives them); the session bus is DBUS_SESSION_BUS_ADDRESS's.
    explicit DunstDaemon(const std::string& display);
    DunstDaemon(const DunstDaemon&) = delete;
    DunstDaemon& operator=(const DunstDaemon&) = delete;
    // Stopped by its pid.
    ~DunstDaemon();
    // Whether it took the notification service's name on the bus.
    bool ok() const { return ready_; }
    // Each notice shown so far, "summary|body" (the body's line ends kept).
    std::string shown() const;
    // How many notices are on the screen now; -1 when dunst does not answer.
    int displayed() const;
    // Invokes the first action of the newest notice shown.
    bool pressFirstAction() const;

private:
    bool dunstctl(const std::string& arguments, std::string* output = nullptr) const;

    TempDir work_;
    std::string display_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace vortel::test
