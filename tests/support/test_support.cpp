/*
 * Gives tests their surroundings: scratch folders, mounted file systems, drive settings, captured
 * debug lines, files with known content and a shell runner. Most types set something up in the
 * constructor and undo it in the destructor, so a test's scope decides how long it lasts. A mount
 * that cannot be had does not throw: the object records that it is not mounted, and the loop
 * mounts also keep the reason. The environment and the captured lines are shared by the whole
 * process, so objects that change them should be nested, not overlapped.
 */
#include "test_support.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace vortel::test {
namespace {

// An unset and an empty TMPDIR both mean /tmp. The path is copied into a buffer because mkdtemp
// replaces the X letters in place and needs writable, zero-terminated text. Without a folder the
// test program aborts.
std::string makeTempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vortel-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) std::abort();
    return buffer.data();
}

// Waits for point to appear in the mount table, or to vanish from it when mounted is false: 100
// looks 50 ms apart, about five seconds, then false.
bool waitForMount(const std::string& point, bool mounted) {
    for (int i = 0; i < 100; ++i) {
        std::ifstream mounts("/proc/self/mounts");
        std::string line;
        bool found = false;
        while (std::getline(mounts, line)) {
            // The spaces on both sides make it match a whole field, so "/tmp/a/mnt" is not found
            // in "/tmp/a/mnt2". The table writes a space within a path as an escape, so point must
            // hold none.
            if (line.find(" " + point + " ") != std::string::npos) found = true;
        }
        if (found == mounted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A loop device of its own for image, which stays while the file system is unmounted and made
// anew; empty (and problem says why) when none could be had. Two tests that ask at once may be
// offered the same free loop device; the loser asks again.
std::string attachLoopDevice(const std::string& image, const std::string& options, std::string& problem) {
    std::string device;
    for (int attempt = 0; attempt < 5 && device.empty(); ++attempt) {
        // The output is the device name on success and the error text on failure. Clearing device
        // after a failure is what keeps the loop going. The options text must end in a space when
        // it is not empty.
        if (runCommand("losetup " + options + "--find --show '" + image + "' 2>&1", &device) != 0) {
            problem = device.empty() ? "losetup found no free loop device" : device;
            device.clear();
        }
    }
    // Drops the line break that losetup prints after the name; an empty device stays empty.
    return device.substr(0, device.find('\n'));
}

struct CaptureState {
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Built on first use and kept until the program ends, so the sink, which captures nothing, can
// reach it at any time. All captures share this one list.
CaptureState& captureState() {
    static CaptureState state;
    return state;
}

}  // namespace

TempDir::TempDir() : path_(makeTempFolder()) {}

// The error code form does not throw on a failed removal, which in a destructor would end the
// program.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

TmpfsMount::TmpfsMount(std::uint64_t sizeBytes, std::uint64_t inodes) {
    std::string options = "size=" + std::to_string(sizeBytes);
    // With 0 inodes the option is left out and the kernel picks its own limit.
    if (inodes != 0) options += ",nr_inodes=" + std::to_string(inodes);
    mounted_ = ::mount("tmpfs", point_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
    // Detaching works even while a file in the mount is still open. This body runs before point_
    // is destroyed, so the mount is gone from the folder by then.
    if (mounted_) ::umount2(point_.path().c_str(), MNT_DETACH);
}

FatImage::FatImage(std::uint64_t sizeBytes, const std::string& label) {
    image_ = work_ / "fat.img";
    mountPoint_ = work_ / "mnt";
    fs::create_directories(mountPoint_);
    // The image is made sparse: truncate sets its length without writing the data. The label goes
    // between single quotes and must hold none.
    std::string make = "truncate -s " + std::to_string(sizeBytes) + " '" + image_ + "' && mkfs.vfat -F 32 -n '" +
                       label + "' '" + image_ + "' >/dev/null 2>&1";
    if (runCommand(make) != 0) return;
    if (runCommand("fusefat -o rw+ '" + image_ + "' '" + mountPoint_ + "' >/dev/null 2>&1") != 0) return;
    // The command's success alone is not taken as proof; the mount has to show up in the mount
    // table.
    mounted_ = waitForMount(mountPoint_, true);
}

FatImage::~FatImage() {
    if (mounted_) {
        runCommand("fusermount -u '" + mountPoint_ + "' >/dev/null 2>&1 || umount -l '" + mountPoint_ +
                   "' >/dev/null 2>&1");
        // Waits for the mount to go before work_ is destroyed, so that a removal of the folder
        // does not reach into the mounted image.
        waitForMount(mountPoint_, false);
    }
}

// Each stage needs the one before: root, a formatted image, a loop device, the mount. The first
// that fails ends the constructor and leaves its reason in problem_. A device already attached is
// still released by the destructor when the mount fails.
LoopExt4Mount::LoopExt4Mount(std::uint64_t sizeBytes, const std::string& label) {
    image_ = work_ / "ext4.img";
    mountPoint_ = work_ / "mnt";
    fs::create_directories(mountPoint_);
    if (!isRoot()) {
        problem_ = "not root";
        return;
    }
    if (runCommand("truncate -s " + std::to_string(sizeBytes) + " '" + image_ + "' && mkfs.ext4 -q -F -L '" + label +
                   "' '" + image_ + "' 2>&1", &problem_) != 0) {
        return;
    }
    device_ = attachLoopDevice(image_, "--direct-io=on ", problem_);
    if (device_.empty()) return;
    mounted_ = runCommand("mount '" + device_ + "' '" + mountPoint_ + "' 2>&1", &problem_) == 0;
    // A card shows no such folder; trees compared in tests would.
    std::error_code ec;
    if (mounted_) fs::remove(mountPoint_ + "/lost+found", ec);
}

LoopExt4Mount::~LoopExt4Mount() {
    if (mounted_) runCommand("umount -l '" + mountPoint_ + "' >/dev/null 2>&1");
    // Comes after the unmount, because a mounted file system keeps its loop device in use.
    if (!device_.empty()) runCommand("losetup -d '" + device_ + "' >/dev/null 2>&1");
}

// The same stages as LoopExt4Mount, with a FAT32 image and without direct I/O on the loop device.
LoopFatMount::LoopFatMount(std::uint64_t sizeBytes, const std::string& label) {
    image_ = work_ / "fat.img";
    mountPoint_ = work_ / "mnt";
    fs::create_directories(mountPoint_);
    if (!isRoot()) {
        problem_ = "not root";
        return;
    }
    if (runCommand("truncate -s " + std::to_string(sizeBytes) + " '" + image_ + "' && mkfs.vfat -F 32 -n '" + label +
                   "' '" + image_ + "' 2>&1", &problem_) != 0) {
        return;
    }
    device_ = attachLoopDevice(image_, "", problem_);
    if (device_.empty()) return;
    // utf8: names outside ASCII come through as Windows writes them; shortname=mixed keeps the
    // letter case a name was given.
    mounted_ = runCommand("mount -t vfat -o utf8,shortname=mixed '" + device_ + "' '" + mountPoint_ + "' 2>&1",
                          &problem_) == 0;
    // The mount command may print a warning and still succeed; problem_ is to hold text only for a
    // failure.
    if (mounted_) problem_.clear();
}

LoopFatMount::~LoopFatMount() {
    if (mounted_) runCommand("umount -l '" + mountPoint_ + "' >/dev/null 2>&1");
    if (!device_.empty()) runCommand("losetup -d '" + device_ + "' >/dev/null 2>&1");
}

// Changes bytes of a file behind the mounted file system's back, by finding where they lie in the
// image and writing there. The range must lie within one extent, or nothing is written. Pages of
// the file already cached through the mount are not refreshed here.
bool LoopExt4Mount::changeInImage(const std::string& file, std::uint64_t offset, const std::string& bytes) {
    // The file's blocks get their place on the medium when it is written back.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The struct ends in an open array, so the buffer adds room for one extent. Zeroing it also
    // clears the reserved fields.
    alignas(struct fiemap) char buffer[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
    auto* map = reinterpret_cast<struct fiemap*>(buffer);
    map->fm_start = offset;
    map->fm_length = bytes.size();
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    // With room for one extent the count is 1 or 0, and 0 means that the range has no blocks, as
    // in a hole.
    const bool mapped = ::fsync(fd) == 0 && ::ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1;
    ::close(fd);
    if (!mapped) return false;
    const struct fiemap_extent& extent = map->fm_extents[0];
    if (offset < extent.fe_logical || offset + bytes.size() > extent.fe_logical + extent.fe_length) return false;
    // The whole image is attached as the device, so a device offset is also an image offset. For
    // offset 5000 in an extent with logical start 4096 and physical start 8,392,704, the bytes lie
    // at 8,392,704 + 904 = 8,393,608.
    const std::uint64_t physical = extent.fe_physical + (offset - extent.fe_logical);
    int image = ::open(image_.c_str(), O_WRONLY | O_CLOEXEC);
    if (image < 0) return false;
    const bool written = ::pwrite(image, bytes.data(), bytes.size(), static_cast<off_t>(physical)) ==
                             static_cast<ssize_t>(bytes.size()) &&
                         ::fsync(image) == 0;
    ::close(image);
    return written;
}

// Builds a list such as "E=/tmp/a;F=/tmp/b" and puts it in the environment of the whole process.
// The old value is copied first, since setenv may invalidate the pointer from getenv.
DriveMapping::DriveMapping(std::initializer_list<std::pair<char, std::string>> drives) {
    if (const char* old = std::getenv("VORTEL_DRIVES")) {
        hadOld_ = true;
        old_ = old;
    }
    std::string spec;
    for (const auto& [letter, mount] : drives) {
        if (!spec.empty()) spec += ';';
        spec += letter;
        spec += '=';
        spec += mount;
    }
    ::setenv("VORTEL_DRIVES", spec.c_str(), 1);
}

DriveMapping::~DriveMapping() {
    // A variable that was set but empty is not the same as one that was unset; hadOld_ keeps them
    // apart.
    if (hadOld_) {
        ::setenv("VORTEL_DRIVES", old_.c_str(), 1);
    } else {
        ::unsetenv("VORTEL_DRIVES");
    }
}

NoDriveMapping::NoDriveMapping() {
    if (const char* old = std::getenv("VORTEL_DRIVES")) {
        hadOld_ = true;
        old_ = old;
    }
    ::unsetenv("VORTEL_DRIVES");
}

// Nothing to do when the variable was unset before, as the constructor left it that way.
NoDriveMapping::~NoDriveMapping() {
    if (hadOld_) ::setenv("VORTEL_DRIVES", old_.c_str(), 1);
}

// Clears the shared list before the new sink goes in, so its first lines are not lost. A second
// capture made inside this one clears the lines of the first.
DebugCapture::DebugCapture() {
    {
        std::lock_guard lock(captureState().mutex);
        captureState().lines.clear();
    }
    previous_ = platform::setDebugSink([](std::string_view line) {
        std::lock_guard lock(captureState().mutex);
        captureState().lines.emplace_back(line);
    });
}

DebugCapture::~DebugCapture() { platform::setDebugSink(previous_); }

// Returns a copy made under the lock, so the caller can walk it while other threads still log.
std::vector<std::string> DebugCapture::lines() const {
    std::lock_guard lock(captureState().mutex);
    return captureState().lines;
}

// Joins the lines with nothing between them, so contains can also match a fragment that runs
// across two lines.
std::string DebugCapture::text() const {
    std::string all;
    for (const std::string& line : lines()) all += line;
    return all;
}

bool DebugCapture::contains(const std::string& fragment) const {
    return text().find(fragment) != std::string::npos;
}

void writeFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The same size and seed give the same bytes, and a longer result starts with the shorter one.
// Seed 0 starts from state 1; the first step gives 1,015,568,748, whose top byte is 60.
std::string noiseBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after short cycles.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The standard fixes the sequence of mt19937, so a seed stands for the same bytes everywhere. The
// file is written in chunks: 70,000 bytes are one of 65,536 and one of 4,464.
void writeBytes(const std::string& path, std::uint64_t size, std::uint32_t seed) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937 random(seed);
    std::vector<char> chunk(1 << 16);
    while (size > 0) {
        for (char& c : chunk) c = static_cast<char>(random());
        std::uint64_t n = std::min<std::uint64_t>(size, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        size -= n;
    }
}

// Makes a pipe that a test expects nobody to open. A reader would block in open(), so after
// patienceSeconds the watchdog lets it go and sets released_. When the pipe cannot be made there
// is no thread, and the destructor leaves the path alone.
Fifo::Fifo(std::string path, int patienceSeconds) : path_(std::move(path)) {
    made_ = ::mkfifo(path_.c_str(), 0644) == 0;
    if (!made_) return;
    watchdog_ = std::thread([this, patienceSeconds] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(patienceSeconds);
        // Sleeps in short steps so that the destructor need not wait out the full patience.
        while (!done_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // From now on any reader stuck in open() is let go; without a reader the open fails.
        while (!done_) {
            // A non-blocking open for writing succeeds only while a reader is there, even one
            // still waiting in its own open(). Closing at once then gives that reader an end of
            // file.
            int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                released_ = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

Fifo::~Fifo() {
    // The flag must be set before the join, or the watchdog would never end; the path is removed
    // once the thread no longer uses it.
    done_ = true;
    if (watchdog_.joinable()) watchdog_.join();
    if (made_) ::unlink(path_.c_str());
}

bool isRoot() { return ::geteuid() == 0; }

// Returns the exit status, or -1 when the shell could not be started or was ended by a signal.
// Only standard output is collected, so callers add 2>&1 to get error text. Reading lasts until
// every holder of the pipe has closed it, including processes left in the background.
int runCommand(const std::string& command, std::string* output) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) text.append(buffer, n);
    // Taken out of the smart pointer so that the pipe is closed once and its status can be read.
    int status = ::pclose(pipe.release());
    if (output != nullptr) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string fixturesDir() {
    if (const char* dir = std::getenv("VORTEL_FIXTURES"); dir != nullptr && *dir != '\0') return dir;
    return VORTEL_FIXTURES_DEFAULT;
}

std::string cliPath() {
    if (const char* cli = std::getenv("VORTEL_CLI"); cli != nullptr && *cli != '\0') return cli;
    return VORTEL_CLI_DEFAULT;
}

// Order matters: look() reads the files and so moves their access times, which is why the old
// times are set after it. The records then get the same old times directly, without another look.
Canary::Canary() : mount_(1 << 20) {
    if (!mount_.ok()) return;
    writeFile(path() + "/secret.txt", "the computer's own");
    writeFile(path() + "/keep/inner.txt", "inner");
    writeFile(path() + "/keep/deep/x.bin", std::string(3000, 'x'));
    laid_ = look();
    // Times two days back: a read or a listing then moves the access time even under relatime.
    const auto old = static_cast<std::time_t>(std::time(nullptr) - 2 * 24 * 3600);
    const struct timespec times[2] = {{old, 0}, {old, 0}};
    for (const auto& [relative, e] : laid_) ::utimensat(AT_FDCWD, (path() + relative).c_str(), times, AT_SYMLINK_NOFOLLOW);
    for (auto& [relative, e] : laid_) e.accessed = e.modified = old;
}

std::map<std::string, Canary::Entry> Canary::look() const {
    std::map<std::string, Entry> entries;
    // Each entry's times are taken as the walk meets it, before the walk lists it.
    auto note = [&](const std::string& p) {
        // Zeroed first, so an entry that vanishes before lstat is recorded with mode 0 and zero
        // times.
        struct stat st {};
        ::lstat(p.c_str(), &st);
        Entry& e = entries[p.substr(path().size())];
        e.mode = st.st_mode;
        e.accessed = st.st_atim.tv_sec;
        e.modified = st.st_mtim.tv_sec;
    };
    note(path());
    for (const auto& entry : fs::recursive_directory_iterator(path())) note(entry.path().string());
    // Contents are read only after all times are noted, so this reading does not show up in the
    // result.
    for (auto& [relative, e] : entries) e.content = S_ISDIR(e.mode) ? "<dir>" : readFile(path() + relative);
    return entries;
}

// An empty result means undisturbed. Needs a mounted canary, as at("") throws on an empty record.
// Its own look moves access times, so a second call can report the reading done by the first.
std::string Canary::disturbed() const {
    std::string found;
    const std::map<std::string, Entry> now = look();
    if (now.at("").accessed != laid_.at("").accessed) found += "the folder was listed; ";
    for (const auto& [relative, e] : laid_) {
        auto it = now.find(relative);
        if (it == now.end()) {
            found += relative + " removed; ";
        } else if (relative.empty()) {
            // The root's listing is reported above, and entries added to it or removed from it are
            // reported by name.
            continue;
        } else if (it->second.content != e.content || it->second.mode != e.mode || it->second.modified != e.modified) {
            found += relative + " changed; ";
        } else if (it->second.accessed != e.accessed) {
            found += relative + " read; ";
        }
    }
    for (const auto& [relative, e] : now) {
        if (laid_.count(relative) == 0) found += relative + " added; ";
    }
    return found;
}

}  // namespace vortel::test
