/*
 * Lets a second start hand over to the running instance through a Unix stream socket. start()
 * binds the socket file and runs serve() on a thread; sendWakeUp(), in the other process, sends
 * one byte and waits for the answer byte, which goes out after the callback has returned. Both
 * sides build the path with wakeUpSocketPath(), so they must agree on instance name and runtime
 * folder. A pipe polled beside the socket lets stop() end the thread.
 */
#include "platform/wake_up.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/debug_output.h"
#include "platform/descriptor.h"
#include "platform/process.h"

namespace vortel::platform {
namespace {

constexpr char kWakeUpMessage = 'W';  // the first instance's "restore the wizard"
constexpr char kAnswer = 'A';

std::string runtimeFolder() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    return dir != nullptr && *dir != '\0' ? dir : tempFolder();
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: sun_path has 108 bytes on Linux, so a path of 107
    // characters passes and one of 108 is refused.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Only the user's own processes may wake the wizard.
bool isSameUser(int connection) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

bool waitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    // A hang-up also counts as ready, so callers still check that the read yields a byte.
    return ready > 0;
}

}  // namespace

std::string wakeUpSocketPath(const std::string& instanceName) {
    std::string name;
    for (char c : instanceName) {
        bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
        name += plain ? c : '_';
    }
    // The cut leaves room in sun_path: slash, 60 characters and suffix take 68 of its 107, leaving
    // 39 for the folder.
    return runtimeFolder() + "/" + name.substr(0, 60) + ".wakeup";
}

WakeUpListener::~WakeUpListener() { stop(); }

WakeUpStart WakeUpListener::start(const std::string& instanceName, std::function<void()> onWakeUp) {
    // Ends an earlier run first, since assigning to a thread that is still joinable would
    // terminate the program.
    stop();
    sockaddr_un address;
    path_ = wakeUpSocketPath(instanceName);
    if (!fillAddress(path_, address)) return WakeUpStart::noSocket;
    socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_.valid()) return WakeUpStart::noSocket;
    // The caller holds the single-instance lock, so a socket file left here is a dead one's.
    ::unlink(path_.c_str());
    int pipeEnds[2] = {-1, -1};
    const bool listening = ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::listen(socket_.get(), 4) == 0 && ::pipe2(pipeEnds, O_CLOEXEC) == 0;
    if (!listening) {
        // Logged before stop(), which clears path_ and whose system calls may change errno.
        debugPrintf("wake-up socket %s: %s\n", path_.c_str(), std::strerror(errno));
        stop();
        return WakeUpStart::noSocket;
    }
    // The pipe ends and the callback must be in place before the thread exists, because serve()
    // uses them without a lock.
    stopReadEnd_.reset(pipeEnds[0]);
    stopWriteEnd_.reset(pipeEnds[1]);
    onWakeUp_ = std::move(onWakeUp);
    try {
        thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
        stop();
        return WakeUpStart::noThread;
    }
    return WakeUpStart::listening;
}

void WakeUpListener::serve() {
    for (;;) {
        pollfd entries[2] = {{socket_.get(), POLLIN, 0}, {stopReadEnd_.get(), POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the socket, so a wake-up arriving together with the stop is dropped.
        if (entries[1].revents != 0) return;
        Descriptor connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.get() < 0 || !isSameUser(connection.get())) continue;
        char message = 0;
        // Connections are served one at a time; the time limit keeps a silent one from holding up
        // the rest and stop().
        if (!waitReadable(connection.get(), std::chrono::milliseconds(2000)) ||
            ::read(connection.get(), &message, 1) != 1 || message != kWakeUpMessage) {
            continue;
        }
        // The callback must not call stop(), which would join the very thread it runs on.
        onWakeUp_();
        [[maybe_unused]] ssize_t sent = ::send(connection.get(), &kAnswer, 1, MSG_NOSIGNAL);
    }
}

void WakeUpListener::stop() {
    if (thread_.joinable()) {
        [[maybe_unused]] ssize_t n = ::write(stopWriteEnd_.get(), "x", 1);
        // The thread must be gone before the descriptors it polls are closed.
        thread_.join();
    }
    for (Descriptor* fd : {&socket_, &stopReadEnd_, &stopWriteEnd_}) fd->reset();
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

bool sendWakeUp(const std::string& instanceName, std::chrono::milliseconds timeout) {
    sockaddr_un address;
    if (!fillAddress(wakeUpSocketPath(instanceName), address)) return false;
    Descriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connection.get() < 0 ||
        ::connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(connection.get(), &kWakeUpMessage, 1, MSG_NOSIGNAL) != 1) {
        return false;
    }
    char answer = 0;
    // A listener that refuses closes the connection unanswered; the read then returns 0 and the
    // result is false.
    return waitReadable(connection.get(), timeout) && ::read(connection.get(), &answer, 1) == 1 && answer == kAnswer;
}

}  // namespace vortel::platform
