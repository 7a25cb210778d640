/*
 * Runs the automatic check on a thread of its own that lives as long as the object. Each round of
 * run checks if it is not suspended and a check is due, passes a notice to the listener, then
 * sleeps until the next slot. mutex_ guards stop_ and checkNow_, the two reasons to end a sleep
 * early; suspended_ is atomic and is also read without the lock.
 */
#include "session/auto_check_thread.h"

#include "session/auto_check.h"
#include "session/check_slot.h"
#include "trust/document_trust.h"

namespace vortel::session {

AutoCheckThread::AutoCheckThread(UpdateNoticeListener& listener, AutoCheckQuery query,
                                 std::chrono::milliseconds wakeInterval, std::optional<std::chrono::seconds> slot)
    : listener_(listener), query_(std::move(query)), wakeInterval_(wakeInterval),
      slot_(slot ? *slot : checkSlot()) {
    // Started in the body, when the other members are initialised, because run uses them at once.
    thread_ = std::thread([this] { run(); });
}

AutoCheckThread::~AutoCheckThread() {
    {
        // Setting stop_ under the mutex keeps the worker from testing it, missing the notification
        // and sleeping on. The lock is released before the join, since the worker needs the mutex
        // to leave its wait.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void AutoCheckThread::resume() { suspended_ = false; }
void AutoCheckThread::suspend() { suspended_ = true; }

void AutoCheckThread::resumeAndCheckNow() {
    {
        std::lock_guard lock(mutex_);
        // Cleared before the request is raised, so the worker this wakes finds itself resumed. The
        // check still happens only if isDueNow agrees.
        suspended_ = false;
        checkNow_ = true;
    }
    wake_.notify_all();
}

// A change of the suspended flag takes effect at the next wake-up, as the hourly rhythm allows.
void AutoCheckThread::run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            checkNow_ = false;  // a request made before this check is answered by it
        }
        // A null pointer means no index is supplied and gives -1.
        const std::int32_t programIndex = query_.programIndex ? query_.programIndex->load() : -1;
        const std::int32_t mapIndex = query_.mapIndex ? query_.mapIndex->load() : -1;
        if (!suspended_ && isDueNow()) {
            const AutoCheckNotice notice =
                checkForNotice(query_.controlFile, programIndex, mapIndex, query_.servers, trust::todayUtc());
            if (notice.kind != AutoCheckNotice::Kind::nothing) listener_.queueNotification(notice.text);
        }
        if (!sleepUnlessStopped(delayUntilSlot(std::chrono::system_clock::now(), wakeInterval_, slot_))) return;
    }
}

bool AutoCheckThread::sleepUnlessStopped(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting too, so a request raised during a check starts
    // another round without sleeping.
    wake_.wait_for(lock, duration, [this] { return stop_ || checkNow_; });
    checkNow_ = false;
    return !stop_;
}

}  // namespace vortel::session
