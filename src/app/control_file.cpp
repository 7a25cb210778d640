/*
 * Picks a file from two folders in turn and takes a local flag and a model name from its XML;
 * every step that fails returns the untouched defaults, so a caller cannot tell a bad file from
 * one that gives neither fact.
 */
#include "app/control_file.h"

#include <pugixml.hpp>

#include "discovery/update_info_reader.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace vortel::app {
namespace {

bool isRegularFile(const std::string& path) {
    return platform::exists(path) && !platform::isDirectory(path);
}

}  // namespace

std::string locateControlFile(const std::string& name, const std::string& currentFolder,
                              const std::string& programFolder) {
    for (const std::string& folder : {currentFolder, programFolder}) {
        // An empty folder would leave a candidate that starts with the separator, a path from the
        // root.
        if (folder.empty()) continue;
        std::string candidate = folder + platform::kPathSeparator + name;
        if (isRegularFile(candidate)) return candidate;
    }
    return {};
}

ControlFileFacts readControlFile(const std::string& path) {
    ControlFileFacts facts;
    if (path.empty() || !isRegularFile(path)) return facts;
    pugi::xml_document document;
    if (!document.load_file(path.c_str(), pugi::parse_default, pugi::encoding_utf8)) return facts;
    pugi::xml_node root = document.document_element();
    if (!root || std::string(root.name()) != "updateinfos") return facts;
    discovery::UpdateInfo info;
    // parse_default drops comments, so one placed before the first description does not become
    // first_child.
    if (!discovery::readUpdateInfo(root.first_child(), info)) return facts;
    if (!info.supporteddevices.empty()) facts.modelName = info.supporteddevices.front();
    facts.localUpdate = !info.sources.empty() && info.sources.front().uri.rfind("file://", 0) == 0;
    return facts;
}

}  // namespace vortel::app
