// A Progress that keeps every status text a job gives it, safe to read while the job's thread
// still writes.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "fileengine/progress.h"

namespace vortel::test {

class StatusRecorder : public Progress {
  public:
    std::vector<std::string> statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    // The latest text; empty before the first.
    std::string last() const {
        std::lock_guard lock(mutex_);
        return statuses_.empty() ? std::string() : statuses_.back();
    }

  protected:
    void statusChanged(const std::string& text) override {
        std::lock_guard lock(mutex_);
        statuses_.push_back(text);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> statuses_;
};

}  // namespace vortel::test
