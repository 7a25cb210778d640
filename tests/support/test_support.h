// Real parts for tests: scratch folders, size-limited tmpfs drives, FAT32 images through
// fusefat or the kernel's vfat on a loop device, the drive table, and a capture of debug lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"

namespace vortel::test {

// An environment variable set (or, with no value, removed) while it lives, and put back after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ScopedEnv(const char* name, const char* value)
        : ScopedEnv(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt) {}
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// A fresh folder under the temp folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A tmpfs of an exact size mounted on a fresh folder; unmounted and removed at the end. With
// inodes, it holds at most that many files and folders, the root among them, as a card whose
// directory table is full. Needs root; ok() is false (and the test should skip) when mounting
// is not allowed.
class TmpfsMount {
public:
    explicit TmpfsMount(std::uint64_t sizeBytes, std::uint64_t inodes = 0);
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    ~TmpfsMount();
    bool ok() const { return mounted_; }
    const std::string& path() const { return point_.path(); }

private:
    TempDir point_;
    bool mounted_ = false;
};

// A FAT32 image made with mkfs.vfat and mounted through fusefat (case-insensitive names,
// real clusters and a volume label). ok() is false when the tools are missing.
class FatImage {
public:
    FatImage(std::uint64_t sizeBytes, const std::string& label);
    FatImage(const FatImage&) = delete;
    FatImage& operator=(const FatImage&) = delete;
    ~FatImage();
    bool ok() const { return mounted_; }
    const std::string& path() const { return mountPoint_; }

private:
    TempDir work_;
    std::string image_;
    std::string mountPoint_;
    bool mounted_ = false;
};

// An ext4 file system on a loop device, mounted on a fresh folder: a real block device with a
// file-system UUID and a label, and no lost+found folder. The loop device uses direct I/O, so
// the image's own page cache stays out of the way: bytes changed in the image reach a read of
// the mounted file once the file's cached pages are dropped, as on a card that garbled a write.
// ok() is false when the tools or root are missing; problem() then says what failed.
class LoopExt4Mount {
public:
    LoopExt4Mount(std::uint64_t sizeBytes, const std::string& label);
    LoopExt4Mount(const LoopExt4Mount&) = delete;
    LoopExt4Mount& operator=(const LoopExt4Mount&) = delete;
    ~LoopExt4Mount();
    bool ok() const { return mounted_; }
    const std::string& path() const { return mountPoint_; }
    const std::string& device() const { return device_; }
    const std::string& problem() const { return problem_; }
    // Flushes the mounted file and overwrites bytes at offset within it in the image itself, at
    // the file's physical place, bypassing the file system. False when that place is not known.
    bool changeInImage(const std::string& file, std::uint64_t offset, const std::string& bytes);

private:
    TempDir work_;
    std::string image_;
    std::string device_;  // the loop device
    std::string mountPoint_;
    std::string problem_;  // what the failing tool said
    bool mounted_ = false;
};

// A FAT32 file system made with mkfs.vfat on a loop device and mounted with the kernel's vfat
// driver: what a card is, with real clusters, a size that fills up, names whose letter case is
// kept but ignored when looked up, and no fusefat in between. ok() is false when the tools,
// root or a free loop device are missing; problem() then says what failed.
class LoopFatMount {
public:
    LoopFatMount(std::uint64_t sizeBytes, const std::string& label);
    LoopFatMount(const LoopFatMount&) = delete;
    LoopFatMount& operator=(const LoopFatMount&) = delete;
    ~LoopFatMount();
    bool ok() const { return mounted_; }
    const std::string& path() const { return mountPoint_; }
    const std::string& device() const { return device_; }
    const std::string& problem() const { return problem_; }

private:
    TempDir work_;
    std::string image_;
    std::string device_;  // the loop device
    std::string mountPoint_;
    std::string problem_;  // what the failing tool said
    bool mounted_ = false;
};

// A folder of the computer that a job on a device must never reach, on a tmpfs of its own: a
// few files and folders whose access times are set two days back, so that reading a file or
// listing a folder shows as well as a change. The device's links point into it.
class Canary {
public:
    Canary();
    Canary(const Canary&) = delete;
    Canary& operator=(const Canary&) = delete;
    bool ok() const { return mount_.ok(); }
    const std::string& path() const { return mount_.path(); }
    std::string operator/(const std::string& name) const { return path() + "/" + name; }
    // Empty when nothing below the folder was read, listed, changed, added or removed since it
    // was laid; otherwise what was.
    std::string disturbed() const;

private:
    struct Entry {
        std::string content;  // "<dir>" for a folder
        std::uint32_t mode = 0;
        std::int64_t accessed = 0;
        std::int64_t modified = 0;
    };
    std::map<std::string, Entry> look() const;
    TmpfsMount mount_;
    std::map<std::string, Entry> laid_;
};

// Sets VORTEL_DRIVES for the test's lifetime, e.g. DriveMapping({{'E', mount.path()}}), and lets
// plain folders stand in for devices (VORTEL_TEST_FOLDER_DRIVES=1) while it lives.
class DriveMapping {
public:
    DriveMapping(std::initializer_list<std::pair<char, std::string>> drives);
    DriveMapping(const DriveMapping&) = delete;
    DriveMapping& operator=(const DriveMapping&) = delete;
    ~DriveMapping();

private:
    ScopedEnv folderDrives_{"VORTEL_TEST_FOLDER_DRIVES", "1"};
    bool hadOld_ = false;
    std::string old_;
};

// Unsets VORTEL_DRIVES for the test's lifetime: the drive table then comes from discovery.
class NoDriveMapping {
public:
    NoDriveMapping();
    NoDriveMapping(const NoDriveMapping&) = delete;
    NoDriveMapping& operator=(const NoDriveMapping&) = delete;
    ~NoDriveMapping();

private:
    bool hadOld_ = false;
    std::string old_;
};

// Collects every debug line written while it lives.
class DebugCapture {
public:
    DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;
    ~DebugCapture();
    std::vector<std::string> lines() const;
    std::string text() const;
    bool contains(const std::string& fragment) const;

private:
    platform::DebugSink previous_;
};

// A FIFO made at path for as long as it lives. A reader that a plain open() left hanging on it
// is let go after `patience` (a writer opens and closes it, so that the read sees an empty
// file): a test of code that must never open a FIFO then fails instead of hanging the suite.
class Fifo {
public:
    explicit Fifo(std::string path, int patienceSeconds = 5);
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;
    ~Fifo();
    bool ok() const { return made_; }
    // True once a hanging reader had to be let go.
    bool releasedAReader() const { return released_; }

private:
    std::string path_;
    bool made_ = false;
    std::atomic<bool> done_{false};
    std::atomic<bool> released_{false};
    std::thread watchdog_;
};

// Small file helpers for building trees.
void writeFile(const std::string& path, const std::string& content);  // makes parent folders
std::string readFile(const std::string& path);
// Bytes that look random (they do not compress) and are the same for the same size and seed.
std::string noiseBytes(std::size_t size, unsigned seed);
void writeBytes(const std::string& path, std::uint64_t size, std::uint32_t seed);  // patterned
bool isRoot();

// Runs a shell command; returns its exit status and fills output with stdout.
int runCommand(const std::string& command, std::string* output = nullptr);

// The folder of the test data (tests/fixtures); VORTEL_FIXTURES overrides it.
std::string fixturesDir();

// The vortel-cli program under test; VORTEL_CLI overrides the one built beside the tests.
std::string cliPath();

}  // namespace vortel::test
