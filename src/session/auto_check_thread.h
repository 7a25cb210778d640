// The automatic update check: a worker that wakes every hour, at this installation's own moment
// in the hour (check_slot.h), and, when a check is due and the
// server offers a newer map or program than the last install recorded (or the trusted list has
// been expired for a week), hands the notice to its listener (the wizard shows it). A notice nobody acted on comes again at the next due
// check: the check stays due until an install records a new time. No wx: the worker is core.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "discovery/server_settings.h"

namespace vortel::session {

// Who is told of a newer version. Called on the worker's thread: an implementation hands the
// text over to its own thread.
class UpdateNoticeListener {
public:
    virtual ~UpdateNoticeListener() = default;
    // The translated notice text; a new notice takes the place of one still shown.
    virtual void queueNotification(const std::string& text) = 0;
};

// What the worker asks with: the control file name is fixed; the indices are the wizard's and
// may change between checks.
struct AutoCheckQuery {
    std::string controlFile;
    const std::atomic<std::int32_t>* programIndex = nullptr;
    const std::atomic<std::int32_t>* mapIndex = nullptr;
    discovery::ServerSettings servers;
};

class AutoCheckThread {
public:
    // The worker starts suspended; wakeInterval is an hour except in tests. It wakes slot past
    // each whole interval; without one, at the installation's kept moment (checkSlot).
    AutoCheckThread(UpdateNoticeListener& listener, AutoCheckQuery query,
                    std::chrono::milliseconds wakeInterval = std::chrono::hours(1),
                    std::optional<std::chrono::seconds> slot = std::nullopt);
    AutoCheckThread(const AutoCheckThread&) = delete;
    AutoCheckThread& operator=(const AutoCheckThread&) = delete;
    // Stops the worker and waits for it; a query in flight ends within its time-outs.
    ~AutoCheckThread();

    void resume();
    void suspend();
    // Resumes and checks at once instead of at the next hourly wake-up: a start in the
    // background (at log-on) looks for a newer version straight away.
    void resumeAndCheckNow();
    bool isSuspended() const { return suspended_; }

private:
    void run();
    bool sleepUnlessStopped(std::chrono::milliseconds duration);

    UpdateNoticeListener& listener_;
    AutoCheckQuery query_;
    std::chrono::milliseconds wakeInterval_;
    std::chrono::seconds slot_;
    std::atomic<bool> suspended_{true};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool checkNow_ = false;
    std::thread thread_;
};

}  // namespace vortel::session
