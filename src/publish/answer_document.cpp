/*
 * Writes the XML answers to update and version queries and proves an update answer readable.
 * updateAnswer() adds one description per entry under a single root, versionAnswer() a lone device
 * element, and both turn the tree into a string through text(). checkAnswerReadsBack() parses such
 * a string with the discovery reader and compares it with the entries it was made from, so it
 * needs the same entries in the same order.
 */
#include "publish/answer_document.h"

#include <fmt/format.h>

#include <pugixml.hpp>
#include <sstream>

#include "discovery/update_document.h"

namespace vortel::publish {
namespace {

void addText(pugi::xml_node parent, const char* name, const std::string& text) {
    // An empty value leaves the element out altogether instead of writing an empty one.
    if (!text.empty()) parent.append_child(name).text().set(text.c_str());
}

std::string joinedNotes(const std::vector<std::string>& notes) {
    std::string text;
    // The line break goes in only once there is text: "a" and "b" give "a\nb", while empty notes
    // at the start leave no blank lines.
    for (const std::string& line : notes) text += (text.empty() ? "" : "\n") + line;
    return text;
}

void addDescription(pugi::xml_node root, const AnswerEntry& entry) {
    // The entry's description must be set; it is dereferenced unchecked.
    const ReleaseDescription& d = *entry.description;
    pugi::xml_node info = root.append_child("updateinfo");
    addText(info, "type", std::to_string(d.type));
    addText(info, "description", d.description);
    addText(info, "version", d.version);
    addText(info, "releasedate", d.releasedate);
    addText(info, "releasenote", joinedNotes(d.notes));
    addText(info, "vortelminver", d.vortelminver);
    pugi::xml_node devices = info.append_child("supporteddevices");
    for (const std::string& device : entry.devices) addText(devices, "device", device);
    // This size is the entry's unpacked bytes; each source below carries a size of its own.
    addText(info, "size", std::to_string(entry.unpackedBytes));
    addText(info, "path", d.path);
    addText(info, "RemoveMode", d.removeMode);
    pugi::xml_node sources = info.append_child("sources");
    for (const AnswerSource& s : entry.sources) {
        pugi::xml_node source = sources.append_child("source");
        addText(source, "uri", s.uri);
        addText(source, "size", std::to_string(s.size));
        pugi::xml_node hash = source.append_child("hash");
        addText(hash, "type", std::string(discovery::digestAlgorithmName(s.digest.algorithm)));
        addText(hash, "value", s.digest.hex());
    }
    // Unlike the devices and sources elements, which are written even when empty, this one appears
    // only when it has files.
    if (!d.restoreFiles.empty()) {
        pugi::xml_node restore = info.append_child("restorefile");
        for (const std::string& file : d.restoreFiles) {
            restore.append_child("file").append_attribute("parameter1").set_value(file.c_str());
        }
    }
}

std::string text(pugi::xml_document& document) {
    // The declaration must come before the root, which is already in the tree, hence the prepend.
    // It changes the document, so a second call on the same one would add a second declaration.
    pugi::xml_node declaration = document.prepend_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    declaration.append_attribute("encoding").set_value("utf-8");
    std::ostringstream out;
    document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

}  // namespace

std::string updateAnswer(const std::vector<AnswerEntry>& entries) {
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("updateinfos");
    for (const AnswerEntry& entry : entries) addDescription(root, entry);
    return text(document);
}

std::string versionAnswer(const std::string& version) {
    pugi::xml_document document;
    pugi::xml_node device = document.append_child("device");
    // With no version known, the answer is a device element without the attribute.
    if (!version.empty()) device.append_attribute("version").set_value(version.c_str());
    return text(document);
}

Outcome checkAnswerReadsBack(std::string_view document, const std::vector<AnswerEntry>& entries) {
    discovery::UpdateInfos list;
    std::string problem;
    if (discovery::readUpdateDocument(document, list, discovery::ReadMode::append, &problem) !=
        discovery::DocumentResult::ok) {
        return refused("the answer does not read on a device: " + problem);
    }
    // Equal counts are needed before the loop below may index list by the entries' positions.
    if (list.size() != entries.size()) {
        return refused(fmt::format("a device reads {} of the answer's {} descriptions", list.size(), entries.size()));
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Only the type and the number of sources are compared; texts, sizes and hashes are not.
        if (list[i].type != entries[i].description->type || list[i].sources.size() != entries[i].sources.size()) {
            // Counted from 1 for the reader of the message: index 0 is reported as description 1.
            return refused(fmt::format("a device reads description {} of the answer otherwise than it was written", i + 1));
        }
    }
    return std::nullopt;
}

}  // namespace vortel::publish
