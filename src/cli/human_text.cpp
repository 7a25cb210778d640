/*
 * Words the plain-text side of the output: sizes, progress amounts and the list of packages. The
 * list text is built from the smaller helpers, and fixed wording goes through the translation
 * table, so that table has to be filled before these functions are called. Text from the server is
 * only re-indented, not translated.
 */
#include "cli/human_text.h"

#include <fmt/printf.h>

#include "discovery/package_type.h"
#include "platform/translate.h"

namespace vortel::cli {
namespace {

constexpr double kKiB = 1024.0;
constexpr double kMiB = kKiB * 1024.0;
constexpr double kGiB = kMiB * 1024.0;

// A package's size: its description's, or its sources' when it gives none.
std::uint64_t packageSize(const discovery::UpdateInfo& info) {
    // A size of 0 counts as not given: sources of 300 and 200 bytes then make 500.
    if (info.size > 0) return info.size;
    std::uint64_t size = 0;
    for (const discovery::UpdateSource& source : info.sources) size += source.size;
    return size;
}

// A text the server wrote, each of its lines indented under its package.
std::string indented(const std::string& text) {
    std::string lines;
    std::size_t start = 0;
    // The <= lets an empty last line through, where substr at the very end is still valid; start
    // then becomes size + 1 and the loop ends. "a\r\n\nb" gives two indented lines, a and b, as
    // blank lines are dropped.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) lines += "    " + line + '\n';
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::string sizeText(std::uint64_t bytes) {
    const auto size = static_cast<double>(bytes);
    // Units are powers of 1024. 1 byte shows as 1 KB, 0 as 0 KB, and 1572864 bytes as 1.5 MB.
    if (size < kMiB) {
        // Rounded up, so that a file of a few bytes is not "0 KB".
        const auto kilobytes = static_cast<long long>((bytes + 1023) / 1024);
        return fmt::sprintf(translate("%d KB"), kilobytes);
    }
    if (size < kGiB) return fmt::sprintf(translate("%.1f MB"), size / kMiB);
    if (size < 100 * kGiB) return fmt::sprintf(translate("%.1f GB"), size / kGiB);
    // The cast cuts the fraction off, so 150.9 shows as 150 GB.
    return fmt::sprintf(translate("%d GB"), static_cast<long long>(size / kGiB));
}

std::string amountsText(const ProgressCounts& counts) {
    std::string text;
    // A total of 0 means that amount is unknown and its part is left out; with both at 0 the text
    // is empty.
    if (counts.filesTotal > 0) {
        text = fmt::sprintf(translate("%d of %d files"), static_cast<long long>(counts.filesDone),
                            static_cast<long long>(counts.filesTotal));
    }
    if (counts.bytesTotal > 0) {
        if (!text.empty()) text += ", ";
        text += fmt::sprintf(translate("%s of %s"), sizeText(counts.bytesDone), sizeText(counts.bytesTotal));
    }
    return text;
}

unsigned stepPercent(const ProgressCounts& counts) {
    // Bytes take precedence, since files can differ greatly in size; the file count serves only
    // when there is no byte total.
    if (counts.bytesTotal > 0) return static_cast<unsigned>(percentOf(counts.bytesDone, counts.bytesTotal));
    return static_cast<unsigned>(percentOf(counts.filesDone, counts.filesTotal));
}

std::string updateListText(const discovery::UpdateInfos& list) {
    if (list.empty()) return translate("The update list holds no package.") + '\n';
    std::string text;
    for (const discovery::UpdateInfo& info : list) {
        text += fmt::sprintf(translate("%s %s, %s"), translate(discovery::packageDisplayName(info.type)),
                             discovery::displayVersion(info.version.empty() ? discovery::Version() : info.version),
                             sizeText(packageSize(info))) +
                '\n';
        text += indented(info.description);
        // A release note identical to the description is printed once.
        if (info.releasenote != info.description) text += indented(info.releasenote);
    }
    return text;
}

}  // namespace vortel::cli
