#include "discovery/update_document.h"

#include <fmt/format.h>

#include <cstring>
#include <pugixml.hpp>

#include "discovery/update_info_reader.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace vortel::discovery {
namespace {

constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments;

void setProblem(std::string* problem, std::string text) {
    if (problem != nullptr) *problem = std::move(text);
}

// pugixml accepts a second top-level element; XML does not, and neither do we.
bool hasOneRoot(const pugi::xml_document& document) {
    int elements = 0;
    for (const pugi::xml_node& node : document.children()) {
        if (node.type() == pugi::node_element) ++elements;
    }
    return elements == 1;
}

void appendAll(const pugi::xml_node& root, UpdateInfos& list) {
    for (const pugi::xml_node& element : root.children()) {
        if (element.type() != pugi::node_element) continue;
        UpdateInfo info;
        if (readUpdateInfo(element, info)) list.push_back(std::move(info));
    }
}

// True when each description that reads has the type of the record it would replace (or none):
// a description that once read and now fails would otherwise hand its record to the next one.
bool linesUp(const pugi::xml_node& root, const UpdateInfos& list) {
    std::size_t position = 0;
    for (const pugi::xml_node& element : root.children()) {
        if (element.type() != pugi::node_element) continue;
        UpdateInfo info;
        if (!readUpdateInfo(element, info)) continue;
        if (position < list.size() && info.type != 0 && info.type != list[position].type) {
            return false;
        }
        ++position;
    }
    return true;
}

void refreshAll(const pugi::xml_node& root, UpdateInfos& list) {
    std::size_t position = 0;
    for (const pugi::xml_node& element : root.children()) {
        if (element.type() != pugi::node_element) continue;
        bool replacing = position < list.size();
        UpdateInfo info;
        if (replacing) {
            info = list[position];
            clearUpdateInfo(info);
        }
        if (!readUpdateInfo(element, info)) continue;
        if (replacing) {
            list[position] = std::move(info);
        } else {
            list.push_back(std::move(info));
        }
        ++position;
    }
}

}  // namespace

DocumentResult readUpdateDocument(std::string_view bytes, UpdateInfos& list, ReadMode mode,
                                  std::string* problem) {
    pugi::xml_document document;
    pugi::xml_parse_result parsed =
        document.load_buffer(bytes.data(), bytes.size(), kParseOptions, pugi::encoding_auto);
    if (!parsed || !hasOneRoot(document)) {
        platform::debugPrintf("cudocload error\n");
        setProblem(problem,
                   parsed ? std::string("more than one root element")
                          : fmt::format("{} at byte {}", parsed.description(), parsed.offset));
        return DocumentResult::notXml;
    }
    pugi::xml_node root = document.document_element();
    if (std::strcmp(root.name(), "updateinfos") != 0) {
        platform::debugPrintf("cuno updateinfos\n");
        setProblem(problem,
                   fmt::format("root element is \"{}\", not \"updateinfos\"", root.name()));
        return DocumentResult::wrongRoot;
    }
    if (mode == ReadMode::refresh) {
        if (!linesUp(root, list)) {
            platform::debugPrintf("cushifted\n");
            setProblem(problem, "the descriptions no longer match the list read before");
            return DocumentResult::misaligned;
        }
        refreshAll(root, list);
    } else {
        appendAll(root, list);
    }
    return DocumentResult::ok;
}

DocumentResult readDocumentBytes(const std::string& path, std::string& bytes, std::string* problem) {
    std::string native = platform::nativePath(path);
    platform::File file;
    if (native.empty() || !file.open(native, platform::File::Mode::read)) {
        setProblem(problem,
                   native.empty() ? std::string("no such drive") : std::strerror(file.lastError()));
        return DocumentResult::unreadable;
    }
    bytes.clear();
    char buffer[64 * 1024];
    for (;;) {
        std::int64_t n = file.read(buffer, sizeof buffer);
        if (n < 0) {
            setProblem(problem, std::strerror(file.lastError()));
            return DocumentResult::unreadable;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return DocumentResult::ok;
}

DocumentResult readUpdateDocumentFile(const std::string& path, UpdateInfos& list, ReadMode mode,
                                      std::string* problem) {
    std::string bytes;
    DocumentResult read = readDocumentBytes(path, bytes, problem);
    if (read != DocumentResult::ok) return read;
    return readUpdateDocument(bytes, list, mode, problem);
}

}  // namespace vortel::discovery
