/*
 * Turns an update plan into translated caption and value rows for a table, and joins the packages'
 * descriptions and release notes into one text. summaryRows calls one builder for most of the
 * rows, in the order in which they are shown. The builders only read the plan and keep no state,
 * so each row can be changed alone. A value with more to say gets further lines, joined by line
 * ends. The sentences are translated whole, so a translation must keep the number, kind and order
 * of the placeholders.
 */
#include "gui/update_summary.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include "discovery/package_type.h"
#include "discovery/version_identification.h"
#include "platform/translate.h"

namespace vortel::gui {
namespace {

// Rounds up, so that a wait is not understated: 61 seconds give "about 2 minutes", exactly 60 give
// 1. Anything below a minute, zero included, gets the sentence without a number.
std::string timeText(std::chrono::seconds time) {
    if (time < std::chrono::minutes(1)) return translate("less than a minute");
    const auto minutes = std::chrono::ceil<std::chrono::minutes>(time).count();
    return fmt::sprintf(translate("about %d minutes"), static_cast<int>(minutes));
}

// The version the device has of a package type, when the plan's rows can say it.
const std::string* versionNow(std::int32_t type, const DeviceVersions& now) {
    // The pointer leads into now and is good only as long as the caller's DeviceVersions lives.
    if (discovery::isPackageType(type, discovery::PackageType::map)) return &now.map;
    if (discovery::isPackageType(type, discovery::PackageType::prog)) return &now.program;
    return nullptr;
}

SummaryRow deviceRow(const install::DeviceSummary& device) {
    std::string value = deviceName(device.label, device.capacityBytes, device.model) + "\n" +
                        fmt::sprintf(translate("%s free of %s"), sizeText(device.freeBytes),
                                     sizeText(device.capacityBytes));
    // The model gets a line of its own only beside a label, so a device without a label shows no
    // such line.
    if (!device.label.empty() && !device.model.empty()) value += "\n" + fmt::sprintf(translate("Model %s"), device.model);
    return {translate("Device"), value};
}

SummaryRow packageRow(const install::PackageSummary& package, const DeviceVersions& now) {
    const std::string latest = discovery::displayVersion(package.version);
    const std::string* current = versionNow(package.type, now);
    // Types for which versionNow answers null have no version on the device to show, so their row
    // gives just the new version and the size.
    const std::string value =
        current != nullptr
            ? fmt::sprintf(translate("%s on the device, %s new: %s"), *current, latest, sizeText(package.downloadBytes))
            : fmt::sprintf(translate("%s new: %s"), latest, sizeText(package.downloadBytes));
    return {translate(discovery::packageDisplayName(package.type)), value};
}

SummaryRow downloadRow(const install::UpdatePlan& plan) {
    // With 500 MB in all and 200 MB to come, the row says that 300 MB are already downloaded. The
    // test also keeps the difference from falling below zero.
    if (plan.downloadToCome < plan.downloadBytes) {
        return {translate("Download"), fmt::sprintf(translate("%s in all, %s of it already downloaded"),
                                                    sizeText(plan.downloadBytes),
                                                    sizeText(plan.downloadBytes - plan.downloadToCome))};
    }
    return {translate("Download"), fmt::sprintf(translate("%s in all"), sizeText(plan.downloadBytes))};
}

SummaryRow computerRow(const install::UpdatePlan& plan) {
    std::string value = fmt::sprintf(translate("%s needed, %s free"), sizeText(plan.computerNeededBytes),
                                     sizeText(plan.computerFreeBytes));
    if (plan.oldBackupBytes > 0) {
        value += "\n" + fmt::sprintf(translate("and %s freed by the previous backup"), sizeText(plan.oldBackupBytes));
    }
    value += "\n" + fmt::sprintf(translate("in the work folder %s"), plan.workFolder);
    // A shortage of zero counts as false, so the warning appears only when room is really missing.
    // The row warns and stops nothing.
    if (const std::uint64_t missing = plan.computerShortBy()) {
        value += "\n" + fmt::sprintf(translate("This computer is short of %s: make room there, or the update will "
                                               "wait for it."),
                                     sizeText(missing));
    }
    return {translate("This computer"), value};
}

SummaryRow deviceRoomRow(const install::UpdatePlan& plan) {
    std::string value = fmt::sprintf(translate("%s needed, %s free"), sizeText(plan.deviceNeededBytes),
                                     sizeText(plan.device.freeBytes));
    if (plan.deviceFreedBytes > 0) {
        value += "\n" + fmt::sprintf(translate("and %s freed by the maps it replaces"), sizeText(plan.deviceFreedBytes));
    }
    if (const std::uint64_t missing = plan.deviceShortBy()) {
        value += "\n" + fmt::sprintf(translate("The device is short of %s: delete files you do not need from it, or "
                                               "the install will wait for room."),
                                     sizeText(missing));
    }
    value += "\n" + install::deviceWritesText(plan);
    return {translate("Room on the device"), value};
}

SummaryRow timeRow(const install::UpdatePlan& plan) {
    // The shift by 20 divides by 1,048,576 and drops the rest, so a rate of 5.5 MB/s would be
    // shown as 5. The casts to int match the %d placeholders.
    return {translate("Time"),
            timeText(plan.estimatedTime) + "\n" +
                fmt::sprintf(translate("(an estimate at %d MB/s for the download and %d MB/s on the device)"),
                             static_cast<int>(install::kAssumedDownloadBytesPerSecond >> 20),
                             static_cast<int>(install::kAssumedDeviceBytesPerSecond >> 20))};
}

}  // namespace

std::vector<SummaryRow> summaryRows(const install::UpdatePlan& plan, const DeviceVersions& now) {
    std::vector<SummaryRow> rows = {deviceRow(plan.device)};
    // One row for each package, in the plan's order; a plan without packages still gets all the
    // other rows.
    for (const install::PackageSummary& package : plan.packages) rows.push_back(packageRow(package, now));
    rows.push_back(downloadRow(plan));
    rows.push_back(computerRow(plan));
    rows.push_back(deviceRoomRow(plan));
    rows.push_back({translate("Backup"), fmt::sprintf(translate("%s, kept in %s"), sizeText(plan.backupBytes),
                                                      plan.backupFolder)});
    rows.push_back(timeRow(plan));
    return rows;
}

std::string releaseNotes(const discovery::UpdateInfos& list) {
    std::string notes;
    for (const discovery::UpdateInfo& info : list) {
        // Kept beside the untranslated name, because the test below compares the description with
        // both: one equal to either form only repeats the heading.
        const std::string name = translate(discovery::packageDisplayName(info.type));
        // A description that only names the package's type says nothing the heading does not.
        const bool saysMore = !info.description.empty() && info.description != info.releasenote &&
                              info.description != name && info.description != discovery::packageDisplayName(info.type);
        // Past this line at least one of the two texts is there to print, so an entry never leaves
        // a heading with nothing under it.
        if (info.releasenote.empty() && !saysMore) continue;
        const std::string heading = info.version.empty() ? name : name + " " + info.version;
        // Without a description worth showing, the release note is not empty here, as the test
        // above has let only such entries through. With both, the description comes first and the
        // note follows on its own line.
        std::string said = saysMore ? info.description : info.releasenote;
        if (saysMore && !info.releasenote.empty()) said += "\n" + info.releasenote;
        // The blank line goes before every entry but the first one printed, so skipped entries
        // leave no gap and the text does not end in empty lines.
        notes += (notes.empty() ? "" : "\n\n") + fmt::sprintf(translate("%s: %s"), heading, said);
    }
    return notes;
}

}  // namespace vortel::gui
