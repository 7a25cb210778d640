// Ctrl+C during a download: instead of killing the program halfway through a file, SIGINT is
// held back while an object of this kind lives and read as a stop request, so that the
// transfer ends cleanly (its partial file kept for the next run) and the command exits 130.
#pragma once

#include "platform/descriptor.h"

namespace vortel::cli {

// The shell's exit code for a program ended by SIGINT.
inline constexpr int kExitInterrupted = 130;

class InterruptSignal {
  public:
    // Blocks SIGINT for this thread and the threads it starts from now on.
    InterruptSignal();
    InterruptSignal(const InterruptSignal&) = delete;
    InterruptSignal& operator=(const InterruptSignal&) = delete;
    // Restores the signal mask; an interrupt not yet read is then delivered as usual.
    ~InterruptSignal();

    // True once SIGINT has arrived (latched). Never blocks.
    bool received();

  private:
    platform::Descriptor fd_;
    bool received_ = false;
    bool wasBlocked_ = false;
};

}  // namespace vortel::cli
