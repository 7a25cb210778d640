// The job protocol of the step dialogs: one worker thread per job, reporting to the worker's
// Progress, which the dialog's timer reads and whose status texts are queued to the GUI thread,
// and a completion handled on the GUI thread once the worker has finished with everything it was
// given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "fileengine/progress.h"

class wxEvtHandler;

namespace vortel::gui {

class JobWorker {
public:
    // Work runs on the worker thread: it reports to progress and returns the job's result code.
    using Work = std::function<int(Progress& progress)>;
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
    void requestStop() { progress_.requestStop(); }
    // The jobs' Progress: written by the worker, read by the GUI thread (the dialog's timer).
    Progress& progress() { return progress_; }
    const Progress& progress() const { return progress_; }

private:
    // Queues each status text to the GUI thread, where the job's Status callback shows it.
    class QueuedProgress : public Progress {
    public:
        explicit QueuedProgress(wxEvtHandler& owner) : owner_(owner) {}
        void showStatusWith(Status status) { status_ = std::move(status); }

    protected:
        void statusChanged(const std::string& text) override;

    private:
        wxEvtHandler& owner_;
        Status status_;  // set before each job's thread starts
    };

    wxEvtHandler& owner_;
    QueuedProgress progress_;
    std::thread thread_;
};

}  // namespace vortel::gui
