#include "install/decompression.h"

#include <archive.h>
#include <archive_entry.h>
#include <libdeflate.h>
#include <locale.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "fileengine/util.h"
#include "install/volume_set.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/path_confinement.h"
#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel::install {
namespace {

constexpr std::size_t kReadBlockSize = 1 << 20;
constexpr int kArchiveOwnError = -1;  // libarchive's error number for its own refusals

// No owners, and the paths checked again by the writer itself. An absolute path cannot be
// refused by the writer, since every entry is given the destination as an absolute prefix;
// the name check below refuses absolute names before that.
constexpr int kWriteOptions =
    ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;

struct ReaderFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;
using Writer = std::unique_ptr<archive, WriterFree>;

// Switches the calling thread to C.UTF-8 while it lives: the reader converts RAR names to the
// thread's character set, and anything else loses the names that ASCII cannot hold.
class Utf8ThreadLocale {
  public:
    Utf8ThreadLocale() : utf8_(::newlocale(LC_ALL_MASK, "C.UTF-8", locale_t{})) {
        if (utf8_ != locale_t{}) previous_ = ::uselocale(utf8_);
    }
    Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
    Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;
    ~Utf8ThreadLocale() {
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

// Regular files (a hard link to one included) and folders: all the install copies.
bool isFileOrFolder(archive_entry* entry) {
    const auto type = archive_entry_filetype(entry);
    if (archive_entry_symlink(entry) != nullptr) return false;
    return type == AE_IFREG || type == AE_IFDIR || (type == 0 && archive_entry_hardlink(entry) != nullptr);
}

std::string errorText(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "no error text";
}

bool isFolderPath(std::string_view path) { return path.empty() || isSeparator(path.back()); }

std::string inFolder(const std::string& folder, const std::string& name) {
    return isFolderPath(folder) ? folder + name : platform::joinPath(folder, name);
}

std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && isSeparator(path.back())) path.pop_back();
    return path;
}

// One extraction into one destination: the disk writer it shares among the readers of a
// volume set, and the cause of a failure.
class Extraction {
  public:
    DecompressResult run(const std::string& firstVolume, const std::string& destination) {
        VolumeSet set = findVolumeSet(firstVolume);
        if (set.status != VolumeSetStatus::complete) {
            return fail(set.status == VolumeSetStatus::volumeMissing
                            ? DecompressResult::volumeMissing
                            : DecompressResult::archiveDamaged,
                        set.problem);
        }
        DecompressResult result = openDestination(destination);
        for (const VolumeRun& volumeRun : set.runs) {
            if (result != DecompressResult::done) break;
            std::vector<std::string> volumes(
                set.volumes.begin() + volumeRun.first,
                set.volumes.begin() + volumeRun.first + volumeRun.count);
            result = extractRun(volumes, volumeRun.entries, volumeRun.crcs);
        }
        // Closing applies the folder times that were held back until the folders were filled.
        if (writer_ && archive_write_close(writer_.get()) != ARCHIVE_OK &&
            result == DecompressResult::done) {
            result = writerFailure("closing", false);
        }
        return result;
    }

    const std::string& cause() const { return cause_; }

  private:
    DecompressResult fail(DecompressResult result, std::string cause) {
        cause_ = std::move(cause);
        return result;
    }

    // The writer walks absolute paths from the root looking for links, so the destination is
    // named by its canonical path: a link in the work folder's own path is not an entry's doing.
    DecompressResult openDestination(const std::string& destination) {
        std::error_code error;
        if (!platform::makeDirectories(destination)) {
            return fail(DecompressResult::writeFailed, destination + ": cannot create the folder");
        }
        destination_ = std::filesystem::canonical(destination, error).string();
        writer_.reset(archive_write_disk_new());
        if (error || !writer_ ||
            archive_write_disk_set_options(writer_.get(), kWriteOptions) != ARCHIVE_OK) {
            return fail(DecompressResult::writeFailed, destination + ": cannot write into it");
        }
        return DecompressResult::done;
    }

    // Reads volumes (a run of the set) from start to end; the reader must return exactly the
    // entries that the volume headers announce.
    DecompressResult extractRun(const std::vector<std::string>& volumes, std::uint64_t entries,
                                const std::vector<EntryCrc>& crcs) {
        Reader reader(archive_read_new());
        if (!reader) return fail(DecompressResult::archiveDamaged, "no archive reader");
        archive_read_support_format_rar(reader.get());
        archive_read_support_format_rar5(reader.get());
        std::vector<const char*> names;
        for (const std::string& volume : volumes) names.push_back(volume.c_str());
        names.push_back(nullptr);
        if (archive_read_open_filenames(reader.get(), names.data(), kReadBlockSize) != ARCHIVE_OK) {
            return fail(DecompressResult::archiveDamaged,
                        volumes.front() + ": " + errorText(reader.get()));
        }
        std::uint64_t seen = 0;
        for (;;) {
            archive_entry* entry = nullptr;
            int status = archive_read_next_header(reader.get(), &entry);
            if (status == ARCHIVE_EOF) break;
            // A warning (a name that cannot be converted, say) loses part of the package too.
            if (status != ARCHIVE_OK) {
                return fail(DecompressResult::archiveDamaged,
                            volumes.front() + ": " + errorText(reader.get()));
            }
            ++seen;
            const EntryCrc crc = seen <= crcs.size() ? crcs[seen - 1] : EntryCrc{};
            DecompressResult result = extractEntry(reader.get(), entry, crc);
            if (result != DecompressResult::done) return result;
        }
        if (seen != entries) {
            return fail(DecompressResult::archiveDamaged,
                        volumes.front() + ": the reader ended after " + std::to_string(seen) +
                            " of " + std::to_string(entries) + " entries");
        }
        return DecompressResult::done;
    }

    DecompressResult extractEntry(archive* reader, archive_entry* entry, EntryCrc crc) {
        const char* pathname = archive_entry_pathname(entry);
        if (pathname == nullptr || *pathname == '\0') {
            return fail(DecompressResult::archiveDamaged, "an entry without a readable name");
        }
        const std::string name = pathname;
        if (leavesFolder(name))
            return fail(DecompressResult::pathRefused, name + ": leaves the folder");
        if (!isFileOrFolder(entry))
            return fail(DecompressResult::entryRefused, name + ": neither a file nor a folder");
        if (const char* target = archive_entry_hardlink(entry)) {
            const std::string link = target;
            if (leavesFolder(link))
                return fail(DecompressResult::pathRefused, name + ": links outside");
            archive_entry_set_hardlink(entry, platform::joinPath(destination_, link).c_str());
        }
        archive_entry_set_pathname(entry, platform::joinPath(destination_, name).c_str());
        if (archive_write_header(writer_.get(), entry) != ARCHIVE_OK)
            return writerFailure(name, true);
        if (archive_entry_size(entry) > 0) {
            DecompressResult result = copyData(reader, entry, name, crc);
            if (result != DecompressResult::done) return result;
        }
        if (archive_write_finish_entry(writer_.get()) != ARCHIVE_OK)
            return writerFailure(name, false);
        return DecompressResult::done;
    }

    // Copies the entry's data; it must arrive in order, add up to the entry's size (a RAR5
    // reader short of a volume ends an entry early and reports nothing) and have the CRC32 that
    // the archive gives (the reader does not check a stored entry's).
    DecompressResult copyData(archive* reader, archive_entry* entry, const std::string& name,
                              EntryCrc crc) {
        std::int64_t written = 0;
        std::uint32_t sum = 0;
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            int status = archive_read_data_block(reader, &block, &size, &offset);
            if (status == ARCHIVE_EOF) break;
            if (status != ARCHIVE_OK) {
                return fail(DecompressResult::archiveDamaged, name + ": " + errorText(reader));
            }
            if (size == 0) continue;
            if (offset != written) {
                return fail(DecompressResult::archiveDamaged, name + ": data out of order");
            }
            if (archive_write_data_block(writer_.get(), block, size, offset) != ARCHIVE_OK) {
                return writerFailure(name, false);
            }
            sum = libdeflate_crc32(sum, block, size);
            written += static_cast<std::int64_t>(size);
        }
        if (written != archive_entry_size(entry)) {
            return fail(DecompressResult::archiveDamaged,
                        name + ": " + std::to_string(written) + " of " +
                            std::to_string(archive_entry_size(entry)) + " bytes");
        }
        if (crc.known && sum != crc.value) {
            return fail(DecompressResult::archiveDamaged, name + ": CRC error");
        }
        return DecompressResult::done;
    }

    // The writer refuses a path by itself (a link on the way, "..") without a system error;
    // any system error means the disk did not take the data.
    DecompressResult writerFailure(const std::string& name, bool creating) {
        const int error = archive_errno(writer_.get());
        const std::string cause = name + ": " + errorText(writer_.get());
        if (error != 0 && error != kArchiveOwnError)
            return fail(DecompressResult::writeFailed, cause);
        return fail(creating ? DecompressResult::pathRefused : DecompressResult::archiveDamaged,
                    cause);
    }

    Writer writer_;
    std::string destination_;
    std::string cause_;
};

DecompressResult unpackPackage(const discovery::UpdateInfo& info, const std::string& packageFolder,
                               const std::string& workFolder) {
    if (info.sources.empty()) {
        platform::debugPrintf("no package file\n");
        return DecompressResult::noSource;
    }
    const std::string name = discovery::packageFileName(info, info.sources.front(), 1);
    const std::string archivePath = !name.empty() && name.front() == platform::kPathSeparator
                                        ? name
                                        : inFolder(packageFolder, name);
    platform::debugPrintf("%s\n", archivePath.c_str());
    const std::string destination = decompressDestination(workFolder, info.type);
    if (destination.empty()) return DecompressResult::unknownType;
    const std::string folder = withoutTrailingSeparators(destination);
    FileResult deleted = util::deleteDirectory(folder);
    platform::debugPrintf("deleteDirectory(%s)=%d\n", folder.c_str(), toInt(deleted));
    return extractArchive(archivePath, folder);
}

}  // namespace

std::string decompressFolderName(std::int32_t type) {
    const discovery::PackageTypeRow* row = discovery::packageTypeRow(type);
    return row == nullptr ? std::string() : row->unpackFolder;
}

std::string decompressDestination(const std::string& workFolder, std::int32_t type) {
    const std::string name = decompressFolderName(type);
    if (name.empty()) return {};
    return inFolder(workFolder, "_decompress_") + platform::kPathSeparator + name +
           platform::kPathSeparator;
}

DecompressResult extractArchive(const std::string& firstVolumePath,
                                const std::string& destinationFolder) {
    Utf8ThreadLocale utf8;  // outlives the reader and writer below
    Extraction extraction;
    DecompressResult result = extraction.run(firstVolumePath, destinationFolder);
    platform::debugPrintf("extractArchive(%s)=%d\n", firstVolumePath.c_str(), toInt(result));
    if (result != DecompressResult::done) platform::debugPrintf("%s\n", extraction.cause().c_str());
    return result;
}

DecompressResult decompressPackage(const discovery::UpdateInfo& info,
                                   const std::string& packageFolder, const std::string& workFolder,
                                   Progress& progress) {
    const discovery::PackageTypeRow* row = discovery::packageTypeRow(info.type);
    if (row != nullptr && row->unpackingText != nullptr) progress.setStatus(translate(row->unpackingText));
    DecompressResult result = unpackPackage(info, packageFolder, workFolder);
    platform::debugPrintf("decompressPackage(%s)=%d\n", discovery::packageTypeWord(info.type), toInt(result));
    return result;
}

}  // namespace vortel::install
