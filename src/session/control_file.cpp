/*
 * Finds the control file, reads it through the vetting reader and derives the start-up facts from
 * its first description. A ControlFile holds result, reason, list and facts of one reading, and
 * updateListOf later makes a run's list from it. A reading that is not ok leaves the list empty
 * and the facts at their defaults.
 */
#include "session/control_file.h"

#include "discovery/server_settings.h"
#include "discovery/update_query.h"
#include "discovery/vetted_document.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace vortel::session {
namespace {

bool isRegularFile(const std::string& path) {
    return platform::exists(path) && !platform::isDirectory(path);
}

ControlFileFacts factsOf(const discovery::UpdateInfo& first) {
    ControlFileFacts facts;
    if (!first.supporteddevices.empty()) facts.modelName = first.supporteddevices.front();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test,
    // and it is case-sensitive. Only the first source counts.
    facts.localUpdate =
        !first.sources.empty() && first.sources.front().uri.rfind("file://", 0) == 0;
    return facts;
}

}  // namespace

std::string locateControlFile(const std::string& name, const std::string& currentFolder,
                              const std::string& programFolder) {
    for (const std::string& folder : {currentFolder, programFolder}) {
        // An empty folder would leave just the separator before the name, a path from the root.
        if (folder.empty()) continue;
        std::string candidate = folder + platform::kPathSeparator + name;
        if (isRegularFile(candidate)) return candidate;
    }
    return {};
}

ControlFile readControlFile(const std::string& path, const std::string& trustedKeys) {
    ControlFile control;
    if (path.empty()) {
        control.problem = "no control file";
        return control;
    }
    control.result = discovery::readVettedDocumentFile(path, control.list, discovery::ReadMode::append,
                                                       discovery::controlFileTrust(trustedKeys), &control.problem);
    // Cleared before the facts are taken, so entries added ahead of a failure can supply neither a
    // model name nor the local mode.
    if (control.result != discovery::DocumentResult::ok) control.list.clear();
    if (!control.list.empty()) control.facts = factsOf(control.list.front());
    return control;
}

ControlFile readControlFile(const std::string& path) {
    return readControlFile(path, discovery::loadServerSettings().trustedKeys);
}

discovery::UpdateInfos updateListOf(const ControlFile& control) {
    // Works on a copy: the reading stays as it was, and a second call does not add the post-action
    // twice.
    discovery::UpdateInfos list = control.list;
    discovery::addFixedPostAction(list);
    return list;
}

}  // namespace vortel::session
