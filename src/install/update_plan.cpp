/*
 * Estimates what an update will download, unpack and write, how much room and time it takes, and
 * puts the figures into words for the user. planUpdate fills one UpdatePlan step by step, and the
 * order counts: the device writes are worked out from the unpacked and backup sizes, and the time
 * from the downloads and those writes. The shortfalls are not stored but computed from the plan's
 * fields when asked for. describePlan and deviceWritesText only read a finished plan.
 */
#include "install/update_plan.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <map>

#include "discovery/download.h"
#include "fileengine/tree_size.h"
#include "fileengine/user_data.h"
#include "fileengine/util.h"
#include "install/free_space.h"
#include "install/install_chain.h"
#include "discovery/remove_mode.h"
#include "platform/settings_store.h"
#include "platform/paths.h"
#include "platform/translate.h"
#include "platform/volume.h"

namespace vortel::install {
namespace {

// The sizes are unsigned, so a plain subtraction would wrap when there is more than enough: 5
// needed with 3 available gives 2, while 3 needed with 5 available gives 0.
std::uint64_t shortfall(std::uint64_t needed, std::uint64_t available) {
    return needed > available ? needed - available : 0;
}

// Rounds up to whole seconds: 10 bytes at 4 per second give (10 + 3) / 4 = 3. The rate must not be
// zero.
std::uint64_t secondsAt(std::uint64_t bytes, std::uint64_t bytesPerSecond) {
    return (bytes + bytesPerSecond - 1) / bytesPerSecond;
}

DeviceSummary deviceSummary(discovery::WizardState& state) {
    DeviceSummary device;
    device.drive = state.deviceRoot();
    device.model = state.modelName();
    // Without a drive there is no volume to ask; the model is still reported, and the sizes and
    // label keep their defaults.
    if (device.drive.empty()) return device;
    platform::VolumeInfo volume;
    if (platform::queryVolume(device.drive, volume)) {
        device.capacityBytes = volume.capacityBytes;
        device.freeBytes = volume.freeBytes;
    }
    device.label = platform::volumeLabel(device.drive);
    return device;
}

// The bytes of a package file that are still to be fetched: its size less what lies in the
// work folder already (a partial file is resumed). Names shared by two sources count once.
void countDownloads(const discovery::UpdateInfos& list, const std::string& workFolder, UpdatePlan& plan) {
    // Keyed by file name, so that a file shared by two packages is fetched once. If both name the
    // same 100 MB file and 30 MB of it lie in the work folder, downloadBytes is 200 MB, but
    // downloadToCome is 70 MB.
    std::map<std::string, std::uint64_t> sizes;
    for (const discovery::UpdateInfo& info : list) {
        PackageSummary package;
        package.type = info.type;
        if (!info.version.empty()) package.version = info.version;
        // The number passed to packageFileName is the source's place in the list, counted from 1.
        // Local sources are skipped but still use up their number, so the names of later sources
        // do not shift.
        for (std::size_t n = 1; n <= info.sources.size(); ++n) {
            const discovery::UpdateSource& source = info.sources[n - 1];
            if (!discovery::isWebAddress(source.uri)) continue;  // a local file is not downloaded
            package.downloadBytes += source.size;
            std::uint64_t& size = sizes[discovery::packageFileName(info, source, static_cast<unsigned>(n))];
            // When sources that share a name give different sizes, the larger one is taken, so the
            // estimate does not come out too low.
            size = std::max<std::uint64_t>(size, source.size);
        }
        plan.downloadBytes += package.downloadBytes;
        plan.packages.push_back(std::move(package));
    }
    for (const auto& [name, size] : sizes) {
        std::uint64_t present = 0;
        const std::string path = platform::joinPath(workFolder, name);
        // If the size cannot be read, present stays 0 and the whole file counts as still to come.
        // A file larger than expected leaves nothing to fetch, as shortfall stops at 0.
        if (util::isFile(path)) util::getFileSize(path, present);
        plan.downloadToCome += shortfall(size, present);
    }
}

// Takes the larger of the package's own size and the sum of its sources, local ones included. A
// package of size 0 with sources of 300 and 200 bytes counts as 500.
std::uint64_t unpackedEstimate(const discovery::UpdateInfo& info) {
    std::uint64_t sources = 0;
    for (const discovery::UpdateSource& source : info.sources) sources += source.size;
    return std::max<std::uint64_t>(info.size, sources);
}

// Only a map folder that goes before the install frees its room; one that the new maps are
// written over frees what they replace, which is not known before they are unpacked.
bool freesWholeMapFolder(const discovery::WizardState& state, std::int32_t type) {
    const discovery::PackageTypeRow* row = discovery::packageTypeRow(type);
    // Both conditions must hold: the type's row has to promise the whole map folder, and
    // mapFolderGoesWhole has to agree for the folders of this device.
    if (row == nullptr || row->freed != discovery::RoomFreed::wholeMapFolder) return false;
    return mapFolderGoesWhole({state.deviceRoot(), "", state.naviFolder(), state.mapsFolder(), ""}, *row);
}

void countDeviceRoom(const discovery::WizardState& state, UpdatePlan& plan) {
    const std::string mapFolder = state.deviceRoot() + state.mapsFolder();
    for (const discovery::UpdateInfo& info : state.updateList()) {
        const std::uint64_t unpacked = unpackedEstimate(info);
        // Added before the test below, so that packages which free nothing still count towards the
        // room needed.
        plan.unpackedBytes += unpacked;
        plan.deviceNeededBytes += unpacked;
        if (!freesWholeMapFolder(state, info.type) || state.deviceRoot().empty()) continue;
        std::uint64_t maps = 0;
        treeSizeOnDisk(mapFolder, maps);
        plan.deviceFreedBytes += maps;
    }
}

bool withProgram(const discovery::UpdateInfos& list) {
    return std::any_of(list.begin(), list.end(), [](const discovery::UpdateInfo& info) {
        const discovery::PackageTypeRow* row = discovery::packageTypeRow(info.type);
        return row != nullptr && row->replacesProgram;
    });
}

// The folder the removal takes: the program folder for a program update, else the map folder
// that a map update replaces; empty when nothing goes.
std::string replacedFolder(const discovery::WizardState& state) {
    // A program update decides before any map package is looked at. Without a known navigation
    // folder it falls back to "Navi" with a leading separator, because the result is appended
    // directly to the device root.
    if (withProgram(state.updateList())) {
        return state.naviFolder().empty() ? std::string(1, platform::kPathSeparator) + "Navi" : state.naviFolder();
    }
    for (const discovery::UpdateInfo& info : state.updateList()) {
        if (freesWholeMapFolder(state, info.type)) return state.mapsFolder();
    }
    return {};
}

// Needs unpackedBytes and backupBytes to be filled in already. With 1000 on the device, 700 of it
// in the replaced folder and 800 unpacked, outside is 300. A format writes 800 + 300 = 1100 and
// keeps nothing; otherwise 800 is written and 300 kept.
void countDeviceWrites(discovery::WizardState& state, UpdatePlan& plan) {
    const discovery::UpdateInfos& list = state.updateList();
    // A setting that was never stored counts as off.
    const bool formatBeforeInstall = platform::readIntegerSetting("formatBeforeInstall").value_or(0) != 0;
    plan.deviceFormatted =
        installFormatsDevice(state.modelName(), discovery::removeModeOf(list), formatBeforeInstall, withProgram(list));
    std::uint64_t replaced = 0;
    const std::string folder = replacedFolder(state);
    if (!folder.empty() && !state.deviceRoot().empty()) treeSizeOnDisk(state.deviceRoot() + folder, replaced);
    // Capped because the two sizes are measured separately and the backup leaves out system
    // folders; a larger replaced size gives 0 instead of wrapping.
    const std::uint64_t outside = plan.backupBytes - std::min(plan.backupBytes, replaced);
    plan.deviceWrittenBytes = plan.unpackedBytes + (plan.deviceFormatted ? outside : 0);
    plan.deviceKeptBytes = plan.deviceFormatted ? 0 : outside;
}

std::string orUnknown(const std::string& text) { return text.empty() ? translate("unknown") : text; }

std::string timeText(std::chrono::seconds time) {
    if (time < std::chrono::minutes(1)) return translate("less than a minute");
    // Rounds up, so 61 seconds read as about 2 minutes.
    const auto minutes = std::chrono::ceil<std::chrono::minutes>(time).count();
    return fmt::sprintf(translate("about %d minutes"), static_cast<int>(minutes));
}

std::string deviceLines(const UpdatePlan& plan) {
    const DeviceSummary& d = plan.device;
    return fmt::sprintf(translate("Device: drive %s, label %s, model %s"), d.drive,
                        d.label.empty() ? translate("none") : d.label, orUnknown(d.model)) +
           "\n" +
           fmt::sprintf(translate("Size %s, free %s"), megabytesText(d.capacityBytes), megabytesText(d.freeBytes)) +
           "\n";
}

std::string packageLines(const UpdatePlan& plan) {
    std::string text;
    for (const PackageSummary& p : plan.packages) {
        text += fmt::sprintf(translate("%s, version %s: %s"), translate(discovery::packageDisplayName(p.type)),
                             discovery::displayVersion(p.version), megabytesText(p.downloadBytes)) +
                "\n";
    }
    // The longer line appears when part of the download is already in the work folder, and also
    // when packages share a file, since that file counts once in downloadToCome.
    if (plan.downloadToCome < plan.downloadBytes) {
        return text + fmt::sprintf(translate("Total download: %s (%s of it still to fetch)"),
                                   megabytesText(plan.downloadBytes), megabytesText(plan.downloadToCome)) +
               "\n";
    }
    return text + fmt::sprintf(translate("Total download: %s"), megabytesText(plan.downloadBytes)) + "\n";
}

std::string roomLines(const UpdatePlan& plan) {
    std::string text =
        (plan.oldBackupBytes == 0
             ? fmt::sprintf(translate("Room needed on this computer: %s, free %s (in %s)"),
                            megabytesText(plan.computerNeededBytes), megabytesText(plan.computerFreeBytes),
                            plan.workFolder)
             : fmt::sprintf(translate("Room needed on this computer: %s, free %s, and %s freed by the previous "
                                      "backup (in %s)"),
                            megabytesText(plan.computerNeededBytes), megabytesText(plan.computerFreeBytes),
                            megabytesText(plan.oldBackupBytes), plan.workFolder)) +
        "\n";
    // A shortfall of 0 is false here, so the warning is left out when there is room enough.
    if (const std::uint64_t missing = plan.computerShortBy()) {
        text += fmt::sprintf(translate("This computer is short of %s: make room there, or the update will wait "
                                       "for it."),
                             megabytesText(missing)) +
                "\n";
    }
    text += fmt::sprintf(translate("Room needed on the device: %s, free %s, and %s freed by the maps it replaces"),
                         megabytesText(plan.deviceNeededBytes), megabytesText(plan.device.freeBytes),
                         megabytesText(plan.deviceFreedBytes)) +
            "\n";
    if (const std::uint64_t missing = plan.deviceShortBy()) {
        text += fmt::sprintf(translate("The device is short of %s: delete files you do not need from it, or the "
                                       "install will wait for room."),
                             megabytesText(missing)) +
                "\n";
    }
    return text + fmt::sprintf(translate("Backup of the device: %s, kept in %s"), megabytesText(plan.backupBytes),
                               plan.backupFolder) +
           "\n";
}

}  // namespace

// Takes the worse of two moments. With 100 needed, 60 of it for the backup, 30 free and 80 in the
// old backup, the work before the backup needs 40 and is short of 10. The whole need of 100 fits
// into 30 + 80, so the answer is 10.
std::uint64_t UpdatePlan::computerShortBy() const {
    // The previous backup is deleted only when the new one starts, after the downloads and the
    // unpacking: until then its room is not free.
    const std::uint64_t beforeBackup = computerNeededBytes - std::min(computerNeededBytes, backupBytes);
    return std::max(shortfall(beforeBackup, computerFreeBytes),
                    shortfall(computerNeededBytes, computerFreeBytes + oldBackupBytes));
}

std::uint64_t UpdatePlan::deviceShortBy() const {
    // The room of the replaced maps counts as free because countDeviceRoom adds only map folders
    // that go before the install.
    return shortfall(deviceNeededBytes, device.freeBytes + deviceFreedBytes);
}

UpdatePlan planUpdate(discovery::WizardState& state, const std::string& workFolder) {
    UpdatePlan plan;
    plan.device = deviceSummary(state);
    plan.workFolder = workFolder;
    plan.backupFolder = backupFolder(workFolder);
    countDownloads(state.updateList(), workFolder, plan);
    countDeviceRoom(state, plan);
    // The same measure the backup waits for room by.
    if (!state.deviceRoot().empty()) {
        treeSizeOnDisk(state.deviceRoot(), plan.backupBytes, "System Volume Information", "RECYCLER", "Recycled");
    }
    // Must follow the measuring of backupBytes, from which it derives what lies outside the
    // replaced folder.
    countDeviceWrites(state, plan);
    // Downloads, unpacked files and backup are added up because the plan allows for all three on
    // the computer at the same time.
    plan.computerNeededBytes = plan.downloadToCome + plan.unpackedBytes + plan.backupBytes;
    plan.computerFreeBytes = util::getFreeBytes(workFolder);
    plan.oldBackupBytes = oldBackupBytes(workFolder);
    // The device is read for the backup; what the install writes is written and read back.
    const std::uint64_t deviceBytes = plan.backupBytes + 2 * plan.deviceWrittenBytes;
    // The download and the device work are added as if one followed the other, each rounded up to
    // whole seconds on its own.
    plan.estimatedTime = std::chrono::seconds(secondsAt(plan.downloadToCome, kAssumedDownloadBytesPerSecond) +
                                              secondsAt(deviceBytes, kAssumedDeviceBytesPerSecond));
    return plan;
}

// Gigabytes from one on, as a card's size is read.
std::string sizeWords(std::uint64_t bytes) {
    constexpr std::uint64_t kGiB = 1ull << 30;
    // Just below the limit the megabyte text rounds up, so one byte less than 1 GiB reads as
    // 1024.0 MB. From the limit on, the value is rounded to the nearest tenth instead.
    if (bytes < kGiB) return megabytesText(bytes);
    return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
}

std::string deviceWritesText(const UpdatePlan& plan) {
    // A format keeps nothing, so one figure is enough. Without a format the figure is an upper
    // bound, as files already in place with the same content may not need writing.
    if (plan.deviceFormatted) {
        return fmt::sprintf(translate("The device is formatted first: the update writes %s to it, your own files "
                                      "included."),
                            sizeWords(plan.deviceWrittenBytes));
    }
    return fmt::sprintf(translate("The update writes at most %s to the device and keeps %s on it as it is."),
                        sizeWords(plan.deviceWrittenBytes), sizeWords(plan.deviceKeptBytes));
}

// The assumed rates are shown in whole MB/s: shifting right by 20 bits divides by 1048576 and
// drops any fraction.
std::string describePlan(const UpdatePlan& plan) {
    return deviceLines(plan) + "\n" + packageLines(plan) + "\n" + roomLines(plan) + deviceWritesText(plan) + "\n\n" +
           fmt::sprintf(translate("Estimated time: %s. This is only an estimate: it assumes a download at %d MB/s "
                                  "and a device that reads and writes %d MB/s."),
                        timeText(plan.estimatedTime), static_cast<int>(kAssumedDownloadBytesPerSecond >> 20),
                        static_cast<int>(kAssumedDeviceBytesPerSecond >> 20)) +
           "\n";
}

// Rounded up to the next tenth, so that a shortfall of a few bytes never reads as 0.0 MB.
std::string megabytesText(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = 1ull << 20;
    std::uint64_t whole = bytes / kMiB;
    // The remainder is taken first, so multiplying by 10 cannot overflow. A single byte gives (10
    // + 1048575) / 1048576 = 1, shown as 0.1 MB.
    std::uint64_t tenths = (bytes % kMiB * 10 + kMiB - 1) / kMiB;
    // Rounding up can reach ten tenths, which must carry: 2097151 bytes are 1 whole and 10 tenths,
    // shown as 2.0 MB and not 1.10 MB.
    if (tenths == 10) {
        ++whole;
        tenths = 0;
    }
    return fmt::format("{}.{} MB", whole, tenths);
}

}  // namespace vortel::install
