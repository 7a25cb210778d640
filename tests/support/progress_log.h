// A Progress that keeps every byte and file report a job makes, in order, for tests of what a
// job reports.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "fileengine/progress.h"

namespace vortel::test {

using ProgressCall = std::pair<std::uint64_t, std::uint64_t>;

class ProgressLog : public Progress {
  public:
    std::vector<ProgressCall> calls;  // (done, total) of each byte report
    std::vector<ProgressCall> files;  // (done, total) of each file report

  protected:
    void bytesChanged(std::uint64_t done, std::uint64_t total) override { calls.emplace_back(done, total); }
    void filesChanged(std::uint64_t done, std::uint64_t total) override { files.emplace_back(done, total); }
};

// Appends each byte report to bytes and each file report to files, where given: for a fixture's
// helper that takes the list to fill.
class ProgressInto : public Progress {
  public:
    ProgressInto(std::vector<ProgressCall>* bytes, std::vector<ProgressCall>* files) : bytes_(bytes), files_(files) {}

  protected:
    void bytesChanged(std::uint64_t done, std::uint64_t total) override {
        if (bytes_ != nullptr) bytes_->emplace_back(done, total);
    }
    void filesChanged(std::uint64_t done, std::uint64_t total) override {
        if (files_ != nullptr) files_->emplace_back(done, total);
    }

  private:
    std::vector<ProgressCall>* bytes_;
    std::vector<ProgressCall>* files_;
};

}  // namespace vortel::test
