/*
 * Starts a Python notification service as a child process and holds the constructor until it has
 * printed its first line. The child writes to a log in the temporary folder that calls() reads
 * back, while invokeAction() reaches it over the session bus. The child gets the environment as it
 * is at construction, so the bus address must be set before then.
 */
#include "fake_notifications.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

extern char** environ;

namespace vortel::test {

FakeNotifications::FakeNotifications() {
    writeFile(work_ / "calls.log", "");
    const char* override = std::getenv("VORTEL_FAKE_NOTIFICATIONS");
    const std::string script = override != nullptr ? override : VORTEL_FAKE_NOTIFICATIONS_DEFAULT;
    const std::string log = work_ / "calls.log";
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With the child's copy of the read end and the parent's copy of the write end closed, a
    // script that dies early gives end of file instead of a read that blocks forever.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(log.c_str()), nullptr};
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string line;
    char c = 0;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(fds[0]);
    // Any other first line, or none, leaves ready_ false; the destructor still stops a child that
    // did start.
    ready_ = line == "ready";
}

FakeNotifications::~FakeNotifications() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

std::vector<std::string> FakeNotifications::calls() const {
    std::vector<std::string> lines;
    std::ifstream log(work_ / "calls.log");
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

bool FakeNotifications::invokeAction(unsigned id, const std::string& key) const {
    std::string out;
    // Error text is merged into out, so both a zero exit status and a "true" in the reply are
    // required.
    return runCommand("gdbus call --session --dest org.freedesktop.Notifications --object-path "
                      "/org/freedesktop/Notifications --method org.vortel.test.Notifications.InvokeAction " +
                          std::to_string(id) + " '" + key + "' 2>&1",
                      &out) == 0 &&
           out.find("true") != std::string::npos;
}

}  // namespace vortel::test
