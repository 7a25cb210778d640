#include "gui/job_worker.h"

#include <wx/event.h>
#include <wx/msgdlg.h>

#include <system_error>

namespace vortel::gui {

class JobWorker::Reporter : public JobReporter {
public:
    Reporter(wxEvtHandler& owner, Status status, const std::atomic<bool>& stop)
        : owner_(owner), status_(std::move(status)), stop_(stop) {}
    void setStatus(const std::string& text) override {
        if (status_) owner_.CallAfter([status = status_, text] { status(text); });
    }
    bool stopRequested() override { return stop_; }

private:
    wxEvtHandler& owner_;
    Status status_;
    const std::atomic<bool>& stop_;
};

JobWorker::JobWorker(wxEvtHandler& owner) : owner_(owner) {}

JobWorker::~JobWorker() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

bool JobWorker::start(const char* threadName, Work work, Status status, Done done) {
    if (thread_.joinable()) thread_.join();  // the previous job has already reported its end
    stop_ = false;
    try {
        thread_ = std::thread([this, work = std::move(work), status = std::move(status), done = std::move(done)] {
            Reporter reporter(owner_, status, stop_);
            const int result = work(reporter);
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
