/*
 * Produces RAR4 archives by writing block after block to one open volume at a time. writeRar4
 * opens the first volume, sends each member through writeMember and closes with the last end
 * block. VolumeWriter counts the bytes used, and writeMember asks it for the room left to decide
 * where to cut. A file header goes out before its data with a CRC of zero and is rewritten once
 * the data has passed through, so generated data need not be in memory as a whole. A failed step
 * ends the run with an empty list.
 */
#include "rar4_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace vortel::test {
namespace {

constexpr std::uint8_t kMarker[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr std::uint8_t kMainHead = 0x73;
constexpr std::uint8_t kFileHead = 0x74;
constexpr std::uint8_t kEndHead = 0x7B;

constexpr std::uint16_t kMainVolume = 0x0001;
constexpr std::uint16_t kMainNewNumbering = 0x0010;
constexpr std::uint16_t kMainFirstVolume = 0x0100;

constexpr std::uint16_t kFileSplitBefore = 0x0001;
constexpr std::uint16_t kFileSplitAfter = 0x0002;
constexpr std::uint16_t kFileDirectory = 0x00E0;
constexpr std::uint16_t kFileLarge = 0x0100;
constexpr std::uint16_t kFileUnicode = 0x0200;
constexpr std::uint16_t kLongBlock = 0x8000;

constexpr std::uint16_t kEndNextVolume = 0x0001;
constexpr std::uint16_t kEndVolumeNumber = 0x0008;

constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint8_t kUnpackVersion = 20;
constexpr std::uint8_t kMethodStore = 0x30;
constexpr std::uint32_t kDosTime = ((2024u - 1980u) << 25) | (1u << 21) | (1u << 16);  // 2024-01-01
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kFolderMode = 040755;

// Both sizes include the 7 bytes each block starts with (CRC 2, type 1, flags 2, size 2): 7 + 6
// reserved bytes here, 7 + 25 bytes of fixed fields for a file. They must match what openNext and
// fileHeader write, since the room is worked out from them.
constexpr std::size_t kMainHeaderSize = 13;
constexpr std::size_t kFileHeaderFixedSize = 32;
constexpr std::size_t kChunk = 1 << 20;

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Writes only the low 32 bits, so a 64-bit size takes two calls: for 5 GiB the low half is
// 0x40000000 and the high half, passed shifted down by 32, is 1.
void put32(Bytes& out, std::uint64_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A whole block header: CRC16 (low half of the CRC32 of everything after it), type, flags, size.
Bytes block(std::uint8_t type, std::uint16_t flags, const Bytes& body) {
    Bytes out = {0, 0, type};
    put16(out, flags);
    put16(out, static_cast<std::uint32_t>(7 + body.size()));
    out.insert(out.end(), body.begin(), body.end());
    std::uint32_t crc =
        static_cast<std::uint32_t>(::crc32(0, out.data() + 2, static_cast<uInt>(out.size() - 2)));
    out[0] = static_cast<std::uint8_t>(crc);
    out[1] = static_cast<std::uint8_t>(crc >> 8);
    return out;
}

bool needsLarge(std::uint64_t size) { return size > 0xFFFFFFFFu; }

bool isAscii(const std::string& name) {
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::uint64_t memberSize(const RarMember& member) {
    if (member.directory) return 0;
    return member.fill ? member.size : member.content.size();
}

// Must give the exact length that fileHeader builds, since writeMember takes it off the room
// before the header exists.
std::size_t fileHeaderSize(const RarMember& member) {
    return kFileHeaderFixedSize + (needsLarge(memberSize(member)) ? 8 : 0) + member.name.size();
}

// A file header for one piece of a member. A non-ASCII name is stored as UTF-8 with the Unicode
// flag and no second (encoded) name, which is how readers recognise a UTF-8 name.
Bytes fileHeader(const RarMember& member, std::uint16_t splitFlags, std::uint64_t pieceSize,
                 std::uint32_t crc) {
    std::uint64_t total = memberSize(member);
    // Judged by the whole file and not by the piece, so even a short last piece of a large file
    // has the 8 extra bytes and the header length is the same in every volume.
    bool large = needsLarge(total);
    // The long-block flag tells readers that data follows the header, with its length in the first
    // body field.
    std::uint16_t flags = kLongBlock | splitFlags;
    if (member.directory) flags |= kFileDirectory;
    if (large) flags |= kFileLarge;
    if (!isAscii(member.name)) flags |= kFileUnicode;
    Bytes body;
    put32(body, pieceSize);
    put32(body, total);
    body.push_back(kHostUnix);
    put32(body, crc);
    put32(body, kDosTime);
    body.push_back(kUnpackVersion);
    body.push_back(kMethodStore);
    put16(body, static_cast<std::uint32_t>(member.name.size()));
    put32(body, member.mode != 0 ? member.mode : member.directory ? kFolderMode : kFileMode);
    if (large) {
        put32(body, pieceSize >> 32);
        put32(body, total >> 32);
    }
    body.insert(body.end(), member.name.begin(), member.name.end());
    return block(kFileHead, flags, body);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes volumes one after another and keeps track of the room left in the current one.
class VolumeWriter {
  public:
    VolumeWriter(std::string folder, std::string base, const Rar4Options& options)
        : folder_(std::move(folder)), base_(std::move(base)), options_(options) {}

    bool openNext() {
        // paths_ has not grown yet, so its size is the 0-based index of the new volume.
        std::string path = folder_ + "/" + rar4VolumeName(base_, paths_.size(), options_);
        file_.reset(std::fopen(path.c_str(), "wb"));
        if (!file_) return false;
        paths_.push_back(path);
        used_ = 0;
        std::uint16_t flags = 0;
        if (split()) {
            flags |= kMainVolume;
            if (options_.naming == VolumeNaming::partN) flags |= kMainNewNumbering;
            if (paths_.size() == 1) flags |= kMainFirstVolume;
        }
        Bytes body(kMainHeaderSize - 7, 0);  // reserved fields
        return write(Bytes(std::begin(kMarker), std::end(kMarker))) &&
               write(block(kMainHead, flags, body));
    }

    // The end block of a split archive also holds a 2-byte volume number, which makes it 9 bytes
    // long and not 7, as endSize() counts. release() gives up the file before fclose, so the
    // deleter does not close it a second time, and an error on the final flush still reaches the
    // caller.
    bool closeCurrent(bool last) {
        std::uint16_t flags = 0;
        Bytes body;
        if (split()) {
            flags = kEndVolumeNumber | (last ? 0 : kEndNextVolume);
            put16(body, static_cast<std::uint32_t>(paths_.size() - 1));
        }
        bool ok = write(block(kEndHead, flags, body));
        return std::fclose(file_.release()) == 0 && ok;
    }

    // Bytes that still fit before the end block.
    std::uint64_t room() const {
        if (!split()) return UINT64_MAX;
        std::uint64_t limit = options_.volumeSize - endSize();
        return used_ < limit ? limit - used_ : 0;
    }
    // True while only the marker (7 bytes) and the main header (13) are in the volume.
    bool fresh() const { return used_ == sizeof kMarker + kMainHeaderSize; }

    bool write(const Bytes& bytes) { return write(bytes.data(), bytes.size()); }
    bool write(const void* data, std::size_t count) {
        used_ += count;
        return std::fwrite(data, 1, count, file_.get()) == count;
    }

    // Rewrites bytes written earlier at position of the current volume.
    bool rewrite(long position, const Bytes& bytes) {
        return std::fseek(file_.get(), position, SEEK_SET) == 0 &&
               std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) == bytes.size() &&
               std::fseek(file_.get(), 0, SEEK_END) == 0;
    }
    long position() const { return std::ftell(file_.get()); }

    const std::vector<std::string>& paths() const { return paths_; }

  private:
    bool split() const { return options_.volumeSize > 0; }
    std::uint64_t endSize() const { return split() ? 9 : 7; }

    std::string folder_;
    std::string base_;
    Rar4Options options_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::vector<std::string> paths_;
    std::uint64_t used_ = 0;
};

// Streams bytes [offset, offset + count) of member into the volume; crcs run over them.
bool writeData(VolumeWriter& out, const RarMember& member, std::uint64_t offset,
               std::uint64_t count, std::uint32_t& pieceCrc, std::uint32_t& fileCrc) {
    std::vector<char> buffer;
    while (count > 0) {
        // Chunks of 1 MiB limit the buffer for generated data and keep the count within zlib's
        // uInt.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kChunk));
        const char* data = nullptr;
        if (member.fill) {
            buffer.resize(n);
            member.fill(offset, buffer.data(), n);
            data = buffer.data();
        } else {
            data = member.content.data() + offset;
        }
        auto bytes = reinterpret_cast<const Bytef*>(data);
        pieceCrc = static_cast<std::uint32_t>(::crc32(pieceCrc, bytes, static_cast<uInt>(n)));
        // fileCrc runs on from piece to piece, while the caller starts pieceCrc at zero for each
        // one.
        fileCrc = static_cast<std::uint32_t>(::crc32(fileCrc, bytes, static_cast<uInt>(n)));
        if (!out.write(data, n)) return false;
        offset += n;
        count -= n;
    }
    return true;
}

// Writes one member, split over as many volumes as it needs.
bool writeMember(VolumeWriter& out, const RarMember& member) {
    const std::uint64_t total = memberSize(member);
    const std::size_t headerSize = fileHeaderSize(member);
    std::uint64_t offset = 0;
    std::uint32_t fileCrc = 0;
    // The body runs at least once, so an empty file or a folder still gets its header.
    do {
        std::uint64_t needed = headerSize + (offset < total ? 1 : 0);
        // With data left, at least one byte must fit behind the header. If a fresh volume is too
        // small, the next one would be too, so the call fails instead of opening volumes without
        // end.
        if (out.room() < needed) {
            if (out.fresh() || !out.closeCurrent(false) || !out.openNext() || out.room() < needed) {
                return false;
            }
        }
        // With 100-byte volumes and a 5-letter name, the header takes 37 bytes and a fresh volume
        // has 100 - 9 - 20 = 71 bytes of room. So 34 bytes of data go in, and a 50-byte file
        // leaves 16 for the next volume.
        std::uint64_t piece = std::min<std::uint64_t>(total - offset, out.room() - headerSize);
        std::uint16_t split =
            (offset > 0 ? kFileSplitBefore : 0) | (offset + piece < total ? kFileSplitAfter : 0);
        long headerAt = out.position();
        if (!out.write(fileHeader(member, split, piece, 0))) return false;
        std::uint32_t pieceCrc = 0;
        if (!writeData(out, member, offset, piece, pieceCrc, fileCrc)) return false;
        offset += piece;
        // A piece that continues carries the CRC of its own bytes; the last one that of the file.
        std::uint32_t crc = (split & kFileSplitAfter) ? pieceCrc : fileCrc;
        if (!out.rewrite(headerAt, fileHeader(member, split, piece, crc))) return false;
    } while (offset < total);
    return true;
}

}  // namespace

std::string rar4VolumeName(const std::string& base, std::size_t index, const Rar4Options& options) {
    if (options.volumeSize == 0) return base + ".rar";
    char suffix[32];
    if (options.naming == VolumeNaming::partN) {
        // The width is a minimum: with digits 2, index 0 gives .part01.rar and index 99 gives
        // .part100.rar.
        std::snprintf(suffix, sizeof suffix, ".part%0*zu.rar", options.digits, index + 1);
    } else if (index == 0) {
        std::snprintf(suffix, sizeof suffix, ".rar");
    } else {
        // Index 1 gives .r00, index 100 gives .r99 and index 101 gives .s00.
        std::snprintf(suffix, sizeof suffix, ".%c%02zu", static_cast<char>('r' + (index - 1) / 100),
                      (index - 1) % 100);
    }
    return base + suffix;
}

std::vector<std::string> writeRar4(const std::string& folder, const std::string& base,
                                   const std::vector<RarMember>& members,
                                   const Rar4Options& options) {
    VolumeWriter out(folder, base, options);
    if (!out.openNext()) return {};
    for (const RarMember& member : members) {
        if (!writeMember(out, member)) return {};
    }
    if (!out.closeCurrent(true)) return {};
    return out.paths();
}

}  // namespace vortel::test
