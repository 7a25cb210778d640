// The job protocol of the step dialogs: one worker thread per job, progress in a Progress
// that the dialog's timer reads, status texts queued to the GUI thread, and a completion
// handled on the GUI thread once the worker has finished with everything it was given.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "fileengine/job_reporter.h"
#include "fileengine/progress.h"

class wxEvtHandler;

namespace vortel::gui {

class JobWorker {
public:
    // Work runs on the worker thread: it gets the reporter for status texts and returns the
    // job's result code.
    using Work = std::function<int(JobReporter& reporter)>;
    // Runs on the GUI thread with the result once the worker has ended.
    using Done = std::function<void(int result)>;
    // Runs on the GUI thread with each status text.
    using Status = std::function<void(const std::string& text)>;

    // owner receives the queued calls; it must outlive the worker (its dialog owns the worker).
    explicit JobWorker(wxEvtHandler& owner);
    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;
    // Asks a waiting job to give up and waits for it: a job is never cut off while it writes.
    ~JobWorker();

    // Starts the job. On failure shows "Cannot create <threadName>" (caption "Message") and
    // returns false; nothing runs then.
    bool start(const char* threadName, Work work, Status status, Done done);
    bool isRunning() const { return thread_.joinable(); }
    // Asks the running job to give up where it waits (detection, retries).
    void requestStop() { stop_ = true; }

private:
    class Reporter;

    wxEvtHandler& owner_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

}  // namespace vortel::gui
