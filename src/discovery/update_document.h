// Reads a whole update description document (root "updateinfos") into an update list: the
// update server's answer, a local control file, or `vortel-cli parse`.
//
// Any thread; the list must not be read by another thread meanwhile.
#pragma once

#include <string>
#include <string_view>

#include "discovery/update_info.h"

namespace vortel::discovery {

enum class DocumentResult : int {
    ok = 0,          // read; the list may still have gained nothing
    unreadable = 1,  // the file cannot be opened or read (file form only; no debug line)
    notXml = 2,      // not a well-formed XML document, an empty one included;
                     // debug line "cudocload error\n"
    wrongRoot = 3,   // the root element is not named exactly "updateinfos";
                     // debug line "cuno updateinfos\n"
    misaligned = 4,  // refresh only: the descriptions no longer line up with the records;
                     // debug line "cushifted\n"
    untrusted = 5,   // trusted keys are set and the document's signature, serial, date or the
                     // query it answers refuses it (vetted_document.h); nothing was read
};

enum class ReadMode {
    // Each description that reads is appended; one that fails is dropped.
    append,
    // The descriptions are read again into the records already in the list, in order: the
    // k-th description that reads replaces the k-th record in place (read into a copy that
    // clearUpdateInfo emptied, so texts the document leaves out keep their old values). A
    // description that fails takes no position. The re-read must map one to one onto the
    // list: as many descriptions that read as records, each naming its record's type, and,
    // where two records share a type, its version and place as well (and no two such records
    // alike). Any other re-read is refused (misaligned, the reason in problem), the list
    // untouched: no record disappears, moves or takes another's sources, and one held by
    // reference stays valid.
    refresh,
};

// Parses bytes as XML (encoding from the BOM or declaration, UTF-8 by default; comments are
// kept so that one inside "hash" rejects its source; blank text nodes are dropped) and reads
// each child element of the root with readUpdateInfo. On failure the list is untouched and,
// when problem is given, it receives a one-line reason.
DocumentResult readUpdateDocument(std::string_view bytes, UpdateInfos& list, ReadMode mode,
                                  std::string* problem = nullptr);

// The bytes of the file at path (a native path or a device path): ok, or unreadable with the
// reason in problem.
DocumentResult readDocumentBytes(const std::string& path, std::string& bytes, std::string* problem = nullptr);

// The same for the file at path (a native path or a device path).
DocumentResult readUpdateDocumentFile(const std::string& path, UpdateInfos& list, ReadMode mode,
                                      std::string* problem = nullptr);

}  // namespace vortel::discovery
