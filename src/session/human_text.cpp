/*
 * Builds the text of the update notice and the pieces it consists of. newVersionNotice picks the
 * map and program entries that differ from the recorded versions, describes each with name,
 * version and size, and adds one shortened line of notes. The entries are passed around as
 * pointers into the caller's list, which must stay unchanged meanwhile.
 */
#include "session/human_text.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include "discovery/package_type.h"
#include "platform/translate.h"

namespace vortel::session {
namespace {

constexpr std::size_t kNoteCharacters = 120;

// UTF-8 bytes after the first of a character have the form 10xxxxxx. For "é", bytes C3 A9, only A9
// matches, so the pair counts as one character. The cast keeps a signed char from widening to a
// negative number.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first description of the list of that type, else nullptr.
const discovery::UpdateInfo* firstOfType(const discovery::UpdateInfos& list, discovery::PackageType type) {
    for (const discovery::UpdateInfo& info : list) {
        if (discovery::isPackageType(info.type, type)) return &info;
    }
    return nullptr;
}

// The newest map (custom maps when there is no map) or program, when it is not the recorded one.
const discovery::UpdateInfo* newerOf(const discovery::UpdateInfos& list, discovery::PackageType type,
                                     const std::string& recorded) {
    const discovery::UpdateInfo* info = firstOfType(list, type);
    // Custom maps stand in only when the list has no map entry at all, not when its map is already
    // the recorded one.
    if (info == nullptr && type == discovery::PackageType::map) info = firstOfType(list, discovery::PackageType::mapc);
    if (info == nullptr || info->version == recorded) return nullptr;
    return info;
}

std::string whatIsNew(const discovery::UpdateInfo& info) {
    return fmt::sprintf(translate("%s %s, %s"), translate(discovery::packageDisplayName(info.type)),
                        discovery::displayVersion(info.version.empty() ? discovery::Version() : info.version),
                        sizeText(downloadSize(info)));
}

}  // namespace

std::uint64_t downloadSize(const discovery::UpdateInfo& info) {
    std::uint64_t size = 0;
    for (const discovery::UpdateSource& source : info.sources) size += source.size;
    // The description's own size counts only if the sources add up to 0. Sources of 300 and 0 give
    // 300, whatever info.size says.
    return size > 0 ? size : info.size;
}

// The limit counts characters, while cut and lastBlank are byte positions. With limit 10, "New
// maps of Europe" is first cut at 10; the blank at 8 passes the test 32 > 30, giving "New maps…".
// The ellipsis comes on top of the limit.
std::string shortened(const std::string& text, std::size_t limit) {
    std::size_t characters = 0;
    std::size_t cut = std::string::npos;
    std::size_t lastBlank = std::string::npos;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (isContinuationByte(text[at])) continue;
        // Reached only when a further character begins, so a text of exactly limit characters is
        // returned whole. Cutting here never splits a character.
        if (characters == limit) {
            cut = at;
            break;
        }
        if (text[at] == ' ') lastBlank = at;
        ++characters;
    }
    if (cut == std::string::npos) return text;
    // A blank in the last quarter ends the text on a whole word.
    if (lastBlank != std::string::npos && lastBlank * 4 > cut * 3) cut = lastBlank;
    return text.substr(0, cut) + "…";
}

std::string newVersionNotice(const discovery::UpdateInfos& list, const std::string& recordedMap,
                             const std::string& recordedProgram) {
    std::string news;
    const discovery::UpdateInfo* notes = nullptr;
    // The map comes first, so its notes win when both entries have some.
    for (const discovery::UpdateInfo* info : {newerOf(list, discovery::PackageType::map, recordedMap),
                                              newerOf(list, discovery::PackageType::prog, recordedProgram)}) {
        if (info == nullptr) continue;
        news += (news.empty() ? "" : translate("; ")) + whatIsNew(*info);
        if (notes == nullptr && !(info->releasenote.empty() && info->description.empty())) notes = info;
    }
    // Neither entry may qualify, for instance when the list holds no map or program; the general
    // sentence then stands alone.
    std::string text = news.empty()
                           ? translate("A new version for your KESTRA device is available.")
                           : fmt::sprintf(translate("New for your KESTRA device: %s."), news);
    if (notes != nullptr) {
        const std::string& note = notes->releasenote.empty() ? notes->description : notes->releasenote;
        // Without a line break find gives npos, and substr takes the whole note.
        const std::string firstLine = note.substr(0, note.find('\n'));
        text += "\n" + shortened(firstLine, kNoteCharacters);
    }
    return text;
}

}  // namespace vortel::session
