/*
 * Walks a RAR archive entry by entry through the UnRAR library's C interface and turns its answers
 * into RarStatus and RarEntry. open takes the process-wide lock and registers the static callback
 * with this reader as its user value. After that the caller alternates: next reads a header, then
 * decode or skip must move past that entry before next is called again. During decode the library
 * hands its data to callback, which passes it through onCallback to the caller's sink. A refusing
 * sink or a missing volume is kept in a member, since the library's return code alone does not
 * tell the caller about it.
 */
#include "install/rar_reader.h"

#include <cstring>
#include <cwchar>
#include <vector>

#define _UNIX  // the library's header names its calling conventions per system
#include <unrar/dll.hpp>
#include <unrar/version.hpp>
#undef _UNIX

namespace vortel::install {
namespace {

constexpr unsigned kNameCapacity = 2048;  // of a link target or copy source, in wide characters
// Callback answers: a positive value lets the library go on, kStop makes it give up the current
// operation.
constexpr int kDecodeOk = 1;
constexpr int kStop = -1;

// The library's error status lives in one object for the process.
std::mutex& libraryLock() {
    // Built on first use, so the lock exists however early a reader is opened.
    static std::mutex lock;
    return lock;
}

// wchar_t is UTF-32 here.
std::string utf8Of(const wchar_t* text) {
    std::string out;
    for (; *text != L'\0'; ++text) {
        const auto c = static_cast<std::uint32_t>(*text);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Six payload bits go into each trailing byte, the rest into the lead: U+00E9 becomes
            // 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A byte that does not begin valid UTF-8 stands for itself.
std::wstring wideOf(const std::string& text) {
    std::wstring out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length; 0 marks a byte that cannot lead,
        // such as a stray continuation byte.
        const std::size_t length = lead < 0x80 ? 1
                                   : (lead >> 5) == 0x06 ? 2
                                   : (lead >> 4) == 0x0E ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        // For length 0 the last branch yields a meaningless value, which is dropped below because
        // valid is already false.
        std::uint32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1Fu) : length == 3 ? (lead & 0x0Fu) : (lead & 0x07u);
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3Fu);
        }
        // A broken sequence advances by one byte only, so the bytes after it are tried afresh. A
        // final 0xE9 announces three bytes, fails the length test and comes out as U+00E9.
        out += static_cast<wchar_t>(valid ? c : lead);
        i += valid ? length : 1;
    }
    return out;
}

// Both password codes fold into one status. ERAR_EOPEN covers the first volume as well as later
// ones, so volumeMissing can come from open itself, with missingVolume() still empty.
RarStatus statusOf(int code) {
    switch (code) {
        case ERAR_SUCCESS: return RarStatus::ok;
        case ERAR_END_ARCHIVE: return RarStatus::endOfArchive;
        case ERAR_MISSING_PASSWORD:
        case ERAR_BAD_PASSWORD: return RarStatus::needsPassword;
        case ERAR_BAD_DATA: return RarStatus::badData;
        case ERAR_BAD_ARCHIVE: return RarStatus::badArchive;
        case ERAR_UNKNOWN_FORMAT: return RarStatus::unknownFormat;
        case ERAR_EOPEN: return RarStatus::volumeMissing;
        case ERAR_EREAD: return RarStatus::readFailed;
        default: return RarStatus::otherFailure;
    }
}

RarRedirect redirectOf(unsigned type) {
    switch (type) {
        case 0: return RarRedirect::none;
        case 1: return RarRedirect::unixLink;
        case 2: return RarRedirect::windowsLink;
        case 3: return RarRedirect::junction;
        case 4: return RarRedirect::hardLink;
        case 5: return RarRedirect::fileCopy;
        default: return RarRedirect::unknown;
    }
}

// A Windows FILETIME (100 ns since 1601) as Unix seconds and nanoseconds.
void setModified(RarEntry& entry, std::uint64_t fileTime) {
    constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
    // Times before 1970 leave the entry's zeros, which read as no time given.
    if (fileTime < kUnixEpoch) return;
    const std::uint64_t since = fileTime - kUnixEpoch;
    // A fileTime 15000000 ticks past the epoch gives 1 second, and the remaining 5000000 ticks
    // give 500000000 ns.
    entry.modifiedSeconds = static_cast<std::int64_t>(since / 10000000ULL);
    entry.modifiedNanoseconds = static_cast<std::uint32_t>((since % 10000000ULL) * 100);
}

}  // namespace

RarReader::RarReader() = default;

RarReader::~RarReader() {
    // The body runs before the members are destroyed, so the archive is closed while lock_ is
    // still held.
    if (handle_ != nullptr) RARCloseArchive(handle_);
}

int RarReader::callback(unsigned int message, long self, long first, long second) {
    return reinterpret_cast<RarReader*>(self)->onCallback(message, first, second);
}

int RarReader::onCallback(unsigned int message, long first, long second) {
    switch (message) {
        case UCM_CHANGEVOLUMEW:
            // RAR_VOL_ASK means the next volume was not found. Stopping here makes the library
            // fail instead of asking again; the other value merely announces a volume it is about
            // to read.
            if (second == RAR_VOL_ASK) {
                missingVolume_ = utf8Of(reinterpret_cast<const wchar_t*>(first));
                return kStop;
            }
            return kDecodeOk;
        case UCM_CHANGEVOLUME:  // the narrow twin of the call above
            return second == RAR_VOL_ASK ? kStop : kDecodeOk;
        case UCM_PROCESSDATA:
            // Without a sink no decode is running, so the bytes are dropped and the library goes
            // on.
            if (sink_ == nullptr) return kDecodeOk;
            if (!(*sink_)(reinterpret_cast<const unsigned char*>(first), static_cast<std::size_t>(second))) {
                sinkRefused_ = true;
                return kStop;
            }
            return kDecodeOk;
        case UCM_NEEDPASSWORD:
        case UCM_NEEDPASSWORDW:
            return kStop;  // no password is ever given: a package is never encrypted
        default:
            return 0;
    }
}

RarStatus RarReader::open(const std::string& path, Mode mode) {
    // The lock is kept even when opening fails, until the reader is destroyed. Open each reader
    // once: a second call would wait for the lock it already holds.
    lock_ = std::unique_lock<std::mutex>(libraryLock());
    std::wstring wide = wideOf(path);
    RAROpenArchiveDataEx data;
    std::memset(&data, 0, sizeof data);
    data.ArcNameW = wide.data();
    data.OpenMode = mode == Mode::list ? RAR_OM_LIST : RAR_OM_EXTRACT;
    data.Callback = &RarReader::callback;
    // The library keeps this address for its callbacks, so the reader must stay where it is while
    // the archive is open; the deleted copy operations also rule out moving it.
    data.UserData = reinterpret_cast<long>(this);
    handle_ = RAROpenArchiveEx(&data);
    headersEncrypted_ = (data.Flags & ROADF_ENCHEADERS) != 0;
    if (handle_ == nullptr) {
        // With encrypted headers the open can fail before the flag is reported, so the password
        // codes set it too.
        if (data.OpenResult == ERAR_MISSING_PASSWORD || data.OpenResult == ERAR_BAD_PASSWORD)
            headersEncrypted_ = true;
        // A null handle never answers ok, even if the library names no error.
        return data.OpenResult == ERAR_SUCCESS ? RarStatus::otherFailure : statusOf(static_cast<int>(data.OpenResult));
    }
    solid_ = (data.Flags & ROADF_SOLID) != 0;
    return RarStatus::ok;
}

RarStatus RarReader::next(RarEntry& entry) {
    // The header is too large for a thread's stack to spare lightly.
    auto header = std::make_unique<RARHeaderDataEx>();
    std::memset(header.get(), 0, sizeof *header);
    std::vector<wchar_t> target(kNameCapacity, L'\0');
    // The library writes the link target into this buffer, which therefore has to outlive the call
    // below.
    header->RedirName = target.data();
    header->RedirNameSize = kNameCapacity;
    const int code = RARReadHeaderEx(handle_, header.get());
    if (code != ERAR_SUCCESS) return statusOf(code);
    // Both texts are cut at their last character, so that utf8Of finds a terminator even when a
    // name fills its buffer.
    header->FileNameW[sizeof header->FileNameW / sizeof(wchar_t) - 1] = L'\0';
    target.back() = L'\0';
    entry = RarEntry{};
    entry.name = utf8Of(header->FileNameW);
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301 bytes. Widening before
    // the shift keeps the high half.
    entry.size = (static_cast<std::uint64_t>(header->UnpSizeHigh) << 32) | header->UnpSize;
    entry.directory = (header->Flags & RHDF_DIRECTORY) != 0;
    entry.encrypted = (header->Flags & RHDF_ENCRYPTED) != 0;
    entry.splitBefore = (header->Flags & RHDF_SPLITBEFORE) != 0;
    entry.hostOs = header->HostOS;
    entry.attributes = header->FileAttr;
    entry.unixHost = header->HostOS == 3;  // the library reports RAR5's hosts in RAR4's numbers
    entry.redirect = redirectOf(header->RedirType);
    entry.target = utf8Of(target.data());
    setModified(entry, (static_cast<std::uint64_t>(header->MtimeHigh) << 32) | header->MtimeLow);
    return RarStatus::ok;
}

RarStatus RarReader::decode(const Sink& sink) {
    // The sink is borrowed for this one call and cleared afterwards, so no later callback can
    // reach a sink that is gone.
    sink_ = &sink;
    sinkRefused_ = false;
    const int code = RARProcessFileW(handle_, RAR_TEST, nullptr, nullptr);
    sink_ = nullptr;
    // The refusal is looked at before the code, so that a stop the caller asked for is not
    // reported as a fault of the archive.
    if (sinkRefused_) return RarStatus::stoppedBySink;
    return statusOf(code);
}

RarStatus RarReader::skip() {
    // In a solid archive the library may still have to decompress the skipped data, as later
    // entries build on it.
    return statusOf(RARProcessFileW(handle_, RAR_SKIP, nullptr, nullptr));
}

std::string rarLibraryVersion() { return std::to_string(RARVER_MAJOR) + "." + std::to_string(RARVER_MINOR); }

}  // namespace vortel::install
