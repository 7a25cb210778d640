/*
 * Unpacks a RAR package, in one volume or several, into a folder of its own. decompressPackage
 * finds the archive and the folder for the package's type, empties that folder and calls
 * extractArchive, which runs one Extraction. That reads the archive more than once: the volumes
 * are checked, then every entry is listed and judged, and only then is anything written. A failure
 * before the writing leaves the destination alone; a later one removes it. Each failure leaves an
 * untranslated cause for the debug output and a translated reason for the person.
 */
#include "install/decompression.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/printf.h>

#include "fileengine/util.h"
#include "install/rar_reader.h"
#include "install/unpack_folder.h"
#include "install/volume_set.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/path_confinement.h"
#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel::install {
namespace {

// Switches the calling thread to C.UTF-8 while it lives: the reader turns volume names into
// the thread's character set to open them, and anything else loses the names ASCII cannot hold.
class Utf8ThreadLocale {
  public:
    // Where the system has no C.UTF-8, newlocale gives a null locale; the thread then keeps its
    // own and the destructor has nothing to undo.
    Utf8ThreadLocale() : utf8_(::newlocale(LC_ALL_MASK, "C.UTF-8", locale_t{})) {
        if (utf8_ != locale_t{}) previous_ = ::uselocale(utf8_);
    }
    // A copy would restore and free the same locale a second time.
    Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
    Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;
    ~Utf8ThreadLocale() {
        // The previous locale goes back before the free, since a locale still in use by a thread
        // must not be freed.
        if (utf8_ == locale_t{}) return;
        ::uselocale(previous_);
        ::freelocale(utf8_);
    }

  private:
    locale_t utf8_;
    locale_t previous_ = locale_t{};
};

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// True for a name that would leave the folder it is unpacked into: absolute (a leading
// separator or a drive letter) or with a ".." component, either separator counting.
bool leavesFolder(std::string_view name) { return name.empty() || !platform::isConfinedRelativePath(name); }

// Empty counts as a folder path, so that inFolder with an empty folder gives "a" and not "/a",
// which would start at the root.
bool isFolderPath(std::string_view path) { return path.empty() || isSeparator(path.back()); }

std::string inFolder(const std::string& folder, const std::string& name) {
    return isFolderPath(folder) ? folder + name : platform::joinPath(folder, name);
}

// Stops at one character, so "/a/b//" becomes "/a/b" while "/" stays what it is.
std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && isSeparator(path.back())) path.pop_back();
    return path;
}

// Without a slash the whole name comes back; "/p/x.rar" gives "x.rar". Used for messages, where
// the full path would only be in the way.
std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file version that "rar a -ver" keeps beside the current one: "name;3" where "name" is in
// the archive too. Only the current version is the package's.
bool isOlderVersion(const std::string& name, const std::set<std::string>& names) {
    // Only digits after the last semicolon make a version: "a;3" is an older one if "a" is in
    // names, while "a;" and "a;3b" are ordinary names. The set must therefore hold all of the
    // archive's names before the answer can be relied on.
    const std::size_t semicolon = name.find_last_of(';');
    if (semicolon == std::string::npos || semicolon + 1 == name.size()) return false;
    for (std::size_t i = semicolon + 1; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return names.contains(name.substr(0, semicolon));
}

// Unix hosts keep the file type in the attributes; only files and folders are packages' own.
bool isSpecialFile(const RarEntry& entry) {
    // Attributes written on other hosts are not Unix mode bits, so the type mask would mean
    // nothing there.
    if (!entry.unixHost) return false;
    const std::uint32_t type = entry.attributes & S_IFMT;
    // A type of zero says that none was recorded, which is no ground for refusing the entry.
    return type != 0 && type != S_IFREG && type != S_IFDIR;
}

// Stated by exclusion, so that a redirect of a kind not listed here, unknown among them, counts as
// a link and is refused.
bool isLink(const RarEntry& entry) {
    return entry.redirect != RarRedirect::none && entry.redirect != RarRedirect::fileCopy &&
           entry.redirect != RarRedirect::hardLink;
}

// Copies and hard links are written as real files with the earlier entry's bytes.
bool isCopy(const RarEntry& entry) {
    return entry.redirect == RarRedirect::fileCopy || entry.redirect == RarRedirect::hardLink;
}

// What one entry of the first pass says about the package, before anything is written.
struct Survey {
    // Holds older versions and folders too; isOlderVersion looks up the name before the semicolon
    // here.
    std::set<std::string> names;
    // In archive order, which extractAll relies on to match its own reading entry by entry.
    std::vector<RarEntry> entries;
    // The total for the progress display: folders and older versions are left out, copies count in
    // full, because extraction advances by the same amounts.
    std::uint64_t bytes = 0;
};

// One extraction into one destination and, on failure, why in words for the person.
class Extraction {
  public:
    Extraction(const std::string& firstVolume, Progress* progress)
        : firstVolume_(firstVolume), progress_(progress) {}

    // The steps must keep this order: survey needs the entry count from checkVolumes, and
    // extractAll needs the list from survey and the folder from openDestination.
    DecompressResult run(const std::string& destination) {
        DecompressResult result = checkVolumes();
        if (result == DecompressResult::done) result = survey();
        // Up to here nothing has been written, so the destination is left as it was found.
        if (result != DecompressResult::done) return result;
        // From this step on a failure removes the whole destination, even if it is the opening
        // that fails. The folder must hold nothing else worth keeping.
        result = openDestination(destination);
        if (result == DecompressResult::done) result = extractAll();
        // Damaged data shows only as it is decoded: what came before it must not pass for the
        // package.
        if (result != DecompressResult::done) removeTree(destination);
        return result;
    }

    // Both texts stay empty after a success.
    const std::string& cause() const { return cause_; }
    const std::string& reason() const { return reason_; }

  private:
    // Hands the result back so that a caller can record and return in one statement. A later call
    // replaces the texts of an earlier one.
    DecompressResult fail(DecompressResult result, std::string cause, std::string reason) {
        cause_ = std::move(cause);
        reason_ = std::move(reason);
        return result;
    }

    DecompressResult damaged(const std::string& cause) {
        return fail(DecompressResult::archiveDamaged, cause,
                    fmt::sprintf(translate("The archive %s is damaged. Download the package again."),
                                 baseName(firstVolume_)));
    }

    // What the reader's answer means, with the entry or volume it came at.
    DecompressResult readerFailure(RarStatus status, const RarReader& reader, const std::string& entry) {
        // Failures that come before any entry is known are reported under the archive's own name.
        const std::string where = entry.empty() ? baseName(firstVolume_) : entry;
        switch (status) {
            case RarStatus::needsPassword:
                return fail(DecompressResult::encrypted, where + ": encrypted",
                            translate("The package is protected by a password, so it cannot be unpacked. "
                                      "Ask its publisher for a package without a password."));
            case RarStatus::volumeMissing:
                // The reader may not know which volume it lacks; the first one is named then.
                if (!reader.missingVolume().empty()) return missingVolume(reader.missingVolume());
                return missingVolume(firstVolume_);
            case RarStatus::unknownFormat:
                return fail(DecompressResult::unknownFormat, where + ": unknown format",
                            fmt::sprintf(translate("%s is not a RAR archive, or one of a version VORTEL "
                                                   "cannot read."),
                                         baseName(firstVolume_)));
            case RarStatus::badData:
                return fail(DecompressResult::archiveDamaged, where + ": CRC error",
                            fmt::sprintf(translate("The archive is damaged: the data of %s does not match "
                                                   "its checksum. Download the package again."),
                                         where));
            // Also takes endOfArchive, which extractAll passes on when the second reading ends
            // before the surveyed list does.
            default:
                return fail(DecompressResult::archiveDamaged, where + ": damaged headers",
                            fmt::sprintf(translate("The archive %s is damaged. Download the package again."),
                                         baseName(firstVolume_)));
        }
    }

    DecompressResult missingVolume(const std::string& volume) {
        return fail(DecompressResult::volumeMissing, volume + ": missing",
                    fmt::sprintf(translate("The volume %s of the package is missing."), baseName(volume)));
    }

    // The reader ends an archive quietly where a volume is cut between two entries, so every
    // volume's blocks are walked first.
    DecompressResult checkVolumes() {
        {
            // Lives in this block only, so it is gone before findVolumeSet goes through the same
            // volumes.
            RarReader reader;
            RarStatus opened = reader.open(firstVolume_, RarReader::Mode::list);
            // The reader calls any file that is not RAR a damaged archive.
            if (opened == RarStatus::badArchive && readVolumeLayout(firstVolume_).format == ArchiveFormat::unknown)
                opened = RarStatus::unknownFormat;
            if (opened != RarStatus::ok) return readerFailure(opened, reader, {});
            // Encrypted headers hide even the names, so the person hears about the password here
            // and not about damage later.
            if (reader.headersEncrypted()) return readerFailure(RarStatus::needsPassword, reader, {});
        }
        VolumeSet set = findVolumeSet(firstVolume_);
        if (set.status == VolumeSetStatus::complete) {
            // survey holds its own count against this one.
            entriesInSet_ = set.entries;
            return DecompressResult::done;
        }
        // The problem reads as a volume, ": " and what is wrong with it. Searching from the right
        // keeps a ": " inside the path; if there is none at all, the whole text is taken as the
        // volume.
        const std::string volume = set.problem.substr(0, set.problem.rfind(": "));
        if (set.status == VolumeSetStatus::volumeMissing) {
            DecompressResult result = missingVolume(volume);
            // Replaces the short cause missingVolume has just set with the fuller text of the
            // volume check, while its reason for the person stays.
            cause_ = set.problem;
            return result;
        }
        return fail(DecompressResult::archiveDamaged, set.problem,
                    fmt::sprintf(translate("The volume %s of the package is cut short or damaged. Download "
                                           "the package again."),
                                 baseName(volume)));
    }

    // Names every entry and refuses the package for any one of them before a byte is written.
    DecompressResult survey() {
        RarReader reader;
        RarStatus status = reader.open(firstVolume_, RarReader::Mode::list);
        if (status != RarStatus::ok) return readerFailure(status, reader, {});
        for (;;) {
            RarEntry entry;
            status = reader.next(entry);
            if (status == RarStatus::endOfArchive) break;
            if (status != RarStatus::ok) return readerFailure(status, reader, {});
            // Judged before it is listed, so one refused entry ends the survey, and with it the
            // whole package.
            DecompressResult refused = refusal(entry);
            if (refused != DecompressResult::done) return refused;
            survey_.names.insert(entry.name);
            survey_.entries.push_back(entry);
            // Listing needs no data, but the reader has to be taken past it to reach the next
            // header.
            status = reader.skip();
            if (status != RarStatus::ok) return readerFailure(status, reader, entry.name);
        }
        // Catches the quiet end described at checkVolumes: if the volumes hold 57 entries and the
        // reader stops after 40, the package is damaged and not merely smaller.
        if (survey_.entries.size() != entriesInSet_) {
            return damaged(baseName(firstVolume_) + ": the reader ended after " +
                           std::to_string(survey_.entries.size()) + " of " + std::to_string(entriesInSet_) +
                           " entries");
        }
        // A second loop, because an older version may stand before its current one; only the
        // complete set of names tells them apart.
        for (const RarEntry& entry : survey_.entries)
            if (!entry.directory && !isOlderVersion(entry.name, survey_.names)) survey_.bytes += entry.size;
        return DecompressResult::done;
    }

    DecompressResult refusal(const RarEntry& entry) {
        const std::string& name = entry.name;
        // Tested first, because leavesFolder refuses an empty name as well and its message would
        // then name nothing.
        if (name.empty()) return damaged("an entry without a readable name");
        // The empty reader only fills the parameter: the password case does not look at it.
        if (entry.encrypted) return readerFailure(RarStatus::needsPassword, RarReader{}, name);
        if (leavesFolder(name)) {
            return fail(DecompressResult::pathRefused, name + ": leaves the folder",
                        fmt::sprintf(translate("The package holds %s, whose path leads out of the package's "
                                               "folder, so it was refused."),
                                     name));
        }
        if (isLink(entry) || isSpecialFile(entry) || entry.redirect == RarRedirect::unknown) {
            return fail(DecompressResult::entryRefused, name + ": neither a file nor a folder",
                        fmt::sprintf(translate("The package holds %s, which is a link or a special file, "
                                               "not a plain file or folder, so it was refused."),
                                     name));
        }
        // A copy reads its bytes from the target's name inside the destination, so that name has
        // to keep the same rule as the entry's own. An empty target is refused too.
        if (isCopy(entry) && leavesFolder(entry.target)) {
            return fail(DecompressResult::pathRefused, name + ": links outside",
                        fmt::sprintf(translate("The package holds %s, whose path leads out of the package's "
                                               "folder, so it was refused."),
                                     name));
        }
        return DecompressResult::done;
    }

    // A failed removal is only logged; the person still gets the result and reason of the
    // extraction itself.
    static void removeTree(const std::string& destination) {
        int error = 0;
        if (!platform::removeTree(destination, error))
            platform::debugPrintf("removeTree(%s)=%d\n", destination.c_str(), error);
    }

    DecompressResult openDestination(const std::string& destination) {
        // Files and folders are later made through folder_ by their names in the archive, so it
        // must be open before extractAll starts.
        if (!folder_.open(destination)) return writeFailure(destination, folder_.error());
        return DecompressResult::done;
    }

    DecompressResult writeFailure(const std::string& name, int error) {
        // These two errors say that a part of the path is a link or a plain file where a folder
        // was expected. That is the package's doing and not a lack of room, so it gets the refusal
        // and not the advice about the disk.
        if (error == ELOOP || error == ENOTDIR) {
            return fail(DecompressResult::pathRefused, name + ": a link or a file on its path",
                        fmt::sprintf(translate("The package holds %s, whose path leads out of the package's "
                                               "folder, so it was refused."),
                                     name));
        }
        return fail(DecompressResult::writeFailed, name + ": " + std::strerror(error),
                    fmt::sprintf(translate("The unpacked package could not be written to the computer's disk "
                                           "(%s). Make room in your home folder and try again."),
                                 std::strerror(error)));
    }

    DecompressResult extractAll() {
        RarReader reader;
        RarStatus status = reader.open(firstVolume_, RarReader::Mode::extract);
        if (status != RarStatus::ok) return readerFailure(status, reader, {});
        // Led by the surveyed list and not by the reader, so a second reading that ends early is
        // noticed as a failure instead of passing for the end.
        for (const RarEntry& expected : survey_.entries) {
            RarEntry entry;
            status = reader.next(entry);
            // The second reading must name what the first one did.
            if (status != RarStatus::ok) return readerFailure(status, reader, expected.name);
            if (entry.name != expected.name) return damaged(entry.name + ": not in the first reading");
            DecompressResult result = extractEntry(reader, entry);
            if (result != DecompressResult::done) return result;
        }
        return DecompressResult::done;
    }

    DecompressResult extractEntry(RarReader& reader, const RarEntry& entry) {
        // Comes before anything is created, so an older version leaves neither a file nor a
        // folder. The reader must still be moved past its data.
        if (isOlderVersion(entry.name, survey_.names)) return skipped(reader, entry);
        if (entry.directory) {
            if (!folder_.makeFolder(entry.name)) return writeFailure(entry.name, folder_.error());
            // A folder has nothing to decode, yet the reader stays on the entry until it is
            // skipped.
            return skipped(reader, entry);
        }
        // The descriptor closes the file on every way out of this method.
        platform::Descriptor file = folder_.createFile(entry.name);
        if (!file.valid()) return writeFailure(entry.name, folder_.error());
        DecompressResult result = isCopy(entry) ? copyEarlier(entry, file.get()) : decode(reader, entry, file.get());
        if (result != DecompressResult::done) return result;
        // copyEarlier takes its bytes from the disk and does not move the reader, so the entry is
        // skipped here; decode has already moved past its own.
        if (isCopy(entry)) result = skipped(reader, entry);
        if (result != DecompressResult::done) return result;
        // Comes last, because each write sets the modification time to the present again.
        setTimes(file.get(), entry);
        return DecompressResult::done;
    }

    DecompressResult skipped(RarReader& reader, const RarEntry& entry) {
        RarStatus status = reader.skip();
        return status == RarStatus::ok ? DecompressResult::done : readerFailure(status, reader, entry.name);
    }

    DecompressResult decode(RarReader& reader, const RarEntry& entry, int fd) {
        std::uint64_t written = 0;
        int writeError = 0;
        RarStatus status = reader.decode([&](const unsigned char* bytes, std::size_t size) {
            // write may take less than it is given: of 65536 bytes it may accept 40000, and the
            // next turn offers the remaining 25536.
            for (std::size_t put = 0; put < size;) {
                const ssize_t n = ::write(fd, bytes + put, size - put);
                // A signal before anything was written is no failure; the same bytes are offered
                // again.
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    // A write that takes nothing sets no errno, so a full disk is reported for it.
                    writeError = n < 0 ? errno : ENOSPC;
                    // False makes the reader stop and answer stoppedBySink, which leads to the
                    // write error kept here.
                    return false;
                }
                put += static_cast<std::size_t>(n);
            }
            written += size;
            advance(size);
            return true;
        });
        // Asked before the general test, since this failure belongs to the disk and must not be
        // reported as a damaged archive.
        if (status == RarStatus::stoppedBySink) return writeFailure(entry.name, writeError);
        if (status != RarStatus::ok) return readerFailure(status, reader, entry.name);
        // The size announced in the header has to be met exactly, even when the reader reports no
        // error.
        if (written != entry.size) {
            return damaged(entry.name + ": " + std::to_string(written) + " of " + std::to_string(entry.size) +
                           " bytes");
        }
        return DecompressResult::done;
    }

    // The earlier entry has been written and checked already: its bytes are the copy's.
    DecompressResult copyEarlier(const RarEntry& entry, int fd) {
        // Fails when the target stands later in the archive or was left out as an older version,
        // since neither is on the disk at this point.
        platform::Descriptor source = folder_.openFile(entry.target);
        if (!source.valid()) return damaged(entry.name + ": the copied entry " + entry.target + " is not there");
        std::uint64_t copied = 0;
        int error = 0;
        if (!copyDescriptor(source.get(), fd, copied, error)) return writeFailure(entry.name, error);
        if (copied != entry.size) {
            return damaged(entry.name + ": a copy of " + std::to_string(copied) + " bytes, not " +
                           std::to_string(entry.size));
        }
        // The progress moves by the whole file at once, unlike decode, which reports each block.
        advance(copied);
        return DecompressResult::done;
    }

    void setTimes(int fd, const RarEntry& entry) {
        // Zero stands for no recorded time; the file then keeps the time at which it was written.
        if (entry.modifiedSeconds == 0) return;
        struct timespec times[2];
        times[0].tv_sec = 0;
        // Leaves the access time untouched, as only the modification time comes from the archive.
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(entry.modifiedSeconds);
        // The answer of futimens is not looked at: a file whose time cannot be set still counts as
        // unpacked.
        times[1].tv_nsec = static_cast<long>(entry.modifiedNanoseconds);
        ::futimens(fd, times);
    }

    void advance(std::uint64_t bytes) {
        done_ += bytes;
        // Progress is optional here; extractArchive may be given none.
        if (progress_ != nullptr) progress_->setBytes(done_, survey_.bytes);
    }

    std::string firstVolume_;
    Progress* progress_;
    UnpackFolder folder_;
    Survey survey_;
    std::uint64_t entriesInSet_ = 0;
    // Bytes put out so far over all entries, shown against survey_.bytes.
    std::uint64_t done_ = 0;
    std::string cause_;
    std::string reason_;
};

DecompressResult unpackPackage(const discovery::UpdateInfo& info, const std::string& packageFolder,
                               const std::string& workFolder, Progress* progress, std::string* reason) {
    // This return and the one for an unknown type leave *reason as the caller had it; only
    // extractArchive writes to it.
    if (info.sources.empty()) {
        platform::debugPrintf("no package file\n");
        return DecompressResult::noSource;
    }
    const std::string name = discovery::packageFileName(info, info.sources.front(), 1);
    // A name that begins with the separator is already a full path and is used as it stands; any
    // other is looked for in the package folder.
    const std::string archivePath = !name.empty() && name.front() == platform::kPathSeparator
                                        ? name
                                        : inFolder(packageFolder, name);
    platform::debugPrintf("%s\n", archivePath.c_str());
    const std::string destination = decompressDestination(workFolder, info.type);
    // Has to come before the deletion, which would otherwise be given an empty path.
    if (destination.empty()) return DecompressResult::unknownType;
    const std::string folder = withoutTrailingSeparators(destination);
    // Clears out what an earlier run unpacked, so that its files do not mix with the new ones. The
    // result is only logged, and the extraction goes on either way.
    FileResult deleted = util::deleteDirectory(folder);
    platform::debugPrintf("deleteDirectory(%s)=%d\n", folder.c_str(), toInt(deleted));
    return extractArchive(archivePath, folder, reason, progress);
}

}  // namespace

// An unknown type gives an empty name, which decompressDestination turns into an empty path and
// unpackPackage into unknownType.
std::string decompressFolderName(std::int32_t type) {
    const discovery::PackageTypeRow* row = discovery::packageTypeRow(type);
    return row == nullptr ? std::string() : row->unpackFolder;
}

std::string decompressDestination(const std::string& workFolder, std::int32_t type) {
    const std::string name = decompressFolderName(type);
    if (name.empty()) return {};
    // With the work folder "/w/" and the folder name "x" this gives "/w/_decompress_/x/". It ends
    // in a separator, which unpackPackage takes off again.
    return inFolder(workFolder, "_decompress_") + platform::kPathSeparator + name +
           platform::kPathSeparator;
}

DecompressResult extractArchive(const std::string& firstVolumePath, const std::string& destinationFolder,
                                std::string* reason, Progress* progress) {
    Utf8ThreadLocale utf8;  // outlives the readers below
    Extraction extraction(firstVolumePath, progress);
    DecompressResult result = extraction.run(destinationFolder);
    platform::debugPrintf("extractArchive(%s)=%d\n", firstVolumePath.c_str(), toInt(result));
    if (result != DecompressResult::done) platform::debugPrintf("%s\n", extraction.cause().c_str());
    // Written after a success too, when it is empty, so an old text does not stay behind.
    if (reason != nullptr) *reason = extraction.reason();
    return result;
}

DecompressResult decompressPackage(const discovery::UpdateInfo& info,
                                   const std::string& packageFolder, const std::string& workFolder,
                                   Progress& progress, std::string* reason) {
    const discovery::PackageTypeRow* row = discovery::packageTypeRow(info.type);
    // Types without a row or a text leave the status line as it is; the unknown type itself is
    // reported by unpackPackage.
    if (row != nullptr && row->unpackingText != nullptr) progress.setStatus(translate(row->unpackingText));
    DecompressResult result = unpackPackage(info, packageFolder, workFolder, &progress, reason);
    platform::debugPrintf("decompressPackage(%s)=%d\n", discovery::packageTypeWord(info.type), toInt(result));
    return result;
}

}  // namespace vortel::install
