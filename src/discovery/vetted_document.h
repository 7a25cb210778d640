// Reading an update document that trusted keys may have to vouch for: the update server's
// answer, a control file, and the version query's answer. With the setting trustedKeys empty
// this is the plain reading of update_document.h, byte for byte as before; with keys set, a
// document is refused before anything is read from it unless trust::vetDocument trusts it,
// and a list read from one raises the record of serials seen (trust/serial_record.h).
//
// Any thread; the list must not be read by another thread meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "discovery/update_document.h"
#include "discovery/update_info.h"
#include "trust/document_trust.h"

namespace vortel::discovery {

// What a document must prove, and where the highest serial of its kind is kept.
struct DocumentTrust {
    std::string trustedKeys;           // the setting; empty: nothing to prove
    trust::TrustExpectation expected;  // what it answers (highestSerial is looked up here)
    std::string place;                 // its serial record's name; empty: no record kept
};

// An answer of the server at mainServerUrl to the index pair: its serials are kept per server
// and pair, since each pair is a list of its own.
DocumentTrust answerTrust(const std::string& trustedKeys, const std::string& mainServerUrl, std::int32_t mapIndex,
                          std::int32_t programIndex);

// A local control file: one record for every control file.
DocumentTrust controlFileTrust(const std::string& trustedKeys);

// The version query's answer for a program digest (40 hex digits); no serial is kept.
DocumentTrust versionAnswerTrust(const std::string& trustedKeys, const std::string& sha1hash);

// The verdict on bytes, with today's date and the recorded serial of trust's place.
trust::TrustOutcome vetBytes(std::string_view bytes, const DocumentTrust& trust);

// readUpdateDocument after the verdict. A verdict that refuses gives untrusted, the list
// untouched, and the verdict in words in problem. A trusted list's sources are marked
// sizeIsSigned, and its serial is recorded once the list has read. outcome, when given,
// receives the verdict.
DocumentResult readVettedDocument(std::string_view bytes, UpdateInfos& list, ReadMode mode,
                                  const DocumentTrust& trust, std::string* problem = nullptr,
                                  trust::TrustOutcome* outcome = nullptr);

// The same for the file at path (a native path or a device path).
DocumentResult readVettedDocumentFile(const std::string& path, UpdateInfos& list, ReadMode mode,
                                      const DocumentTrust& trust, std::string* problem = nullptr,
                                      trust::TrustOutcome* outcome = nullptr);

}  // namespace vortel::discovery
