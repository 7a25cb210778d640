/*
 * Turns SIGINT into a flag that can be polled: the constructor blocks the signal and opens a
 * signalfd for it, and received() drains that descriptor without waiting.
 */
#include "cli/interrupt_signal.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace vortel::cli {
namespace {

sigset_t interruptOnly() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

InterruptSignal::InterruptSignal() {
    const sigset_t set = interruptOnly();
    sigset_t previous;
    if (pthread_sigmask(SIG_BLOCK, &set, &previous) != 0) return;
    wasBlocked_ = sigismember(&previous, SIGINT) == 1;
    fd_.reset(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
}

InterruptSignal::~InterruptSignal() {
    fd_.reset();
    // SIGINT was already blocked when this object was made, so it stays blocked; unblocking it
    // would change a mask the caller had set.
    if (wasBlocked_) return;
    const sigset_t set = interruptOnly();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool InterruptSignal::received() {
    if (received_ || !fd_.valid()) return received_;
    signalfd_siginfo info;
    while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) received_ = true;
    return received_;
}

}  // namespace vortel::cli
