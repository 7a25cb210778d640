// The automatic update check: a worker that wakes every hour and, when a check is due and the
// server offers a newer map or program than the last install recorded, asks the controller to
// show the update notice. A notice nobody acted on comes again at the next due check: the check
// stays due until an install records a new time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "gui/wizard_host.h"
#include "discovery/server_settings.h"

namespace vortel::gui {

// What the worker asks with: the control file name is fixed; the indices are the controller's
// and may change between checks.
struct AutoCheckQuery {
    std::string controlFile;
    const std::atomic<std::int32_t>* programIndex = nullptr;
    const std::atomic<std::int32_t>* mapIndex = nullptr;
    discovery::ServerSettings servers;
};

class ThreadAutoCheck {
public:
    // The worker starts suspended; wakeInterval is an hour except in tests.
    ThreadAutoCheck(WizardHost& host, AutoCheckQuery query,
                    std::chrono::milliseconds wakeInterval = std::chrono::hours(1));
    ThreadAutoCheck(const ThreadAutoCheck&) = delete;
    ThreadAutoCheck& operator=(const ThreadAutoCheck&) = delete;
    // Stops the worker and waits for it; a query in flight ends within its time-outs.
    ~ThreadAutoCheck();

    void resume();
    void suspend();
    // Resumes and checks at once instead of at the next hourly wake-up: a start in the
    // background (at log-on) looks for a newer version straight away.
    void resumeAndCheckNow();
    bool isSuspended() const { return suspended_; }

private:
    void run();
    bool sleepUnlessStopped(std::chrono::milliseconds duration);

    WizardHost& host_;
    AutoCheckQuery query_;
    std::chrono::milliseconds wakeInterval_;
    std::atomic<bool> suspended_{true};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool checkNow_ = false;
    std::thread thread_;
};

}  // namespace vortel::gui
