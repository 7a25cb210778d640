// The job protocol of the step dialogs: one worker thread per job, reporting to the worker's
// Progress, which the dialog's timer reads and whose status texts are queued to the GUI thread,
// and a completion handled on the GUI thread once the worker has finished with everything it was
// given.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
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
    // The job's waits for the next try of a failed request: shown (true when one begins, false
    // when it is over) on the GUI thread. Any time, from the GUI thread.
    using NextTry = std::function<void(bool waiting)>;
    void showNextTryWith(NextTry nextTry) { progress_.showNextTryWith(std::move(nextTry)); }
    // The jobs' Progress: written by the worker, read by the GUI thread (the dialog's timer).
    Progress& progress() { return progress_; }
    const Progress& progress() const { return progress_; }

private:
    // Queues each status text to the GUI thread, where the job's Status callback shows it.
    class QueuedProgress : public Progress {
    public:
        explicit QueuedProgress(wxEvtHandler& owner) : owner_(owner) {}
        void showStatusWith(Status status) { status_ = std::move(status); }
        void showNextTryWith(NextTry nextTry);

    protected:
        void statusChanged(const std::string& text) override;
        void nextTryChanged(bool waiting) override;

    private:
        wxEvtHandler& owner_;
        Status status_;  // set before each job's thread starts
        std::mutex nextTryMutex_;  // a step may offer "Try now" while its job runs
        NextTry nextTry_;
    };

    wxEvtHandler& owner_;
    QueuedProgress progress_;
    std::thread thread_;
};

}  // namespace vortel::gui
