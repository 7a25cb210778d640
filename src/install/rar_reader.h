// The RAR reader: the UnRAR library of the RAR authors (the one reader of every RAR form makers
// ship: RAR 1.5 to 4.x and RAR5, solid, multi-volume in either naming, file references, BLAKE2
// and recovery records), behind a handle that closes itself.
//
// The library decodes and checks; it never writes a file here. Entries are decoded in test
// mode, and their bytes handed to the caller's sink, so that where and how a file is written
// stays the caller's own rule. The library opens the further volumes by itself from the first
// one's name, and says which one it could not find.
//
// Threads: the library keeps its error status in one object of its own for the whole process,
// so a reader holds a process-wide lock from open to close: one archive is read at a time.
// Texts: names and paths are UTF-8; the library is handed wide text, so the calling thread's
// locale must convert UTF-8 (see decompression.cpp) for volume names beyond ASCII.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vortel::install {

// What the library answered, in its own terms (its ERAR_ codes folded into what a caller acts on).
enum class RarStatus {
    ok,
    endOfArchive,
    needsPassword,   // encrypted headers or data, and no password is given
    badData,         // a checksum did not match, or the data ends inside an entry
    badArchive,      // the headers are damaged
    unknownFormat,   // not a RAR archive, or a version the library does not know
    volumeMissing,   // a volume could not be opened (missingVolume() names it)
    stoppedBySink,   // the sink refused bytes
    readFailed,
    otherFailure,
};

// How an entry refers to other data instead of holding its own.
enum class RarRedirect {
    none,
    unixLink,
    windowsLink,
    junction,
    hardLink,   // the same data as an earlier entry (stored once)
    fileCopy,   // "rar a -oi": a copy of an earlier entry with identical bytes
    unknown,
};

struct RarEntry {
    std::string name;  // as stored, UTF-8, either separator possible
    std::uint64_t size = 0;
    bool directory = false;
    bool encrypted = false;
    bool splitBefore = false;   // continues from the previous volume
    std::uint32_t hostOs = 0;   // 0 MS-DOS, 1 OS/2, 2 Windows, 3 Unix (RAR5: 0 Windows, 1 Unix)
    std::uint32_t attributes = 0;
    bool unixHost = false;
    RarRedirect redirect = RarRedirect::none;
    std::string target;          // the earlier entry's name for a copy or a hard link
    std::int64_t modifiedSeconds = 0;  // Unix time; 0 when the archive gives none
    std::uint32_t modifiedNanoseconds = 0;
};

class RarReader {
  public:
    // A sink takes the bytes of the entry being decoded, in order; false stops the decoding.
    using Sink = std::function<bool(const unsigned char* bytes, std::size_t size)>;

    enum class Mode { list, extract };

    RarReader();
    RarReader(const RarReader&) = delete;
    RarReader& operator=(const RarReader&) = delete;
    ~RarReader();

    // Opens the archive whose first volume is path (a native path). In list mode entries are
    // only named; in extract mode each can be decoded.
    RarStatus open(const std::string& path, Mode mode);
    bool solid() const { return solid_; }
    bool headersEncrypted() const { return headersEncrypted_; }

    // The next entry's header; endOfArchive after the last.
    RarStatus next(RarEntry& entry);
    // Decodes the entry last named by next into sink, checking its data against its checksum.
    RarStatus decode(const Sink& sink);
    // Moves past the entry last named by next without handing out its bytes.
    RarStatus skip();

    // The volume the library asked for and could not find; empty when none was missing.
    const std::string& missingVolume() const { return missingVolume_; }

  private:
    static int callback(unsigned int message, long self, long first, long second);
    int onCallback(unsigned int message, long first, long second);

    std::unique_lock<std::mutex> lock_;
    void* handle_ = nullptr;
    const Sink* sink_ = nullptr;
    bool sinkRefused_ = false;
    bool solid_ = false;
    bool headersEncrypted_ = false;
    std::string missingVolume_;
};

// The library's version ("6.21"), for the About box.
std::string rarLibraryVersion();

}  // namespace vortel::install
