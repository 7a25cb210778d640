#include "discovery/offline_check.h"

#include <chrono>
#include <memory>
#include <string_view>
#include <thread>

#include "discovery/digest.h"
#include "discovery/url_reader.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace vortel::discovery {
namespace {

constexpr std::size_t kReadSize = 512 * 1024;

// Feeds pieces of one source to its digest and reports how far the read has come.
class SourceReader {
  public:
    SourceReader(const UpdateSource& source, Progress* progress) : progress_(progress) {
        digest_.start(source.hash.algorithm);
    }

    void setSize(std::uint64_t size) { size_ = size; }

    void take(const char* data, std::size_t size) {
        digest_.feed(data, size);
        read_ += size;
        if (progress_ != nullptr) progress_->setBytes(read_, size_);
    }

    // A signed list's size binds the file as its digest does.
    SourceCheck finish(const UpdateSource& source) {
        PackageDigest actual;
        if (!digest_.finish(actual) || actual != source.hash) return SourceCheck::failed;
        if (source.sizeIsSigned && read_ != source.size) return SourceCheck::failed;
        if (progress_ != nullptr) progress_->setBytes(size_, size_);
        return SourceCheck::verified;
    }

  private:
    Progress* progress_;
    DigestComputation digest_;
    std::uint64_t read_ = 0;
    std::uint64_t size_ = 0;
};

// The URL reader would take the address as a URL ("%20" decoded, a space refused), while the
// install opens the plain path after the prefix: check the file the install will use.
// A FIFO or a device such as /dev/zero would never end the read: only a regular file that is
// not a link is read.
bool readLocalFile(const std::string& path, SourceReader& reader) {
    platform::File file;
    if (!platform::openRegularFile(path, file)) return false;
    reader.setSize(file.size().value_or(0));
    std::unique_ptr<char[]> buffer(new char[kReadSize]);
    for (;;) {
        std::int64_t n = file.read(buffer.get(), kReadSize);
        if (n < 0) return false;
        if (n == 0) return true;
        reader.take(buffer.get(), static_cast<std::size_t>(n));
    }
}

bool readRemote(const UpdateSource& source, SourceReader& reader) {
    FetchAnswer answer;
    bool sized = false;
    FetchResult result = fetchUrl(
        source.uri, {},
        [&](const char* data, std::size_t size) {
            if (!sized) {
                sized = true;
                reader.setSize(answer.contentLength >= 0
                                   ? static_cast<std::uint64_t>(answer.contentLength)
                                   : source.size);
            }
            reader.take(data, size);
            return true;
        },
        &answer);
    return result == FetchResult::ok;
}

bool isLocalAddress(std::string_view uri) { return uri.starts_with("file://"); }

}  // namespace

SourceCheck checkSource(const UpdateSource& source, Progress* progress) {
    platform::debugPrintf("Check \"%s\"\n", source.uri.c_str());
    SourceReader reader(source, progress);
    bool whole = isLocalAddress(source.uri)
                     ? readLocalFile(packageFileName(UpdateInfo{}, source, 1), reader)
                     : readRemote(source, reader);
    return whole ? reader.finish(source) : SourceCheck::failed;
}

std::size_t checkAllSources(const UpdateInfos& list, Progress& progress,
                            std::vector<std::string>* failing) {
    std::uint32_t total = 0;
    for (const UpdateInfo& info : list) total += static_cast<std::uint32_t>(info.sources.size());
    std::uint32_t number = 0;
    std::size_t failed = 0;
    for (const UpdateInfo& info : list) {
        for (const UpdateSource& source : info.sources) {
            ++number;
            progress.beginFile(number, total);
            if (checkSource(source, &progress) != SourceCheck::verified) {
                ++failed;
                if (failing != nullptr) failing->push_back(source.uri);
            }
            // Leaves the processor to the GUI thread between files.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return failed;
}

}  // namespace vortel::discovery
