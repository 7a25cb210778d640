/*
 * Builds the JSON from the top down: a list converts each record, and a record converts its
 * sources and actions through the local helpers, which call back into the toJson overloads for
 * digests and single actions.
 */
#include "cli/record_json.h"

namespace vortel::cli {
namespace {

Json optionalText(const std::optional<std::string>& text) {
    // Keeps an absent text (null) apart from one that is present but empty ("").
    return text ? Json(*text) : Json(nullptr);
}

Json actionsJson(const discovery::UpdateActions& actions) {
    // Starts as an explicit array, because a default Json is null and a record without actions
    // would then print null instead of [].
    Json array = Json::array();
    for (const discovery::UpdateAction& action : actions) array.push_back(toJson(action));
    return array;
}

Json sourcesJson(const discovery::UpdateInfo& info) {
    Json array = Json::array();
    // Counts from 1 and starts again for each record, so three sources are passed to
    // packageFileName as 1, 2 and 3.
    unsigned number = 0;
    for (const discovery::UpdateSource& source : info.sources) {
        array.push_back({
            {"uri", source.uri},
            {"size", source.size},
            {"hash", toJson(source.hash)},
            {"fileName", discovery::packageFileName(info, source, ++number)},
        });
    }
    return array;
}

}  // namespace

Json toJson(const discovery::PackageDigest& digest) {
    // A braced list whose elements are all pairs led by a string becomes a JSON object, not an
    // array.
    return {{"algorithm", discovery::digestAlgorithmName(digest.algorithm)},
            {"value", digest.hex()}};
}

Json toJson(const discovery::UpdateAction& action) {
    // The kind is written as its enum number, so renumbering the enum changes the output.
    return {{"kind", static_cast<int>(action.kind)},
            {"parameter1", optionalText(action.parameter1)},
            {"parameter2", optionalText(action.parameter2)}};
}

Json toJson(const discovery::UpdateInfo& info) {
    return {
        {"type", info.type},
        {"releasedate", info.releasedate},
        {"vortelminver", info.vortelminver},
        {"supporteddevices", info.supporteddevices},
        {"description", info.description},
        {"version", info.version},
        {"releasenote", info.releasenote},
        {"size", info.size},
        {"path", info.path},
        {"sources", sourcesJson(info)},
        {"preactions", actionsJson(info.preactions)},
        {"actions", actionsJson(info.actions)},
        {"postactions", actionsJson(info.postactions)},
        {"restoreFiles", info.restoreFiles},
    };
}

Json toJson(const discovery::UpdateInfos& list) {
    Json array = Json::array();
    for (const discovery::UpdateInfo& info : list) array.push_back(toJson(info));
    return array;
}

Json versionJson(const discovery::Version& version) { return version ? Json(*version) : Json(nullptr); }

}  // namespace vortel::cli
