/*
 * Walks the block headers of RAR4 and RAR5 volumes and follows the volume names until a volume
 * says that the archive ends. findVolumeSet drives it: for each path it calls readVolumeLayout,
 * which picks the block reader by signature, compares the result with the layout of the volume
 * before, and asks nextVolumeName for the next path. The block readers jump from header to header
 * over the data areas. They leave whole false when they stop early, so the other fields of a
 * layout count only once whole is true.
 */
#include "install/volume_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>

#include "platform/ascii_case.h"
#include "platform/descriptor.h"
#include "platform/file_system.h"

namespace vortel::install {
namespace {

// The two signatures agree in six bytes and part at the seventh, 0x00 against 0x01, so no file can
// match both.
constexpr unsigned char kRar4Signature[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr unsigned char kRar5Signature[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};

// RAR4 blocks: 7 bytes of CRC16, type, flags and header size, then the rest of the header, then
// (for long blocks) a data area whose size follows the 7 bytes.
constexpr std::uint8_t kRar4Main = 0x73;
constexpr std::uint8_t kRar4File = 0x74;
constexpr std::uint8_t kRar4Service = 0x7A;
constexpr std::uint8_t kRar4End = 0x7B;
constexpr std::size_t kRar4BaseSize = 7;
constexpr std::size_t kRar4FileFixedSize = 32;  // a file header up to its name
constexpr std::uint16_t kRar4LongBlock = 0x8000;
constexpr std::uint16_t kRar4MainSolid = 0x0008;
constexpr std::uint16_t kRar4MainEncrypted = 0x0080;
constexpr std::uint16_t kRar4SplitBefore = 0x0001;
constexpr std::uint16_t kRar4SplitAfter = 0x0002;
constexpr std::uint16_t kRar4Large = 0x0100;
constexpr std::uint16_t kRar4EndNextVolume = 0x0001;

// RAR5 blocks: CRC32, header size (variable-length number), then the header: type, flags,
// optional extra-area and data sizes, fields; then the data area.
constexpr std::uint64_t kRar5Main = 1;
constexpr std::uint64_t kRar5File = 2;
constexpr std::uint64_t kRar5Encryption = 4;
constexpr std::uint64_t kRar5End = 5;
constexpr std::uint64_t kRar5HasExtra = 0x01;
constexpr std::uint64_t kRar5HasData = 0x02;
constexpr std::uint64_t kRar5SplitBefore = 0x08;
constexpr std::uint64_t kRar5SplitAfter = 0x10;
constexpr std::uint64_t kRar5MainSolid = 0x04;
constexpr std::uint64_t kRar5EndNextVolume = 0x01;
// Limits what a damaged header size can make readRar5Blocks allocate: 2 << 20 is 2097152 bytes.
constexpr std::uint64_t kRar5MaxHeader = 2 << 20;
constexpr std::size_t kRar5MaxNumber = 10;  // bytes of a variable-length number

// A volume opened for reading at any offset; closed by the destructor.
class VolumeFile {
  public:
    // Neither a link nor a pipe is a volume: opened without following or blocking, then checked.
    explicit VolumeFile(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)) {
        struct stat st;
        // Asks the open descriptor, not the path, so the answer is about the very file that readAt
        // reads.
        if (fd_.valid() && ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode)) {
            size_ = static_cast<std::uint64_t>(st.st_size);
            regular_ = true;
        }
    }

    bool ok() const { return regular_; }
    std::uint64_t size() const { return size_; }

    // Exactly count bytes at offset; false past the end or on a read error.
    bool readAt(std::uint64_t offset, void* out, std::size_t count) const {
        auto* to = static_cast<unsigned char*>(out);
        while (count > 0) {
            // pread may deliver less than asked, so the loop goes on with the rest; 0 bytes means
            // the end of the file. A count of 0 succeeds without any read.
            ssize_t n = ::pread(fd_.get(), to, count, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            to += n;
            offset += static_cast<std::uint64_t>(n);
            count -= static_cast<std::size_t>(n);
        }
        return true;
    }

  private:
    platform::Descriptor fd_;
    std::uint64_t size_ = 0;
    bool regular_ = false;
};

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t le32(const std::uint8_t* p) {
    // Each byte is widened before its shift: p[3] as a plain int shifted by 24 would overflow from
    // 0x80 on.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A RAR5 variable-length number at bytes[at], seven bits per byte, low bits first.
bool readNumber(const std::vector<std::uint8_t>& bytes, std::size_t& at, std::uint64_t& value) {
    value = 0;
    // The bytes 0x85 0x02 give 5 + (2 << 7) = 261. The last shift is 63, so an eleventh byte is
    // never taken. False means that no byte without the high bit came in time; at has moved by
    // then.
    for (unsigned shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
        std::uint8_t byte = bytes[at++];
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

// True when a data area of size bytes starting at offset lies inside the file.
bool fits(const VolumeFile& file, std::uint64_t offset, std::uint64_t size) {
    // Subtracting after the first test cannot wrap, whereas offset + size could for a huge size
    // field. In a file of 1000 bytes, 100 bytes at 900 fit and 101 do not.
    return offset <= file.size() && size <= file.size() - offset;
}

// Counts a file block: one that continues an entry from the previous volume starts no entry.
void noteFileBlock(VolumeLayout& layout, bool& seenFile, bool splitBefore, bool splitAfter) {
    // An entry spread over three volumes is counted in the first of them alone, so the sum in
    // findVolumeSet counts it once. The first file block decides startsInsideEntry, the last one
    // endsInsideEntry.
    if (!splitBefore) {
        ++layout.entries;
    } else if (!seenFile) {
        layout.startsInsideEntry = true;
    }
    seenFile = true;
    layout.endsInsideEntry = splitAfter;
}

// A volume without an end block goes on exactly when its last entry does.
void reachedEndOfFile(VolumeLayout& layout) {
    layout.whole = true;
    layout.continues = layout.endsInsideEntry;
}

void readRar4Blocks(const VolumeFile& file, VolumeLayout& layout) {
    std::uint64_t at = sizeof kRar4Signature;
    bool seenFile = false;
    std::uint8_t header[kRar4FileFixedSize + 8];
    for (;;) {
        if (at == file.size()) return reachedEndOfFile(layout);
        if (!file.readAt(at, header, kRar4BaseSize)) return;
        const std::uint8_t type = header[2];
        const std::uint16_t flags = le16(header + 3);
        const std::uint16_t size = le16(header + 5);
        // A size of at least 7 also moves at forward on each round, so the walk comes to an end.
        if (size < kRar4BaseSize || !fits(file, at, size)) return;
        std::uint64_t data = 0;
        if (type == kRar4End) {
            // The end block's flag decides here, not the last entry: a volume may end between two
            // entries and still go on. Bytes after this block are not looked at.
            layout.whole = true;
            layout.continues = (flags & kRar4EndNextVolume) != 0;
            return;
        }
        if (type == kRar4Main) {
            if (flags & kRar4MainEncrypted) return;  // file headers cannot be read
            layout.solid = (flags & kRar4MainSolid) != 0;
        } else if (type == kRar4File || type == kRar4Service) {
            const bool large = (flags & kRar4Large) != 0;
            const std::size_t fixed = kRar4FileFixedSize + (large ? 8 : 0);
            // Read again from the block's start, so the offsets below count from there. With
            // large, the upper half of the data size lies at 32: a low half of 16 and an upper
            // half of 1 make 4294967312.
            if (size < fixed || !file.readAt(at, header, fixed)) return;
            data = le32(header + 7);
            if (large) data |= static_cast<std::uint64_t>(le32(header + kRar4FileFixedSize)) << 32;
            if (type == kRar4File) {
                noteFileBlock(layout, seenFile, (flags & kRar4SplitBefore) != 0,
                              (flags & kRar4SplitAfter) != 0);
            }
        } else if (flags & kRar4LongBlock) {
            // This overwrites the base header from index 0; type, flags and size were copied out
            // before.
            if (size < kRar4BaseSize + 4 || !file.readAt(at + kRar4BaseSize, header, 4)) return;
            data = le32(header);
        }
        at += size;
        if (!fits(file, at, data)) return;
        at += data;
    }
}

void readRar5Blocks(const VolumeFile& file, VolumeLayout& layout) {
    std::uint64_t at = sizeof kRar5Signature;
    bool seenFile = false;
    std::vector<std::uint8_t> header;
    for (;;) {
        if (at == file.size()) return;  // cut where a block would begin: the end block is missing
        // CRC32, then the header size as a variable-length number.
        header.resize(static_cast<std::size_t>(
            std::min<std::uint64_t>(4 + kRar5MaxNumber, file.size() - at)));
        // Near the end fewer than 14 bytes may remain, so the read asks for no more than there is.
        // With 4 or fewer left, readNumber finds no byte and the walk stops.
        if (!file.readAt(at, header.data(), header.size())) return;
        std::size_t sizeEnd = 4;
        std::uint64_t headerSize = 0;
        if (!readNumber(header, sizeEnd, headerSize)) return;
        if (headerSize == 0 || headerSize > kRar5MaxHeader ||
            !fits(file, at + sizeEnd, headerSize)) {
            return;
        }
        header.resize(static_cast<std::size_t>(headerSize));
        if (!file.readAt(at + sizeEnd, header.data(), header.size())) return;
        std::size_t field = 0;
        std::uint64_t type = 0, flags = 0, extra = 0, data = 0;
        // These fields have variable lengths, so they must be read in this order, the optional
        // ones exactly when their flag is set. The value of extra is not added to at, as
        // headerSize covers the extra area.
        if (!readNumber(header, field, type) || !readNumber(header, field, flags)) return;
        if ((flags & kRar5HasExtra) && !readNumber(header, field, extra)) return;
        if ((flags & kRar5HasData) && !readNumber(header, field, data)) return;
        if (type == kRar5End) {
            std::uint64_t endFlags = 0;
            if (!readNumber(header, field, endFlags)) return;
            layout.whole = true;
            layout.continues = (endFlags & kRar5EndNextVolume) != 0;
            return;
        }
        if (type == kRar5Encryption) return;  // file headers cannot be read
        if (type == kRar5Main) {
            std::uint64_t archiveFlags = 0;
            if (!readNumber(header, field, archiveFlags)) return;
            layout.solid = (archiveFlags & kRar5MainSolid) != 0;
        } else if (type == kRar5File) {
            noteFileBlock(layout, seenFile, (flags & kRar5SplitBefore) != 0,
                          (flags & kRar5SplitAfter) != 0);
        }
        // A block at 8 with sizeEnd 5, headerSize 10 and 100 bytes of data puts the next one at
        // 123. Types not handled above are skipped by the same sum.
        at += sizeEnd + headerSize;
        if (!fits(file, at, data)) return;
        at += data;
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Adds one to the decimal number in text[first, last), carrying; a number of nines grows a digit.
void incrementDigits(std::string& text, std::size_t first, std::size_t last) {
    // Works from the last digit: "09" becomes "10" in place, while "99" turns to "00" and then
    // gets a 1 in front, "100".
    for (std::size_t at = last; at > first; --at) {
        if (text[at - 1] != '9') {
            ++text[at - 1];
            return;
        }
        text[at - 1] = '0';
    }
    text.insert(first, 1, '1');
}


// Keeps the volumes accepted so far but drops their entry count, which could pass for that of a
// whole set.
VolumeSet failed(VolumeSet set, VolumeSetStatus status, const std::string& path, const char* what) {
    set.status = status;
    set.problem = path + ": " + what;
    set.entries = 0;
    return set;
}

}  // namespace

std::string nextVolumeName(const std::string& volume) {
    const std::size_t nameStart = volume.find_last_of('/') + 1;  // 0 when there is no folder
    const std::string_view name = std::string_view(volume).substr(nameStart);
    if (platform::endsWithIgnoringCase(name, ".rar")) {
        const std::size_t digitsEnd = volume.size() - 4;
        std::size_t digitsStart = digitsEnd;
        while (digitsStart > nameStart && isDigit(volume[digitsStart - 1])) --digitsStart;
        // Digits count as a volume number only after ".part": "map.part09.rar" gives
        // "map.part10.rar", but "map1.rar" belongs to the old scheme and gives "map1.r00".
        if (digitsStart < digitsEnd &&
            platform::endsWithIgnoringCase(
                std::string_view(volume).substr(nameStart, digitsStart - nameStart), ".part")) {
            std::string next = volume;
            incrementDigits(next, digitsStart, digitsEnd);
            return next;
        }
        return volume.substr(0, digitsEnd + 2) + "00";  // ".rar" -> ".r00", keeping the case
    }
    const std::size_t size = volume.size();
    // The length test keeps the three indexes inside the name, off the folder part.
    if (name.size() >= 4 && volume[size - 4] == '.' &&
        std::isalpha(static_cast<unsigned char>(volume[size - 3])) && isDigit(volume[size - 2]) &&
        isDigit(volume[size - 1])) {
        std::string next = volume;
        if (next[size - 1] != '9') {
            ++next[size - 1];
        } else if (next[size - 2] != '9') {
            ++next[size - 2];
            next[size - 1] = '0';
        } else if (next[size - 3] != 'z' && next[size - 3] != 'Z') {
            ++next[size - 3];  // ".r99" -> ".s00"
            next[size - 2] = next[size - 1] = '0';
        } else {
            return {};
        }
        return next;
    }
    return {};
}

VolumeLayout readVolumeLayout(const std::string& path) {
    VolumeLayout layout;
    VolumeFile file(path);
    if (!file.ok()) return layout;
    unsigned char signature[sizeof kRar5Signature] = {};
    // A file shorter than 8 bytes is read as far as it goes; the tests on got keep unread bytes
    // out of the comparison.
    std::size_t got =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof signature, file.size()));
    if (!file.readAt(0, signature, got)) return layout;
    if (got == sizeof kRar5Signature && std::equal(signature, signature + got, kRar5Signature)) {
        layout.format = ArchiveFormat::rar5;
        readRar5Blocks(file, layout);
    } else if (got >= sizeof kRar4Signature &&
               std::equal(kRar4Signature, kRar4Signature + sizeof kRar4Signature, signature)) {
        layout.format = ArchiveFormat::rar4;
        readRar4Blocks(file, layout);
    }
    return layout;
}

VolumeSet findVolumeSet(const std::string& firstVolume) {
    VolumeSet set;
    VolumeLayout previous;
    std::string path = firstVolume;
    for (;;) {
        if (!platform::exists(path)) {
            return failed(std::move(set), VolumeSetStatus::volumeMissing, path, "missing");
        }
        VolumeLayout layout = readVolumeLayout(path);
        if (layout.format == ArchiveFormat::unknown) {
            return failed(std::move(set), VolumeSetStatus::volumeDamaged, path, "not a RAR volume");
        }
        // Must come before the fields below are used: a walk that stopped early leaves them half
        // filled.
        if (!layout.whole) {
            return failed(std::move(set), VolumeSetStatus::volumeDamaged, path,
                          "cut short, encrypted or unreadable");
        }
        if (set.volumes.empty() && layout.startsInsideEntry) {
            return failed(std::move(set), VolumeSetStatus::volumeMissing, path,
                          "starts inside an entry; the volume before it is missing");
        }
        // Both sides of the cut must agree: an entry that runs over the edge needs a continuation
        // at the start of this volume, and one that ended needs none.
        if (!set.volumes.empty() && (layout.format != previous.format ||
                                     layout.startsInsideEntry != previous.endsInsideEntry)) {
            return failed(std::move(set), VolumeSetStatus::volumeDamaged, path,
                          "does not continue the volume before it");
        }
        set.entries += layout.entries;
        set.volumes.push_back(path);
        // status starts as volumeMissing and becomes complete only here, at the first volume that
        // does not go on.
        if (!layout.continues) {
            set.status = VolumeSetStatus::complete;
            return set;
        }
        previous = layout;
        path = nextVolumeName(path);
        if (path.empty()) {
            return failed(std::move(set), VolumeSetStatus::volumeMissing, set.volumes.back(),
                          "announces a next volume but has no volume number in its name");
        }
    }
}

}  // namespace vortel::install
