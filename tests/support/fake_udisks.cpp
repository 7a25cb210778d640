/*
 * Gives tests a message bus of their own and a udisks2 service to talk to, either a scripted one
 * or the real daemon. Each constructor starts its processes and waits until they answer, and each
 * destructor stops them and undoes what they left behind. The bus publishes its address through an
 * environment variable that children inherit at spawn, so it must be constructed before a service
 * and outlive it.
 */
#include "fake_udisks.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace vortel::test {
namespace {

// Starts argv with fd `pipeWrite` inherited and, when stdoutToPipe, its stdout on it; quiet
// sends its complaints (a bus daemon's about its fd limit) nowhere. The parent's copy of the
// write end is closed. -1 when it cannot be started.
pid_t spawnWithPipe(const std::vector<std::string>& args, int pipeRead, int pipeWrite, bool stdoutToPipe,
                    bool quiet = false) {
    // The pointers borrow the strings in args, which stay alive until posix_spawn has returned.
    // argv[0] is used as a path without a PATH search, so callers pass full paths.
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the read end is closed in the child. The write end stays open under its own number,
    // which the bus daemon relies on when told to print its address to that descriptor.
    posix_spawn_file_actions_addclose(&actions, pipeRead);
    if (stdoutToPipe) posix_spawn_file_actions_adddup2(&actions, pipeWrite, STDOUT_FILENO);
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeWrite);
    return pid;
}

// The first line written to fd, without its newline; empty at end of file.
std::string readLine(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

void stop(pid_t pid) {
    // The guard matters because kill() with 0 or -1 signals a whole group of processes rather than
    // one child. The waitpid below blocks until the child has exited, so later cleanup runs
    // without it.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Only quotes and backslashes are escaped, so a"b becomes "a\"b"; control characters go
        // through unchanged.
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

const char* jsonBool(bool value) { return value ? "true" : "false"; }

std::string configJson(const std::vector<FakeVolume>& volumes) {
    std::ostringstream out;
    out << "{\"volumes\": [";
    for (size_t i = 0; i < volumes.size(); ++i) {
        const FakeVolume& v = volumes[i];
        out << (i == 0 ? "" : ", ") << "{\"name\": " << jsonText(v.name) << ", \"device\": " << jsonText(v.device)
            << ", \"mount_at\": " << jsonText(v.mountAt) << ", \"removable\": " << jsonBool(v.removable)
            << ", \"hint_ignore\": " << jsonBool(v.hintIgnore)
            << ", \"fail_format\": " << jsonBool(v.failFormat) << ", \"fail_unmount\": " << jsonBool(v.failUnmount);
        // The two optional texts are left out when empty, so the script sees a missing key rather
        // than an empty path or method name.
        if (!v.mountAfterFormatAt.empty()) out << ", \"mount_after_format_at\": " << jsonText(v.mountAfterFormatAt);
        if (!v.hangOn.empty()) out << ", \"hang_on\": " << jsonText(v.hangOn);
        out << "}";
    }
    out << "]}\n";
    return out.str();
}

std::string fakeServiceScript() {
    const char* script = std::getenv("VORTEL_FAKE_UDISKS");
    return script != nullptr ? script : VORTEL_FAKE_UDISKS_DEFAULT;
}

}  // namespace

PrivateSystemBus::PrivateSystemBus(std::string variable) : variable_(std::move(variable)) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = spawnWithPipe({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                          "--print-address=" + std::to_string(fds[1])},
                         fds[0], fds[1], false, true);
    // Blocks until the daemon prints its address or exits. An empty address makes the constructor
    // return with the environment untouched.
    if (pid_ > 0) address_ = readLine(fds[0]);
    ::close(fds[0]);
    if (address_.empty()) return;
    // The old value is copied before setenv, which may invalidate the pointer getenv gave. hadOld_
    // keeps a variable that was unset apart from one that was set but empty.
    if (const char* old = std::getenv(variable_.c_str())) {
        hadOld_ = true;
        old_ = old;
    }
    ::setenv(variable_.c_str(), address_.c_str(), 1);
}

PrivateSystemBus::~PrivateSystemBus() {
    if (!address_.empty()) {
        if (hadOld_) {
            ::setenv(variable_.c_str(), old_.c_str(), 1);
        } else {
            ::unsetenv(variable_.c_str());
        }
    }
    stop(pid_);
}

FakeUdisks::FakeUdisks(std::vector<FakeVolume> volumes) : volumes_(std::move(volumes)) {
    // The config and the empty log are written before the script starts, since it is handed both
    // paths on its command line.
    writeFile(work_ / "config.json", configJson(volumes_));
    writeFile(work_ / "calls.log", "");
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = spawnWithPipe({"/usr/bin/python3", fakeServiceScript(), work_ / "config.json", work_ / "calls.log"}, fds[0],
                         fds[1], true);
    if (pid_ > 0) ready_ = readLine(fds[0]) == "ready";
    ::close(fds[0]);
}

FakeUdisks::~FakeUdisks() {
    stop(pid_);
    for (const FakeVolume& v : volumes_) {
        // The result is ignored, as nothing may be mounted there when no format took place.
        if (!v.mountAfterFormatAt.empty()) runCommand("umount '" + v.mountAfterFormatAt + "' >/dev/null 2>&1");
    }
}

std::vector<std::string> FakeUdisks::calls() const {
    std::vector<std::string> lines;
    std::ifstream log(work_ / "calls.log");
    std::string line;
    while (std::getline(log, line)) lines.push_back(line);
    return lines;
}

namespace {

constexpr const char* kUdevd = "/lib/systemd/systemd-udevd";
constexpr const char* kUdisksd = "/usr/libexec/udisks2/udisksd";

// A program started with its output sent nowhere; -1 when it cannot be started.
pid_t spawnQuiet(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    // Nothing is read from this pipe; it is there because spawnWithPipe expects both ends.
    pid_t pid = spawnWithPipe(args, fds[0], fds[1], false, true);
    ::close(fds[0]);
    return pid;
}

bool udisksdServes(const std::string& device) {
    std::string out;
    // "/dev/loop7" gives "loop7", the last element of the object path. Without a slash, rfind
    // returns npos, npos + 1 wraps to 0 and the whole text is kept.
    const std::string name = device.substr(device.rfind('/') + 1);
    return runCommand("gdbus call --system --dest org.freedesktop.UDisks2 --object-path "
                      "/org/freedesktop/UDisks2/block_devices/" + name +
                          " --method org.freedesktop.DBus.Properties.GetAll org.freedesktop.UDisks2.Filesystem "
                          "2>/dev/null",
                      &out) == 0 &&
           out.find("MountPoints") != std::string::npos;
}

}  // namespace

bool RealUdisks::installed() { return ::access(kUdevd, X_OK) == 0 && ::access(kUdisksd, X_OK) == 0; }

RealUdisks::RealUdisks(std::vector<std::string> devices) : devices_(std::move(devices)) {
    if (!installed()) return;
    // O_CLOEXEC keeps the daemons started below from inheriting the descriptor, which would hold
    // the lock for as long as they run. flock then waits until any other holder lets go.
    lock_ = ::open("/tmp/vortel-real-udisks.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) return;
    // udev is the machine's: one that runs already is used, never stopped.
    if (runCommand("udevadm control --ping >/dev/null 2>&1") != 0) {
        std::error_code ec;
        // Noted before udevd starts, because it creates these folders itself. The members default
        // to true, so a constructor that returns early makes the destructor remove nothing.
        hadDevDisk_ = std::filesystem::exists("/dev/disk", ec);
        hadRunUdev_ = std::filesystem::exists("/run/udev", ec);
        udevd_ = spawnQuiet({kUdevd});
        // Pings up to 50 times, 0.1 s apart, so about 5 s plus the time the pings take.
        for (int i = 0; i < 50 && runCommand("udevadm control --ping >/dev/null 2>&1") != 0; ++i) ::usleep(100000);
    }
    // Only these devices are announced, so udev leaves the rest of the machine alone.
    for (const std::string& device : devices_) {
        runCommand("udevadm trigger --action=add --sysname-match='" + device.substr(device.rfind('/') + 1) +
                   "' >/dev/null 2>&1");
    }
    // Waits for the queued events to be handled, so that udev knows the devices before udisksd
    // starts.
    runCommand("udevadm settle -t 10 >/dev/null 2>&1");
    std::error_code ec;
    hadMediaFolder_ = std::filesystem::exists("/media/root", ec);
    udisksd_ = spawnQuiet({kUdisksd});
    if (udisksd_ <= 0) return;
    // Each round starts from true and stops querying at the first device not yet served. With 100
    // rounds 0.1 s apart, the wait is about 10 s plus the queries; an empty device list is ready
    // in the first round.
    for (int i = 0; i < 100 && !ready_; ++i) {
        ready_ = true;
        for (const std::string& device : devices_) ready_ = ready_ && udisksdServes(device);
        if (!ready_) ::usleep(100000);
    }
}

RealUdisks::~RealUdisks() {
    stop(udisksd_);
    if (udevd_ > 0) {
        // The remove events need a running udevd, so they are sent and settled before it is
        // stopped. The folders go last, when nothing can write to them any more.
        for (const std::string& device : devices_) {
            runCommand("udevadm trigger --action=remove --sysname-match='" + device.substr(device.rfind('/') + 1) +
                       "' >/dev/null 2>&1");
        }
        runCommand("udevadm settle -t 10 >/dev/null 2>&1");
        stop(udevd_);
        std::error_code ec;
        if (!hadDevDisk_) std::filesystem::remove_all("/dev/disk", ec);
        if (!hadRunUdev_) std::filesystem::remove_all("/run/udev", ec);
    }
    for (const std::string& device : devices_) {
        std::string mounts;
        runCommand("findmnt -rn -o TARGET -S '" + device + "'", &mounts);
        std::istringstream lines(mounts);
        for (std::string point; std::getline(lines, point);) {
            // Mounts outside /media/ are left to whoever made them. The folder is removed only if
            // umount succeeded.
            if (point.rfind("/media/", 0) == 0) runCommand("umount '" + point + "' && rmdir '" + point + "'");
        }
    }
    std::error_code ec;
    if (!hadMediaFolder_) std::filesystem::remove("/media/root", ec);  // only when empty
    // Released after all other cleanup, so the next process waiting for the lock does not meet
    // folders or mounts that are still being removed.
    if (lock_ >= 0) ::close(lock_);
}

}  // namespace vortel::test
