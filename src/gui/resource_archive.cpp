/*
 * Places a ZIP file in the program's read-only data at build time and reads single entries from
 * it. The two assembler labels mark its start and end, and their distance is its size. A lookup
 * walks the entries in order and unpacks the match into a new buffer, which openResource then
 * wraps in a stream that owns it.
 */
#include "gui/resource_archive.h"

#include <wx/mstream.h>
#include <wx/zipstrm.h>

// The archive is built by resources/CMakeLists.txt; its path comes in as VORTEL_RESOURCE_ZIP.
__asm__(".section .rodata\n"
        ".balign 16\n"
        ".global vortel_resources_begin\n"
        "vortel_resources_begin:\n"
        ".incbin \"" VORTEL_RESOURCE_ZIP "\"\n"
        ".global vortel_resources_end\n"
        "vortel_resources_end:\n"
        ".previous\n");
// Declared as arrays so that the names stand for the labels' addresses; a pointer would take the
// archive's first bytes for an address.
extern "C" const char vortel_resources_begin[];
extern "C" const char vortel_resources_end[];

namespace vortel::gui {
namespace {

// A stream that owns the bytes it serves.
class OwningMemoryStream : public wxMemoryInputStream {
public:
    // The base class is set up before bytes_, so the buffer's address is read before the pointer
    // moves. Moving the unique_ptr leaves the buffer where it is.
    explicit OwningMemoryStream(std::unique_ptr<std::vector<char>> bytes)
        : wxMemoryInputStream(bytes->data(), bytes->size()), bytes_(std::move(bytes)) {}

private:
    std::unique_ptr<std::vector<char>> bytes_;
};

}  // namespace

std::string_view resourceArchiveBytes() {
    return {vortel_resources_begin, static_cast<std::size_t>(vortel_resources_end - vortel_resources_begin)};
}

std::unique_ptr<std::vector<char>> readResourceFrom(std::string_view archive, const std::string& name) {
    wxMemoryInputStream bytes(archive.data(), archive.size());
    wxZipInputStream zip(bytes);
    const wxString wanted = wxString::FromUTF8(name.c_str());
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry())) {
        if (entry->IsDir() || entry->GetName(wxPATH_UNIX) != wanted) continue;
        if (!zip.OpenEntry(*entry)) return nullptr;
        const wxFileOffset size = entry->GetSize();
        // A negative size means that the entry's length is unknown, so no buffer can be made for
        // it.
        if (size < 0) return nullptr;
        auto content = std::make_unique<std::vector<char>>(static_cast<std::size_t>(size));
        if (size > 0) zip.Read(content->data(), content->size());
        // A short read gives null rather than a partly filled buffer. An empty entry skips the
        // read and gives an empty vector, not null.
        if (static_cast<wxFileOffset>(zip.LastRead()) != size && size > 0) return nullptr;
        return content;
    }
    return nullptr;
}

std::unique_ptr<std::vector<char>> readResource(const std::string& name) {
    return readResourceFrom(resourceArchiveBytes(), name);
}

std::unique_ptr<wxMemoryInputStream> openResource(const std::string& name) {
    std::unique_ptr<std::vector<char>> content = readResource(name);
    if (!content) return nullptr;
    return std::make_unique<OwningMemoryStream>(std::move(content));
}

}  // namespace vortel::gui
