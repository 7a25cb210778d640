// How a core job talks to whoever runs it: status texts for the user and a stop request.
//
// The wizard's implementation queues the text to the GUI thread; vortel-cli prints it. Both
// calls come from the worker thread and must return quickly.
#pragma once

#include <string>

namespace vortel {

class JobReporter {
public:
    // A translated text for the step's message line.
    virtual void setStatus(const std::string& text) = 0;
    // True when the job should give up waiting (the command line's time-out); the wizard never
    // asks a job to stop.
    virtual bool stopRequested() { return false; }

protected:
    ~JobReporter() = default;
};

}  // namespace vortel
