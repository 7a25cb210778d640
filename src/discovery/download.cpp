#include "discovery/download.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "discovery/ahead_hasher.h"
#include "discovery/hash_file.h"
#include "discovery/update_query.h"
#include "discovery/url_reader.h"
#include "fileengine/util.h"
#include "platform/ascii_case.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/translate.h"
#include "platform/volume.h"

namespace vortel::discovery {
namespace {

// One timed wait that a stop request (or "Try now") ends; true when progress asked to stop
// before or meanwhile.
bool pauseUnlessStopped(std::chrono::milliseconds pause, Progress* progress) {
    if (progress == nullptr) {
        std::this_thread::sleep_for(pause);
        return false;
    }
    return progress->waitUnlessStopped(pause);
}

std::unique_ptr<char[]> allocateBuffer(std::size_t size) {
    return std::unique_ptr<char[]>(new (std::nothrow) char[size]);
}

std::string targetPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == platform::kPathSeparator || folder.back() == '\\') {
        return folder + name;
    }
    return platform::joinPath(folder, name);
}

bool isExistingFile(const std::string& path) {
    std::string native = platform::nativePath(path);
    return platform::exists(native) && !platform::isDirectory(native);
}

// Digests pieces on a thread of its own, so that the digest of one piece overlaps the receipt
// of the next. One piece at a time: feed waits until the previous piece is done, which frees
// the buffer that piece came from. Without a thread (it could not be started) pieces are
// digested at once on the caller's thread.
class DigestWorker {
  public:
    explicit DigestWorker(DigestAlgorithm algorithm) : algorithm_(algorithm) {
        try {
            thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
        } catch (const std::system_error&) {
        }
    }
    DigestWorker(const DigestWorker&) = delete;
    DigestWorker& operator=(const DigestWorker&) = delete;
    ~DigestWorker() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);  // the worker is either waiting or sees the request
            thread_.request_stop();
        }
        wake_.notify_all();
    }

    // Starts a new computation once the piece in hand is done.
    void restart() {
        drain();
        digest_.start(algorithm_);
    }

    // data must stay untouched until the next feed, drain or finish returns.
    void feed(const char* data, std::size_t size) {
        if (!thread_.joinable()) {
            digest_.feed(data, size);
            return;
        }
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return piece_ == nullptr; });
        piece_ = data;
        pieceSize_ = size;
        wake_.notify_one();
    }

    void drain() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return piece_ == nullptr; });
    }

    bool finish(PackageDigest& out) {
        drain();
        return digest_.finish(out);
    }

  private:
    void run(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return piece_ != nullptr || stop.stop_requested(); });
            if (piece_ == nullptr) return;
            const char* data = piece_;
            std::size_t size = pieceSize_;
            lock.unlock();
            digest_.feed(data, size);
            lock.lock();
            piece_ = nullptr;
            done_.notify_all();
        }
    }

    DigestAlgorithm algorithm_;
    DigestComputation digest_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const char* piece_ = nullptr;
    std::size_t pieceSize_ = 0;
    std::jthread thread_;  // last: stopped and joined before the members it uses go
};

// Two buffers of kTransferBufferSize: one fills while the other is digested.
constexpr std::size_t kTransferBlock = 2 * kTransferBufferSize;

// Gathers a body in large buffers and writes each to the target file, digesting what was
// written when a digest is wanted. The file is created on the first call that needs it, so an
// address that gives no answer leaves nothing behind. The bytes taken are reported after every
// piece, on the caller's thread.
class TargetWriter {
  public:
    // block holds kTransferBlock bytes.
    TargetWriter(char* block, std::string path) : block_(block), path_(std::move(path)) {}

    void digestWith(DigestAlgorithm algorithm) { digest_.emplace(algorithm); }
    // start deletes a file at the target before it creates its own (a read-only one included).
    void replaceExisting() { replace_ = true; }
    // Tells progress (when given) the bytes taken, written or not, of total after every piece.
    void reportTo(Progress* progress, std::uint64_t total) {
        progress_ = progress;
        total_ = total;
    }

    // Creates or truncates the target; the count and the digest start over.
    bool start() {
        if (digest_) digest_->restart();
        pending_ = 0;
        flushed_ = 0;
        failed_ = false;
        if (replace_) util::deleteFile(path_, true);
        openFailed_ = !file_.open(platform::nativePath(path_), platform::File::Mode::writeTruncate);
        return !openFailed_;
    }

    // Takes one piece of the body; false once a write came up short or the file is not open.
    bool append(const char* data, std::size_t size) {
        if (!file_.isOpen() || failed_) return false;
        while (size > 0) {
            std::size_t take = std::min(size, kTransferBufferSize - pending_);
            std::memcpy(current() + pending_, data, take);
            pending_ += take;
            data += take;
            size -= take;
            if (pending_ == kTransferBufferSize && !flush()) return false;
        }
        if (progress_ != nullptr) progress_->setBytes(taken(), total_);
        return true;
    }

    // Keeps the file as the start of the body and goes on after its end: the digest takes in
    // what it holds first. False when it cannot be read or opened for writing.
    bool resume() {
        if (digest_) digest_->restart();
        pending_ = 0;
        flushed_ = 0;
        failed_ = false;
        const std::string native = platform::nativePath(path_);
        platform::File existing;
        if (!existing.open(native, platform::File::Mode::read)) return false;
        for (;;) {
            std::int64_t n = existing.read(current(), kTransferBufferSize);
            if (n < 0) return false;
            if (n == 0) break;
            if (digest_) digest_->feed(current(), static_cast<std::size_t>(n));
            half_ ^= 1;
            flushed_ += static_cast<std::uint64_t>(n);
        }
        openFailed_ = !file_.open(native, platform::File::Mode::append);
        return !openFailed_;
    }

    // Writes what is pending and closes the file; out gets the digest of the bytes written.
    void finish(PackageDigest& out) {
        if (file_.isOpen()) flush();
        file_.close();
        if (digest_ && !digest_->finish(out)) out = PackageDigest{};
    }

    bool isOpen() const { return file_.isOpen(); }
    bool openFailed() const { return openFailed_; }
    bool writeFailed() const { return failed_; }
    // Bytes taken so far, written or pending: where a resumed body must start.
    std::uint64_t taken() const { return flushed_ + pending_; }
    std::uint64_t written() const { return flushed_; }

  private:
    char* current() { return block_ + half_ * kTransferBufferSize; }

    bool flush() {
        if (pending_ == 0) return !failed_;
        std::int64_t w = file_.write(current(), pending_);
        std::size_t done = w > 0 ? static_cast<std::size_t>(w) : 0;
        if (digest_) digest_->feed(current(), done);
        half_ ^= 1;  // the digest worker reads the other half meanwhile
        flushed_ += done;
        failed_ = done != pending_;
        pending_ = 0;
        return !failed_;
    }

    char* block_;
    std::size_t half_ = 0;
    std::string path_;
    std::size_t pending_ = 0;
    std::uint64_t flushed_ = 0;
    bool failed_ = false;
    bool openFailed_ = false;
    bool replace_ = false;
    platform::File file_;
    std::optional<DigestWorker> digest_;
    Progress* progress_ = nullptr;
    std::uint64_t total_ = 0;
};

// What ends a transfer early: the source's size (0: unknown) and the job's stop request.
struct TransferBounds {
    std::uint64_t size = 0;
    Progress* progress = nullptr;
    std::string caBundle;
    long stallSeconds = kDownloadStallLimit.count();
};

// Where a body must end: at the source's size, or, without one, before it takes the last
// kUnknownSizeReserveBytes of the work drive. 0 (no bound) when the drive cannot be asked.
std::uint64_t bodyBound(const UpdateSource& source, const std::string& folder) {
    if (source.size > 0) return source.size;
    platform::VolumeInfo volume;
    if (!platform::queryVolume(platform::nativePath(folder), volume)) return 0;
    return volume.freeBytes > kUnknownSizeReserveBytes ? volume.freeBytes - kUnknownSizeReserveBytes : 1;
}

// One request into writer. resumeFrom > 0 asks for the rest of a body that broke off; a server
// that sends the whole body instead makes the file start over. received counts this request's
// body bytes. A body that would pass bounds.size ends the request with tooLong.
FetchResult fetchInto(const std::string& address, TargetWriter& writer, std::uint64_t resumeFrom,
                      const TransferBounds& bounds, std::uint64_t& received, FetchAnswer& answer) {
    FetchOptions options;
    options.sendUserAgent = true;
    options.webOnly = true;
    options.resumeFrom = resumeFrom;
    options.caBundle = bounds.caBundle;
    options.lowSpeedSeconds = bounds.stallSeconds;
    if (bounds.progress != nullptr) {
        options.stopRequested = [progress = bounds.progress] { return progress->stopRequested(); };
    }
    bool overran = false;
    bool prepared = false;
    auto prepare = [&] {
        prepared = true;
        if (writer.isOpen() && answer.resumed) return true;
        return writer.start();
    };
    received = 0;
    FetchResult result = fetchUrl(
        address, options,
        [&](const char* data, std::size_t size) {
            if (!prepared && !prepare()) return false;
            // An endless body would fill the work drive: nothing past the size is wanted.
            if (bounds.size > 0 && size > bounds.size - std::min(bounds.size, writer.taken())) {
                overran = true;
                return false;
            }
            received += size;
            return writer.append(data, size);
        },
        &answer);
    if (overran) return FetchResult::tooLong;
    // An empty body never reaches the sink, yet the answer stands for an empty file.
    if (!prepared && (result == FetchResult::ok || result == FetchResult::broken)) prepare();
    return result;
}

// A whole transfer, after what an open writer holds already: a body that breaks off is resumed
// after a pause for as long as each try brings new bytes; the digest decides afterwards
// whether the result is any good. arrived counts the body bytes of every request; answer is
// the last request's.
FetchResult transfer(const std::string& address, TargetWriter& writer, const TransferBounds& bounds,
                     std::chrono::milliseconds pause, std::uint64_t& arrived, FetchAnswer& answer) {
    std::uint64_t received = 0;
    FetchResult result =
        fetchInto(address, writer, writer.isOpen() ? writer.taken() : 0, bounds, received, answer);
    arrived = received;
    while (result == FetchResult::broken && received > 0 && writer.isOpen() &&
           !writer.writeFailed()) {
        if (pauseUnlessStopped(pause, bounds.progress)) return FetchResult::interrupted;
        result = fetchInto(address, writer, writer.taken(), bounds, received, answer);
        arrived += received;
    }
    return result;
}

// A file shorter than its source that is not a redirection page: the start of the body, left
// by a transfer that was stopped or broke off.
bool isStartOfBody(const std::string& target, const UpdateSource& source) {
    std::uint64_t size = 0;
    std::string link;
    return source.size > 0 && util::getFileSize(target, size) == FileResult::ok && size > 0 &&
           size < source.size && !findMovedLink(target, link);
}

// In a signed list the size is part of the package's proof, as the digest is.
bool hasSignedSize(const std::string& path, const UpdateSource& source) {
    if (!source.sizeIsSigned) return true;
    std::uint64_t size = 0;
    return util::getFileSize(path, size) == FileResult::ok && size == source.size;
}

bool hasDigest(const std::string& path, const PackageDigest& expected) {
    if (!expected.hasBytes()) return false;
    PackageDigest actual;
    return hashFile(path, expected.algorithm, actual) && actual == expected;
}

// The last "/" part of an address, as a file name that stays inside its folder.
bool nameFromAddress(const std::string& address, std::string& name) {
    std::size_t slash = address.rfind('/');
    if (slash != std::string::npos) {
        name = address.substr(slash + 1);
    } else {
        if (address.find('.') == std::string::npos || address.size() > 19) return false;
        name = address;
    }
    return !name.empty() && name != "." && name != ".." && name.find('\\') == std::string::npos;
}

// True for a name that stands for one file directly in its folder: no separator of either kind,
// not "." or "..". Package files are the only files a download creates, replaces or deletes,
// and packageFileName gives every one of them such a name.
bool isPackageFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

// The package files already in the folder when downloadAll starts, hashed on a second thread
// while the first works through the list (a run after an interrupted one finds most of them).
// Each file's digest serves its first check only: after that the file may have been replaced.
class PresentPackages {
  public:
    PresentPackages(const UpdateInfos& list, const std::string& folder)
        : hasher_(collect(list, folder)) {}

    // Whether the file at target has the expected digest; nullopt when its digest is not kept
    // here, and the caller hashes it.
    std::optional<bool> hasDigest(const std::string& target, const PackageDigest& expected) {
        auto found = index_.find(target);
        if (found == index_.end()) return std::nullopt;
        const std::size_t index = found->second;
        index_.erase(found);
        if (expected.algorithm != hasher_.file(index).algorithm) return std::nullopt;
        std::optional<PackageDigest> digest = hasher_.digest(index);
        return digest && *digest == expected;
    }

  private:
    std::vector<FileToHash> collect(const UpdateInfos& list, const std::string& folder) {
        std::vector<FileToHash> files;
        for (const UpdateInfo& info : list) {
            for (std::size_t n = 1; n <= info.sources.size(); ++n) {
                const UpdateSource& source = info.sources[n - 1];
                const std::string name = packageFileName(info, source, static_cast<unsigned>(n));
                if (!isWebAddress(source.uri) || !isPackageFileName(name)) continue;
                const std::string target = targetPath(folder, name);
                if (index_.count(target) != 0 || !isExistingFile(target)) continue;
                index_.emplace(target, files.size());
                files.push_back({target, source.hash.algorithm});
            }
        }
        return files;
    }

    std::unordered_map<std::string, std::size_t> index_;
    AheadHasher hasher_;  // last: its thread starts once the rest is in place
};

PackageDownloader::PackageDownloader(DownloadSettings settings) : settings_(std::move(settings)) {}

DownloadResult PackageDownloader::downloadSource(const UpdateSource& source,
                                                 const std::string& folder, Progress* progress,
                                                 const std::string& localName) {
    DownloadResult result = fetchSource(source, folder, progress, localName, nullptr);
    if (result == DownloadResult::badAddress || result == DownloadResult::noAnswer ||
        result == DownloadResult::cannotWrite) {
        pauseUnlessStopped(settings_.pause, progress);
    }
    return result;
}

DownloadResult PackageDownloader::fetchSource(const UpdateSource& source, const std::string& folder,
                                              Progress* progress, const std::string& localName,
                                              PresentPackages* present) {
    return fetchSourceAt(source, source.uri, folder, progress, localName, present);
}

DownloadResult PackageDownloader::fetchSourceAt(const UpdateSource& source, const std::string& startAddress,
                                                const std::string& folder, Progress* progress,
                                                const std::string& localName, PresentPackages* present) {
    lastStatus_ = 0;
    lastRetryAfter_.reset();
    std::unique_ptr<char[]> buffer = allocateBuffer(kTransferBlock);
    if (!buffer) {
        platform::debugPrintf("Memory is not enough\n");
        lastFailure_ = translate("there is not enough memory");
        return DownloadResult::noMemory;
    }
    if (progress != nullptr) progress->setBytes(0, source.size);
    std::string address = startAddress;
    platform::debugPrintf("\"%s\"\n", address.c_str());
    // Packages come from the web only, and land in one file of the folder: a "file://" source's
    // local name is the answer's own text ("_backup_/Music/song.mp3"), and the stale-file check
    // below would delete what it names. Refused before anything is looked at.
    if (!isWebAddress(address) || !isPackageFileName(localName)) {
        if (isWebAddress(address)) {
            platform::debugPrintf("refused local name %s\n", localName.c_str());
        } else {
            platform::debugPrintf("Cannot create wxURL(%s)\n", address.c_str());
        }
        lastFailure_ = translate("the address cannot be used");
        return DownloadResult::badAddress;
    }
    const std::string target = targetPath(folder, localName);
    const TransferBounds bounds{bodyBound(source, folder), progress, settings_.servers.caBundle,
                                std::max<long>(1, static_cast<long>(settings_.stallLimit.count()))};
    unsigned mismatches = 0;
    int follows = 0;
    bool resumedOnce = false;
    std::vector<std::string> seen{address};  // the addresses of this try, the first included
    for (;;) {
        platform::debugPrintf("\"%s\"\n", target.c_str());
        bool resumeFile = false;
        // Checked before any request, so that a file fetched earlier needs no server at all.
        if (isExistingFile(target)) {
            std::optional<bool> known =
                present != nullptr ? present->hasDigest(target, source.hash) : std::nullopt;
            if ((known ? *known : hasDigest(target, source.hash)) && hasSignedSize(target, source)) {
                return DownloadResult::ok;
            }
            // Only the source's own address continues a body; a followed link starts anew.
            resumeFile = follows == 0 && !resumedOnce && isStartOfBody(target, source);
            if (!resumeFile) {
                FileResult removed = util::deleteFile(target, true);
                platform::debugPrintf("FileExists deleteFile(%s)=%d\n", target.c_str(),
                                      toInt(removed));
            }
        }

        // Packages come from the web only: an address from the server must not make this
        // program read a file of the computer.
        if (!isWebAddress(address)) {
            platform::debugPrintf("Cannot create wxURL(%s)\n", address.c_str());
            lastFailure_ = translate("the address cannot be used");
            return DownloadResult::badAddress;
        }
        TargetWriter writer(buffer.get(), target);
        writer.digestWith(source.hash.algorithm);
        writer.reportTo(progress, source.size);
        resumedOnce = resumedOnce || resumeFile;
        if (resumeFile && writer.resume()) {
            platform::debugPrintf("resume at %llu\n", static_cast<unsigned long long>(writer.taken()));
        }
        std::uint64_t arrived = 0;
        FetchAnswer answer;
        FetchResult fetched = transfer(address, writer, bounds, settings_.pause, arrived, answer);
        if (fetched == FetchResult::interrupted) {
            PackageDigest unused;
            writer.finish(unused);  // what arrived stays, for the next run to resume
            platform::debugPrintf("stopped at %llu\n", static_cast<unsigned long long>(writer.written()));
            return DownloadResult::stopped;
        }
        if (fetched == FetchResult::tooLong) {
            PackageDigest unused;
            writer.finish(unused);
            FileResult removed = util::deleteFile(target, true);
            platform::debugPrintf("longer than %llu bytes deleteFile(%s)=%d\n",
                                  static_cast<unsigned long long>(source.size),
                                  target.c_str(), toInt(removed));
            lastFailure_ = source.size > 0
                               ? fmt::sprintf(translate("the server sent more than the %u bytes the "
                                                        "update list gives"),
                                              source.size)
                               : translate("the update list gives no size, and the server sent "
                                           "more than the work folder's drive can spare");
            return DownloadResult::tooLong;
        }
        if (fetched == FetchResult::badAddress) {
            platform::debugPrintf("Cannot create wxURL(%s)\n", address.c_str());
            lastFailure_ = translate("the address cannot be used");
            return DownloadResult::badAddress;
        }
        // A file resumed from an earlier run stays as it is when no answer came.
        if (fetched == FetchResult::noAnswer && (!writer.isOpen() || arrived == 0)) {
            platform::debugPrintf("GetInputStream err=%u\n", 1u);
            lastFailure_ = describeFetchFailure(answer);
            lastStatus_ = answer.status;
            lastRetryAfter_ = answer.retryAfter;
            return DownloadResult::noAnswer;
        }
        if (writer.openFailed()) {
            platform::debugPrintf("cannot write\n");
            lastFailure_ = translate("the file cannot be written in the work folder");
            return DownloadResult::cannotWrite;
        }

        PackageDigest digest;
        writer.finish(digest);
        if (digest == source.hash && hasSignedSize(target, source)) return DownloadResult::ok;
        platform::debugPrintf("hash err=%u\n", ++mismatches);
        // A body that broke off says why; a whole one simply is not the package.
        lastFailure_ = answer.failure != FetchFailure::none
                           ? describeFetchFailure(answer)
                           : translate("the file does not match its digest");
        platform::debugPrintf("i=%llu\n", static_cast<unsigned long long>(writer.written()));
        // The file was not the start of this body after all (an older package): start over.
        if (resumeFile) continue;
        std::string link;
        if (follows >= kMaxLinkFollows || !findMovedLink(target, link) || !isWebAddress(link)) {
            return DownloadResult::digestMismatch;
        }
        // A link seen before in this try leads round in a circle: it can only bring the same
        // page again, a pause at a time.
        if (std::find(seen.begin(), seen.end(), link) != seen.end()) {
            platform::debugPrintf("moveto %s again\n", link.c_str());
            return DownloadResult::digestMismatch;
        }
        seen.push_back(link);
        ++follows;
        platform::debugPrintf("moveto\n%s\n", link.c_str());
        if (pauseUnlessStopped(settings_.pause, progress)) return DownloadResult::stopped;
        address = link;
    }
}

DownloadResult PackageDownloader::downloadAll(UpdateInfos& list, const std::string& folder,
                                              Progress& progress, std::int32_t programIndex,
                                              std::int32_t mapIndex) {
    total_ = 0;
    current_ = 0;
    for (const UpdateInfo& info : list) total_ += static_cast<std::uint32_t>(info.sources.size());
    if (DownloadResult hopeless = findHopelessSource(list, progress);
        hopeless != DownloadResult::ok) {
        return hopeless;
    }
    PresentPackages present(list, folder);
    if (!waitForRoom(list, folder, progress)) return DownloadResult::stopped;

    // Indices, not iterators: a refreshing re-read rewrites the records in place and may
    // append to the list.
    for (std::size_t d = 0; d < list.size(); ++d) {
        for (std::size_t n = 1; n <= list[d].sources.size(); ++n) {
            ++current_;
            progress.beginFile(current_, total_);
            if (current_ > 1 && progress.stopRequested()) return DownloadResult::stopped;
            auto fetch = [&] {
                const UpdateSource& source = list[d].sources[n - 1];
                return fetchFromAny(source, folder, progress,
                                    packageFileName(list[d], source, static_cast<unsigned>(n)), &present);
            };
            DownloadResult result = fetch();
            RetrySchedule schedule(settings_.retryPolicy, settings_.random);
            int tries = 0;
            while (result != DownloadResult::ok) {
                if (result == DownloadResult::stopped || progress.stopRequested()) return result;
                // A wrong file or one the server says is gone means the list may be old; a server
                // that does not answer is asked for a fresh list only now and then, in case the
                // list names a host that has gone for good.
                const bool listSuspect = result == DownloadResult::digestMismatch ||
                                         result == DownloadResult::tooLong || lastStatus_ == 404 ||
                                         lastStatus_ == 410 || (tries + 1) % kReQueryEveryTries == 0;
                const std::chrono::milliseconds wait = schedule.next(++tries, lastRetryAfter_);
                announceRetry(packageFileName(list[d], list[d].sources[n - 1], static_cast<unsigned>(n)), tries,
                              wait, progress);
                if (settings_.wait(wait, progress)) return result;
                if (listSuspect) {
                    std::string why;
                    CheckResult checked = doCheck("", programIndex, mapIndex, list, true, settings_.servers, &why);
                    if (checked != CheckResult::ok) {
                        platform::debugPrintf("Error doCheck=%d\n", static_cast<int>(checked));
                        platform::debugPrintf("%s\n", why.c_str());
                        progress.setStatus(fmt::sprintf(translate("The update list could not be read again: %s."),
                                                        why));
                    } else if (DownloadResult hopeless = findHopelessSource(list, progress);
                               hopeless != DownloadResult::ok) {
                        return hopeless;
                    }
                }
                if (n > list[d].sources.size()) break;  // the list no longer names it
                result = fetch();
            }
        }
    }
    return DownloadResult::ok;
}

namespace {

// Bytes the sources still need in folder: each file's size less what it holds already.
std::uint64_t bytesToCome(const UpdateInfos& list, const std::string& folder) {
    std::unordered_map<std::string, std::uint64_t> sizes;
    for (const UpdateInfo& info : list) {
        for (std::size_t n = 1; n <= info.sources.size(); ++n) {
            const UpdateSource& source = info.sources[n - 1];
            const std::string name = packageFileName(info, source, static_cast<unsigned>(n));
            if (!isWebAddress(source.uri) || !isPackageFileName(name)) continue;
            std::uint64_t& size = sizes[targetPath(folder, name)];
            size = std::max<std::uint64_t>(size, source.size);
        }
    }
    std::uint64_t needed = 0;
    for (const auto& [target, size] : sizes) {
        std::uint64_t present = 0;
        if (isExistingFile(target)) util::getFileSize(target, present);
        if (present < size) needed += size - present;
    }
    return needed;
}

}  // namespace

void PackageDownloader::announceRetry(const std::string& name, int tries, std::chrono::milliseconds wait,
                                      Progress& progress) {
    platform::debugPrintf("retry %s: %s\n", name.c_str(), lastFailure_.c_str());
    progress.setStatus(fmt::sprintf(translate("%s: %s (try %d). Next try %s."), name, lastFailure_, tries,
                                    nextTryText(wait)));
}

DownloadResult PackageDownloader::fetchFromAny(const UpdateSource& source, const std::string& folder,
                                               Progress& progress, const std::string& localName,
                                               PresentPackages* present) {
    const std::vector<std::string> addresses = sourceAddresses(source.uri, settings_.servers);
    DownloadResult result = DownloadResult::noAnswer;
    std::string firstFailure;
    long firstStatus = 0;
    std::optional<std::chrono::seconds> longestWait;
    for (std::size_t k = 0; k < addresses.size(); ++k) {
        if (k > 0) platform::debugPrintf("next mirror %s\n", addresses[k].c_str());
        result = fetchSourceAt(source, addresses[k], folder, &progress, localName, k == 0 ? present : nullptr);
        if (result == DownloadResult::ok || result == DownloadResult::stopped ||
            result == DownloadResult::noMemory || result == DownloadResult::cannotWrite ||
            progress.stopRequested()) {
            return result;
        }
        if (lastRetryAfter_ && (!longestWait || *lastRetryAfter_ > *longestWait)) longestWait = lastRetryAfter_;
        // The source's own server speaks for the list: its failure is the one told.
        if (k == 0) {
            firstFailure = lastFailure_;
            firstStatus = lastStatus_;
        }
    }
    if (addresses.size() > 1) {
        lastFailure_ = fmt::sprintf(translate("%s, and no mirror had it either"), firstFailure);
        lastStatus_ = firstStatus;
    }
    lastRetryAfter_ = longestWait;
    return result;
}

namespace {

// The part of uri after base, when uri lies under it (scheme and host in any case).
std::optional<std::string> pathUnder(const std::string& uri, const std::string& base) {
    if (base.empty() || !platform::startsWithIgnoringCase(uri, base)) return std::nullopt;
    std::string rest = uri.substr(base.size());
    if (!base.empty() && base.back() != '/') {
        if (!rest.empty() && rest.front() != '/') return std::nullopt;
        if (!rest.empty()) rest.erase(0, 1);
    }
    return rest;
}

// The part of a web address after its host ("packages/x.rar"); nullopt for another kind.
std::optional<std::string> pathAfterHost(const std::string& uri) {
    if (!isWebAddress(uri)) return std::nullopt;
    const std::size_t scheme = uri.find("://");
    const std::size_t slash = uri.find('/', scheme + 3);
    return slash == std::string::npos ? std::string() : uri.substr(slash + 1);
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string item = text.substr(start, comma - start);
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) items.push_back(item);
        start = comma + 1;
    }
    return items;
}

}  // namespace

std::vector<std::string> sourceAddresses(const std::string& uri, const ServerSettings& servers) {
    std::vector<std::string> addresses{uri};
    std::optional<std::string> path = pathUnder(uri, servers.mainServerUrl);
    if (!path) path = pathAfterHost(uri);
    if (!path) return addresses;
    std::vector<std::string> bases = splitList(servers.mirrors);
    if (!servers.mirrors.empty() && !servers.alternateServerUrl.empty()) bases.push_back(servers.alternateServerUrl);
    for (const std::string& base : bases) {
        if (!isWebAddress(base)) continue;
        const std::string address = serverAddress(base, *path);
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    }
    return addresses;
}

DownloadResult PackageDownloader::findHopelessSource(const UpdateInfos& list, Progress& progress) {
    std::string text;
    const DownloadResult result = checkDownloadable(list, text);
    if (result == DownloadResult::ok) return result;
    platform::debugPrintf("%s\n", text.c_str());
    progress.setStatus(text);
    return result;
}

DownloadResult checkDownloadable(const UpdateInfos& list, std::string& why) {
    auto refuse = [&](DownloadResult result, const std::string& text) {
        why = text;
        return result;
    };
    for (const UpdateInfo& info : list) {
        for (std::size_t n = 1; n <= info.sources.size(); ++n) {
            const UpdateSource& source = info.sources[n - 1];
            if (!isWebAddress(source.uri)) {
                return refuse(DownloadResult::badAddress,
                              fmt::sprintf(translate("The update list names the package %s, which "
                                                     "is not an http or https address."),
                                           source.uri));
            }
            if (!isPackageFileName(packageFileName(info, source, static_cast<unsigned>(n)))) {
                return refuse(DownloadResult::badAddress,
                              fmt::sprintf(translate("The update list names the package %s with a "
                                                     "file name that leaves the work folder."),
                                           source.uri));
            }
            if (source.hash.bytes.empty()) {
                return refuse(DownloadResult::noDigest,
                              fmt::sprintf(translate("The update list gives no digest for the "
                                                     "package %s, so it cannot be verified."),
                                           source.uri));
            }
        }
    }
    return DownloadResult::ok;
}

bool PackageDownloader::waitForRoom(const UpdateInfos& list, const std::string& folder,
                                    Progress& progress) {
    const std::uint64_t needed = bytesToCome(list, folder);
    for (;;) {
        platform::VolumeInfo volume;
        // A volume that cannot be asked is not waited for: its writes will tell.
        if (!platform::queryVolume(platform::nativePath(folder), volume) ||
            volume.freeBytes >= needed) {
            return true;
        }
        const std::uint64_t missing = needed - volume.freeBytes;
        platform::debugPrintf("work folder short of %llu bytes\n",
                              static_cast<unsigned long long>(missing));
        progress.setStatus(fmt::sprintf(
            translate("The work folder %s does not have enough room for the download: %d MB "
                      "more is needed.\nPlease delete old or unneeded files."),
            folder, missing / 1048576 + 1));
        if (pauseUnlessStopped(settings_.pause, &progress)) return false;
    }
}

bool findMovedLink(const std::string& path, std::string& link) {
    constexpr std::string_view kAnchor = "a href";
    platform::File file;
    if (!file.open(platform::nativePath(path), platform::File::Mode::read)) return false;
    char bytes[1024];
    std::int64_t read = file.read(bytes, sizeof bytes);
    if (read <= 0) return false;
    const std::string_view text(bytes, static_cast<std::size_t>(read));

    std::size_t start = 0;
    while (start + kAnchor.size() < text.size() &&
           !platform::startsWithIgnoringCase(text.substr(start), kAnchor)) {
        ++start;
    }
    if (start + kAnchor.size() >= text.size()) return false;
    std::size_t open = text.find('"', start + kAnchor.size());
    if (open == std::string_view::npos) return false;
    std::size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos || text.size() - (close + 1) < 5) return false;
    link = std::string(text.substr(open + 1, close - open - 1));
    return true;
}

bool isPermanentDownloadFailure(DownloadResult result) {
    return result == DownloadResult::badAddress || result == DownloadResult::noDigest;
}

bool isWebAddress(const std::string& address) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (platform::startsWithIgnoringCase(address, scheme) && address.size() > scheme.size()) return true;
    }
    return false;
}

bool isInternetReachable(const std::string& probeUrl, const FetchOptions& options) {
    FetchResult result = fetchUrl(probeUrl, options, [](const char*, std::size_t) { return false; });
    return result == FetchResult::ok || result == FetchResult::stopped ||
           result == FetchResult::broken;
}

bool downloadToFile(const std::string& path, const std::string& address, bool pathIsFolder,
                    std::chrono::milliseconds pause, Progress* reporter) {
    std::string target = path;
    if (pathIsFolder) {
        std::string name;
        if (!nameFromAddress(address, name)) return false;
        target = platform::joinPath(path, name);
    }
    std::unique_ptr<char[]> buffer = allocateBuffer(kTransferBlock);
    if (!buffer) return false;
    // The file goes onto the device: bounded, as a package is, even though no size is declared.
    const TransferBounds bounds{kMaxFileDownloadBytes, reporter, {}};

    unsigned errors = 0;
    while (errors <= 10) {
        TargetWriter writer(buffer.get(), target);
        writer.replaceExisting();
        std::uint64_t received = 0;
        FetchAnswer answer;
        FetchResult result = fetchInto(address, writer, 0, bounds, received, answer);
        if (result == FetchResult::interrupted || result == FetchResult::tooLong) {
            // Half a program on the device is worse than none.
            const bool created = writer.isOpen();
            PackageDigest unused;
            writer.finish(unused);
            if (created) util::deleteFile(target, true);
            platform::debugPrintf("%s after %llu bytes\n",
                                  result == FetchResult::tooLong ? "too long" : "stopped",
                                  static_cast<unsigned long long>(writer.written()));
            return false;
        }
        if (result == FetchResult::badAddress) {
            platform::debugPrintf("Cannot create wxURL(%s)\n", address.c_str());
            pauseUnlessStopped(pause, reporter);
            return false;
        }
        if (result == FetchResult::noAnswer && !writer.isOpen()) {
            platform::debugPrintf("GetInputStream err=%u\n", errors);
            if (pauseUnlessStopped(pause, reporter)) return false;
            ++errors;
            continue;
        }
        if (writer.openFailed()) {
            platform::debugPrintf("cannot write err=%u\n", ++errors);
            if (pauseUnlessStopped(pause, reporter)) return false;
            continue;
        }
        PackageDigest unused;
        writer.finish(unused);
        platform::debugPrintf("Kestra.exe=%d\n", static_cast<int>(writer.written()));
        // A body that broke off is not the file; a short write ends the copy and counts.
        if (result == FetchResult::broken && !writer.writeFailed()) {
            ++errors;
            if (pauseUnlessStopped(pause, reporter)) return false;
            continue;
        }
        return true;
    }
    return false;
}

}  // namespace vortel::discovery
