// vortel-cli download: every package of the update list into a folder, each proven by its
// digest. downloadAll retries until every file is verified; --timeout or Ctrl+C makes it give
// up (Ctrl+C with exit code 130).
#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <chrono>

#include "cli/command.h"
#include "cli/download_progress.h"
#include "cli/interrupt_signal.h"
#include "cli/output.h"
#include "cli/server_options.h"
#include "cli/status_reporter.h"
#include "cli/update_list.h"
#include "discovery/download.h"
#include "discovery/hash_file.h"
#include "discovery/work_folder.h"
#include "fileengine/util.h"
#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel::cli {
namespace {

std::string destinationFolder(const Options& options) {
    if (options.dest) return *options.dest;
    if (options.work) return discovery::asWorkFolder(*options.work);
    return discovery::getWorkFolder();
}

// A list that no retry can ever download (a local or other non-http source, a file name that
// leaves the folder, no digest) is refused before anything is fetched, rather than after the
// download's first pause.
bool downloadableList(const discovery::UpdateInfos& list, Reply& reply, int& exitCode) {
    std::string why;
    const discovery::DownloadResult refusal = discovery::checkDownloadable(list, why);
    if (refusal == discovery::DownloadResult::ok) return true;
    reply.document({{"result", static_cast<int>(refusal)}, {"files", Json::array()}});
    exitCode = reply.usageError("cannot download: " + why);
    return false;
}


discovery::DownloadSettings downloadSettings(const Options& options,
                                             const discovery::ServerSettings& servers) {
    discovery::DownloadSettings settings;
    settings.servers = servers;
    // The time-out cuts a pause short; at most half of it leaves room for a retry first.
    if (options.timeoutSeconds) {
        const std::chrono::milliseconds half(*options.timeoutSeconds * 500);
        settings.pause = std::min<std::chrono::milliseconds>(settings.pause, half);
        settings.retryPolicy.first = std::min<std::chrono::milliseconds>(settings.retryPolicy.first, half);
    }
    return settings;
}

std::string filePath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == platform::kPathSeparator) return folder + name;
    return platform::joinPath(folder, name);
}

// The first `count` sources of the list as files in folder, each hashed again so that what is
// reported is what lies on disk; a file that does not prove its source is left out.
Json verifiedFiles(const discovery::UpdateInfos& list, const std::string& folder,
                   std::uint32_t count) {
    Json files = Json::array();
    std::uint32_t seen = 0;
    for (const discovery::UpdateInfo& info : list) {
        for (std::size_t n = 1; n <= info.sources.size() && seen < count; ++n, ++seen) {
            const discovery::UpdateSource& source = info.sources[n - 1];
            std::string name = discovery::packageFileName(info, source, static_cast<unsigned>(n));
            std::string path = filePath(folder, name);
            discovery::PackageDigest digest;
            std::uint64_t size = 0;
            if (!discovery::hashFile(path, source.hash.algorithm, digest) ||
                digest != source.hash || util::getFileSize(path, size) != FileResult::ok) {
                continue;
            }
            files.push_back({{"name", name}, {"size", size}, {"digest", digest.hex()}});
        }
    }
    return files;
}

std::uint32_t sourceCount(const discovery::UpdateInfos& list) {
    std::uint32_t count = 0;
    for (const discovery::UpdateInfo& info : list)
        count += static_cast<std::uint32_t>(info.sources.size());
    return count;
}

}  // namespace

int runDownload(const Options& options, Reply& reply) {
    const discovery::ServerSettings servers = serverSettingsFor(options);
    const std::string folder = destinationFolder(options);
    const discovery::WorkFolderResult prepared = discovery::prepareWorkFolder(
        folder, options.dest || options.work ? discovery::MissingParents::refuse : discovery::MissingParents::create);
    if (prepared != discovery::WorkFolderResult::ready) {
        return reply.usageError(discovery::workFolderProblem(prepared, folder));
    }
    discovery::UpdateInfos list;
    int exitCode = kExitSuccess;
    if (!loadUpdateList(options, servers, reply, list, exitCode)) return exitCode;
    if (!downloadableList(list, reply, exitCode)) return exitCode;

    ProgressDisplay display(progressStyleFor(options.quiet));
    StatusReporter reporter(display, options.timeoutSeconds);
    InterruptSignal interrupt;
    reporter.watch(&interrupt);
    DownloadProgress progress(list, display, reporter);
    discovery::PackageDownloader downloader(downloadSettings(options, servers));
    const discovery::DownloadResult result =
        downloader.downloadAll(list, folder, progress, options.programIndex, options.mapIndex);
    progress.finish(result == discovery::DownloadResult::ok);
    // After a failure only the sources before the one that failed were proven.
    const bool ok = result == discovery::DownloadResult::ok;
    std::uint32_t done = ok ? sourceCount(list) : std::max(downloader.current(), 1u) - 1;
    reply.document({{"result", static_cast<int>(result)}, {"files", verifiedFiles(list, folder, done)}});
    if (!ok && interrupt.received()) {
        reply.operationFailed("interrupted; the file in transfer is kept for the next run to resume");
        return kExitInterrupted;
    }
    if (!ok) {
        return reply.operationFailed(downloadFailure(list, downloader, result));
    }
    reply.text(fmt::sprintf(translate("Downloaded and checked %d files in %s."), static_cast<long long>(done), folder) +
               '\n');
    return kExitSuccess;
}

}  // namespace vortel::cli
