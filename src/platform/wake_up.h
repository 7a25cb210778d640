// The wake-up of a running instance: the first instance of a user listens on a local socket
// named after its instance name; a second start sends it one message and waits for the answer.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/descriptor.h"

namespace vortel::platform {

// $XDG_RUNTIME_DIR (else the temp folder) / the instance name made safe for a file name.
std::string wakeUpSocketPath(const std::string& instanceName);

enum class WakeUpStart {
    listening,
    noSocket,  // the socket could not be made: no wake-ups, nothing to tell the user
    noThread,  // the system refused the listener's thread
};

class WakeUpListener {
public:
    WakeUpListener() = default;
    WakeUpListener(const WakeUpListener&) = delete;
    WakeUpListener& operator=(const WakeUpListener&) = delete;
    ~WakeUpListener();

    // Listens for wake-ups; onWakeUp runs on the listener's own thread, once per message from
    // a process of the same user (others are refused).
    WakeUpStart start(const std::string& instanceName, std::function<void()> onWakeUp);
    void stop();

private:
    void serve();

    std::string path_;
    std::function<void()> onWakeUp_;
    Descriptor socket_;
    Descriptor stopReadEnd_;  // a byte written to the other end ends serve()
    Descriptor stopWriteEnd_;
    std::thread thread_;
};

// Wakes the instance listening under that name; true once it has answered.
bool sendWakeUp(const std::string& instanceName,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace vortel::platform
