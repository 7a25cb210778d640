#include "discovery/update_document.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <pugixml.hpp>

#include "discovery/update_info_reader.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace vortel::discovery {
namespace {

// parse_default leaves comments out, so they are asked for here. They then appear as child nodes
// too, which is why the walks below test for node_element.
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
        // A fresh record for each element, so a failed read carries nothing over into the next
        // one.
        UpdateInfo info;
        if (readUpdateInfo(element, info)) list.push_back(std::move(info));
    }
}

// The descriptions of root that read, in order.
std::vector<UpdateInfo> readableDescriptions(const pugi::xml_node& root) {
    std::vector<UpdateInfo> read;
    for (const pugi::xml_node& element : root.children()) {
        if (element.type() != pugi::node_element) continue;
        UpdateInfo info;
        if (readUpdateInfo(element, info)) read.push_back(std::move(info));
    }
    return read;
}

std::size_t countOfType(const UpdateInfos& list, std::int32_t type) {
    return static_cast<std::size_t>(
        std::count_if(list.begin(), list.end(), [type](const UpdateInfo& info) { return info.type == type; }));
}

// Why the descriptions read again do not map one to one onto the records they refresh; empty
// when they do. The k-th description refreshes the k-th record: it must name that record's
// type, and where two records share a type, its version and place too, so that a reordering
// of the two cannot hand one's sources to the other.
std::string misalignment(const std::vector<UpdateInfo>& read, const UpdateInfos& list) {
    if (read.size() != list.size()) {
        return fmt::format("the list read again has {} descriptions, the list it refreshes {}", read.size(),
                           list.size());
    }
    for (std::size_t k = 0; k < read.size(); ++k) {
        const UpdateInfo& now = read[k];
        const UpdateInfo& before = list[k];
        if (now.type == 0) return fmt::format("description {} read again gives no type", k + 1);
        if (now.type != before.type) {
            return fmt::format("description {} read again is of type {}, its record of type {}", k + 1,
                               packageTypeWord(now.type), packageTypeWord(before.type));
        }
        if (countOfType(list, before.type) < 2) continue;
        if (now.version != before.version || now.path != before.path) {
            return fmt::format("description {} read again ({} \"{}\") is not the one its record holds "
                               "({} \"{}\"), and two records share that type",
                               k + 1, packageTypeWord(now.type), now.version, packageTypeWord(before.type),
                               before.version);
        }
        for (std::size_t other = 0; other < list.size(); ++other) {
            if (other != k && list[other].type == before.type && list[other].version == before.version &&
                list[other].path == before.path) {
                return fmt::format("descriptions {} and {} share type, version and place: which is which "
                                   "cannot be told",
                                   std::min(k, other) + 1, std::max(k, other) + 1);
            }
        }
    }
    return {};
}

// Each record read again in place (into a copy that clearUpdateInfo emptied, so texts the
// document leaves out keep their old values); misalignment has said they pair up.
void refreshAll(const pugi::xml_node& root, UpdateInfos& list) {
    std::size_t position = 0;
    for (const pugi::xml_node& element : root.children()) {
        if (element.type() != pugi::node_element) continue;
        UpdateInfo info = list[position];
        clearUpdateInfo(info);
        if (!readUpdateInfo(element, info)) continue;
        list[position] = std::move(info);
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
        if (std::string why = misalignment(readableDescriptions(root), list); !why.empty()) {
            platform::debugPrintf("cushifted\n");
            setProblem(problem, std::move(why));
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
