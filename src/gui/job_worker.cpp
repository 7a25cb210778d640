#include "gui/job_worker.h"

#include <wx/event.h>
#include <wx/msgdlg.h>

#include <system_error>

namespace vortel::gui {

void JobWorker::QueuedProgress::statusChanged(const std::string& text) {
    if (status_) owner_.CallAfter([status = status_, text] { status(text); });
}

void JobWorker::QueuedProgress::showNextTryWith(NextTry nextTry) {
    std::lock_guard lock(nextTryMutex_);
    nextTry_ = std::move(nextTry);
}

void JobWorker::QueuedProgress::nextTryChanged(bool waiting) {
    std::lock_guard lock(nextTryMutex_);
    if (nextTry_) owner_.CallAfter([nextTry = nextTry_, waiting] { nextTry(waiting); });
}

JobWorker::JobWorker(wxEvtHandler& owner) : owner_(owner), progress_(owner) {}

JobWorker::~JobWorker() {
    progress_.requestStop();
    if (thread_.joinable()) thread_.join();
}

bool JobWorker::start(const char* threadName, Work work, Status status, Done done) {
    if (thread_.joinable()) thread_.join();  // the previous job has already reported its end
    progress_.withdrawStop();
    progress_.showStatusWith(std::move(status));
    try {
        thread_ = std::thread([this, work = std::move(work), done = std::move(done)] {
            const int result = work(progress_);
            // The completion runs on the GUI thread after this thread is joined, so the dialog
            // never acts on a result while the worker still holds anything of it.
            owner_.CallAfter([this, done, result] {
                if (thread_.joinable()) thread_.join();
                if (done) done(result);
            });
        });
    } catch (const std::system_error&) {
        wxMessageBox(wxString("Cannot create ") + threadName, "Message", wxOK | wxCENTRE);
        return false;
    }
    return true;
}

}  // namespace vortel::gui
