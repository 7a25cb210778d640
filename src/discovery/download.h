// Package transfer: fetches the sources of update descriptions into the work folder and proves
// each file by its digest; fetches single files (the placeholder program) as they come.
//
// Everything runs on the calling worker thread and blocks it for the transfers and for the
// pauses between attempts; progress is reported on that thread too. (A transfer digests its body on
// a helper thread of its own, and downloadAll hashes the files already present on another,
// both ended before the call returns.) Nothing here throws.
//
// On disk: a package file is written to folder + its local name and stays there after a
// successful transfer (the decompression reads it, a later run finds it verified and skips it).
// A file that fails its digest stays until the next attempt deletes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discovery/retry_schedule.h"
#include "discovery/server_settings.h"
#include "discovery/update_info.h"
#include "discovery/url_reader.h"
#include "fileengine/progress.h"

namespace vortel::discovery {

enum class DownloadResult : std::int32_t {
    ok = 0,           // the file is present and its digest equals the source's hash
    noMemory = 1,     // the transfer buffer could not be allocated; returned at once
    badAddress = 2,   // the address is malformed or no protocol handles it; after a pause
    noAnswer = 3,     // no answer stream: no connection, or a status of 400 or more; after a pause
    cannotWrite = 4,  // the target file cannot be created for writing; after a pause
    digestMismatch = 6,  // the digest differs and the file names no http(s) link to follow
    stopped = 7,      // a stop was requested; a partial file stays for a later resume
    tooLong = 8,      // the body went past the source's size; the file is deleted
    noDigest = 9,     // a source gives no digest to prove its file by; returned at once
};

// True for a result that no retry with the same update list can mend (a source that is not an
// http(s) address or has no digest): the list itself is at fault, so calling downloadAll again
// only repeats the refusal.
bool isPermanentDownloadFailure(DownloadResult result);

// Pause after a failed transfer of downloadSource (results 2, 3, 4), before following a link
// and before resuming.
inline constexpr std::chrono::milliseconds kDownloadPause{5000};
// How long a transfer may bring nothing before it counts as stalled, and the next address of
// the file (a mirror, the alternate server) is asked.
inline constexpr std::chrono::seconds kDownloadStallLimit{60};
// Pause between the attempts of downloadToFile.
inline constexpr std::chrono::milliseconds kFileDownloadPause{2000};
// A file whose server does not answer has the list read again after every so many failed tries.
inline constexpr int kReQueryEveryTries = 4;
// Bytes gathered before each write to the target file.
inline constexpr std::size_t kTransferBufferSize = 512 * 1024;
// Links followed within one downloadSource call before giving up with digestMismatch.
inline constexpr int kMaxLinkFollows = 20;
// The most downloadToFile takes from a body without a size of its own (the placeholder program
// is a few MB): an endless body must not fill the device.
inline constexpr std::uint64_t kMaxFileDownloadBytes = 64ull * 1024 * 1024;

// A source that gives no size of its own has its body cut off while this much is still free
// on the work drive (the system disk, by default): the user's room is not the server's to take.
inline constexpr std::uint64_t kUnknownSizeReserveBytes = 64ull * 1024 * 1024;

struct DownloadSettings {
    ServerSettings servers;  // where downloadAll re-queries the update list; its mirrors
    std::chrono::milliseconds pause = kDownloadPause;
    // How downloadAll spaces the tries of a file; tests put a fake wait and a fixed random in.
    RetryPolicy retryPolicy = kDownloadRetryPolicy;
    RandomUnit random;  // empty: the system's random device
    RetryWait wait = realRetryWait();
    std::chrono::seconds stallLimit = kDownloadStallLimit;
};

// The addresses a source is looked for at, in order: its own, then the same file under each of
// servers' mirrors and under the alternate server (the part of the address after the main
// server's base, or else after its host, put after the mirror's base). Duplicates are left out.
std::vector<std::string> sourceAddresses(const std::string& uri, const ServerSettings& servers);

class PresentPackages;

// Transfers sources into a folder. One object per job; it keeps the job's counters.
class PackageDownloader {
  public:
    explicit PackageDownloader(DownloadSettings settings = {});

    // Fetches source into folder + localName (folder is a native path, with or without a
    // trailing separator) unless a file with the right digest is already there, in which case
    // no request is made. A shorter file (not a redirection page) is taken as the start of the
    // body, left by a transfer that was stopped, and resumed; when the result fails its digest
    // the file is fetched whole once more. A transfer that breaks off is
    // resumed with a range request where the server honours one and started over where it does
    // not, as long as each try brings new bytes. A body longer than a source size above 0 is cut
    // there and its file deleted (tooLong). A stop request of progress ends a transfer or a
    // pause within about a second with stopped, the file kept as it is. A digest mismatch whose
    // file holds an http(s) link ("a href", a redirection page) fetches that link into the same
    // file after a pause; a link already seen in this call (a page that points at itself or
    // back) ends it at once with digestMismatch. progress, when given, gets (0, source.size) at
    // the start and then (bytes of the file taken so far, source.size) after every piece that
    // arrives: often enough for a display of speed and time left on a slow line, and never
    // lower than before unless the file starts over. A source that is not an http(s) address,
    // or a localName that is not one plain file name (a separator, "." or ".."), is refused
    // (badAddress, after a pause) before the folder is looked at: the only files a download
    // creates, replaces or deletes are the package files directly in the folder.
    DownloadResult downloadSource(const UpdateSource& source, const std::string& folder,
                                  Progress* progress, const std::string& localName);

    // Fetches every source of every description into folder, in list order, reporting to
    // progress: before each source it begins file current of total (its bytes at zero), and
    // the source's bytes come as downloadSource gives them. One try of a source asks each of
    // its addresses in turn (sourceAddresses: a mirror that fails, stalls or serves a file
    // with the wrong digest leads to the next; the digest proves whichever serves it). After a
    // failed try it waits as the settings' schedule says (back-off with jitter, a server's
    // Retry-After honoured; "Try now" cuts it short) and tries again until the file is
    // verified; before each wait progress is told why the try failed (no connection, HTTP
    // status, time-out, short body, digest...), how many tries of that file failed, and when
    // the next comes. Only when the file failed its digest or the server said it is gone (404,
    // 410), or after every kReQueryEveryTries failed tries, is the list read again in place from
    // the update server (no control file, refresh mode) before the next try: a dead server is
    // not asked after every try for a list it cannot give. A
    // source that the re-read list no longer names is skipped. A list that names a source no retry can ever fetch or prove (not
    // an http(s) address, a local name that is not one plain file name, no digest) is refused
    // at once (no pause) with badAddress or noDigest, a status text saying which source and why
    // (see isPermanentDownloadFailure). Before the first transfer it waits (reporting how much
    // is missing) until the folder's volume has room for what is still to come. Returns ok;
    // stopped when progress asked to stop during a transfer, a wait or between files; or the
    // last failure when it asked to stop after a failed try.
    DownloadResult downloadAll(UpdateInfos& list, const std::string& folder, Progress& progress,
                               std::int32_t programIndex, std::int32_t mapIndex);

    // Number of sources of the list given to downloadAll, and the 1-based number of the one
    // being fetched. Both 0 before downloadAll.
    std::uint32_t total() const { return total_; }
    std::uint32_t current() const { return current_; }

  private:
    // downloadSource, taking the digest of a file present from the start from present (when
    // given) instead of hashing it here.
    DownloadResult fetchSource(const UpdateSource& source, const std::string& folder,
                               Progress* progress, const std::string& localName,
                               PresentPackages* present);
    // The same from address instead of the source's own.
    DownloadResult fetchSourceAt(const UpdateSource& source, const std::string& address,
                                 const std::string& folder, Progress* progress,
                                 const std::string& localName, PresentPackages* present);

    // Tells progress why the last try of the file name failed, which try it was, and when the
    // next comes.
    void announceRetry(const std::string& name, int tries, std::chrono::milliseconds wait, Progress& progress);

    // The first source of list that no retry can fetch or prove, told to progress; ok when
    // there is none.
    DownloadResult findHopelessSource(const UpdateInfos& list, Progress& progress);

    // Waits, reporting how much is missing, until folder's volume has room for what the list
    // still brings; false when a stop was requested meanwhile.
    bool waitForRoom(const UpdateInfos& list, const std::string& folder, Progress& progress);

    // One try of source: each of its addresses until one gives the file.
    DownloadResult fetchFromAny(const UpdateSource& source, const std::string& folder, Progress& progress,
                                const std::string& localName, PresentPackages* present);

    DownloadSettings settings_;
    std::uint32_t total_ = 0;
    std::uint32_t current_ = 0;
    std::string lastFailure_;  // why the last fetchSource failed, translated
    long lastStatus_ = 0;      // the HTTP status of the last fetchSource's answer
    std::optional<std::chrono::seconds> lastRetryAfter_;  // a wait the last answer asked for
};

// The link of a redirection page: the text between the first pair of double quotes after the
// first "a href" (any case) within the first 1,024 bytes of the file at path. False when
// there is none, or when fewer than 5 bytes follow the closing quote within those bytes.
bool findMovedLink(const std::string& path, std::string& link);

// True for an absolute http or https address (scheme in any case): the only links followed.
bool isWebAddress(const std::string& address);

// Whether every source of list can ever be fetched and proven: ok; else the refusal of the
// first that cannot (badAddress: not an http(s) address, or a local name that is not one
// plain file name; noDigest: no digest) with a translated sentence in why.
DownloadResult checkDownloadable(const UpdateInfos& list, std::string& why);

// True when probeUrl (a public page that is not the update server) answers with content.
// The body is not read.
bool isInternetReachable(const std::string& probeUrl, const FetchOptions& options = {});

// Fetches address into a file, with the download User-Agent, in up to 11 attempts with a
// pause after each failed one; any file already at the target is deleted first. The target is
// path itself, or with pathIsFolder path + the address's last "/" part (an address without
// "/" is taken as the name only when it holds a "." and has at most 19 characters). A name
// that is empty, "." or "..", or holds a "\" is refused at once: it would leave the folder.
// Only http and https are fetched (an address without a scheme is taken as http): a
// "file://" address is refused as a bad address before the target is touched, since the file
// goes onto a device and such an address would copy a file of the computer there.
// A body is taken up to its Content-Length and at most kMaxFileDownloadBytes: a longer one ends
// the download with false and its file deleted. A stop request of reporter (when given) ends a
// transfer or a pause within about a second with false, the partial file deleted.
// True when the body arrived whole, or was cut short by a failed write (the partial file
// stays). paths may be device paths ("E:/Navi/Kestra.exe").
bool downloadToFile(const std::string& path, const std::string& address, bool pathIsFolder,
                    std::chrono::milliseconds pause = kFileDownloadPause,
                    Progress* reporter = nullptr);

}  // namespace vortel::discovery
