#include "install/install_journal.h"

#include <charconv>
#include <map>
#include <sstream>

#include "fileengine/user_data.h"
#include "install/update_file_check.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/translate.h"
#include "platform/volume.h"

namespace vortel::install {
namespace {

const std::pair<JournalStage, const char*> kStageNames[] = {
    {JournalStage::backingUp, "backingUp"}, {JournalStage::backedUp, "backedUp"},
    {JournalStage::changing, "changing"},   {JournalStage::verified, "verified"},
    {JournalStage::restoring, "restoring"},
};

const char* stageName(JournalStage stage) {
    for (const auto& [value, name] : kStageNames) {
        if (value == stage) return name;
    }
    return "";
}

std::optional<JournalStage> stageFromName(const std::string& text) {
    for (const auto& [value, name] : kStageNames) {
        if (text == name) return value;
    }
    return std::nullopt;
}

std::uint64_t number(const std::string& text) {
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

std::string journalPath(const std::string& workFolder) { return workFolder + "install.journal"; }

bool writeJournal(const std::string& workFolder, const JournalEntry& entry) {
    std::ostringstream text;
    text << "stage=" << stageName(entry.stage) << "\n"
         << "deviceRoot=" << entry.deviceRoot << "\n"
         << "backupFiles=" << entry.backupFiles << "\n"
         << "backupBytes=" << entry.backupBytes << "\n"
         << "deviceCapacity=" << entry.deviceCapacity << "\n"
         << "deviceLabel=" << entry.deviceLabel << "\n";
    bool written = platform::writeFileAtomically(journalPath(workFolder), text.str());
    if (!written) platform::debugPrintf("cannot write %s\n", journalPath(workFolder).c_str());
    return written;
}

std::optional<JournalEntry> readJournal(const std::string& workFolder) {
    platform::File file;
    if (!file.open(journalPath(workFolder), platform::File::Mode::read)) return std::nullopt;
    std::string content(4096, '\0');
    std::int64_t n = file.read(content.data(), content.size());
    if (n <= 0) return std::nullopt;
    content.resize(static_cast<std::size_t>(n));
    std::map<std::string, std::string> fields;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    std::optional<JournalStage> stage = stageFromName(fields["stage"]);
    if (!stage) return std::nullopt;
    JournalEntry entry;
    entry.stage = *stage;
    entry.deviceRoot = fields["deviceRoot"];
    entry.backupFiles = number(fields["backupFiles"]);
    entry.backupBytes = number(fields["backupBytes"]);
    entry.deviceCapacity = number(fields["deviceCapacity"]);
    entry.deviceLabel = fields["deviceLabel"];
    return entry;
}

void recordDeviceIdentity(JournalEntry& entry) {
    const std::string native = platform::nativePath(entry.deviceRoot);
    platform::VolumeInfo volume;
    if (native.empty() || !platform::queryVolume(native, volume)) return;
    entry.deviceCapacity = volume.capacityBytes;
    entry.deviceLabel = platform::volumeLabel(native);
    // A label with a line break would break the journal's lines.
    if (entry.deviceLabel.find_first_of("\r\n") != std::string::npos) entry.deviceLabel.clear();
}

namespace {

bool isRecordedDevice(const std::string& drive, const JournalEntry& entry) {
    const std::string native = platform::nativePath(drive);
    platform::VolumeInfo volume;
    if (native.empty() || !platform::queryVolume(native, volume)) return false;
    return volume.capacityBytes == entry.deviceCapacity && platform::volumeLabel(native) == entry.deviceLabel;
}

}  // namespace

std::string findRecordedDevice(const JournalEntry& entry) {
    if (entry.deviceCapacity == 0) {
        return platform::nativePath(entry.deviceRoot).empty() ? std::string() : entry.deviceRoot;
    }
    if (isRecordedDevice(entry.deviceRoot, entry)) return entry.deviceRoot;
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        const std::string drive = std::string(1, letter) + ":";
        if (isRecordedDevice(drive, entry)) return drive;
    }
    return {};
}

void closeJournal(const std::string& workFolder) { platform::removeFile(journalPath(workFolder)); }

RecoveryResult recoverInterruptedInstall(const std::string& workFolder, const std::string& deviceRoot,
                                         JobReporter& reporter) {
    std::optional<JournalEntry> entry = readJournal(workFolder);
    if (!entry) return RecoveryResult::nothingToDo;
    platform::debugPrintf("interrupted install at %s on %s\n", stageName(entry->stage), entry->deviceRoot.c_str());
    switch (entry->stage) {
        case JournalStage::backingUp:
        case JournalStage::backedUp:
            closeJournal(workFolder);
            return RecoveryResult::closed;
        case JournalStage::verified:
            if (entry->deviceCapacity != 0 && !isRecordedDevice(deviceRoot, *entry)) return RecoveryResult::failed;
            // Files that do not reach the device are tried again at the next start: the journal
            // stays, and with it the backup that holds them.
            if (copyUserFiles(deviceRoot, workFolder, nullptr, nullptr, nullptr) != 0) {
                return RecoveryResult::failed;
            }
            platform::syncVolume(platform::nativePath(deviceRoot));
            closeJournal(workFolder);
            return RecoveryResult::closed;
        case JournalStage::changing:
        case JournalStage::restoring:
            break;
    }
    if (platform::nativePath(deviceRoot).empty()) return RecoveryResult::failed;
    if (entry->deviceCapacity != 0 && !isRecordedDevice(deviceRoot, *entry)) {
        platform::debugPrintf("%s is not the device of the interrupted install\n", deviceRoot.c_str());
        return RecoveryResult::failed;
    }
    entry->stage = JournalStage::restoring;
    writeJournal(workFolder, *entry);
    std::string difference;
    if (restoreDevice(deviceRoot, workFolder, reporter, nullptr, nullptr) != RestoreResult::restored ||
        checkRestoredDevice(deviceRoot, backupFolder(workFolder), difference) != FileCheckResult::passed) {
        if (!difference.empty()) reporter.setStatus(difference);
        return RecoveryResult::failed;
    }
    platform::syncVolume(platform::nativePath(deviceRoot));
    closeJournal(workFolder);
    return RecoveryResult::restored;
}

}  // namespace vortel::install
