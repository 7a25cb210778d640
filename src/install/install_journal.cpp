/*
 * Keeps a text record of how far an install got, and uses it at a later start to finish or undo an
 * install that was cut off. Writing and reading turn a JournalEntry into key=value lines and back,
 * and the recorded device identity, rather than the drive letter alone, decides which drive may be
 * written to. Recovery then acts on the stage: close the journal, copy the user's files back, or
 * restore the whole backup. It removes the journal only once that work has succeeded, so a failed
 * attempt can be repeated.
 */
#include "install/install_journal.h"

#include <fmt/format.h>
#include <fmt/printf.h>
#include <fmt/ranges.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "discovery/work_folder.h"
#include "fileengine/user_data.h"
#include "install/keep_outside_files.h"
#include "install/update_file_check.h"
#include "platform/atomic_file.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel::install {
namespace {

// These names are the stored form of the stages and serve both directions. Renaming one makes a
// journal already on disk unreadable, and a stage without a row would be written as an empty name,
// which readJournal rejects.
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

// One line per file of the restore list, in list order.
constexpr const char* kRestoreFileKey = "restoreFile";

// A journal with a long restore list is larger than one read returns. Never cut short: a
// journal that went unread would leave a half-installed device unnoticed.
std::optional<std::string> readWholeJournal(const std::string& path) {
    platform::File file;
    if (!file.open(path, platform::File::Mode::read)) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        const std::int64_t n = file.read(buffer, sizeof buffer);
        // A failed read drops what was gathered so far, so that a shortened restore list is not
        // taken for the whole one.
        if (n < 0) return std::nullopt;
        if (n == 0) return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

// Text that is missing, not a number or too large for 64 bits leaves the value at 0; reading stops
// at the first non-digit, so "12x" gives 12.
std::uint64_t number(const std::string& text) {
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

// The name is appended directly, so workFolder must end with a separator.
std::string journalPath(const std::string& workFolder) { return workFolder + "install.journal"; }

// The current folder wins whenever it holds a readable journal; the older one is chosen only when
// it alone has one. With no journal in either, work goes on in the current folder.
std::string journalledWorkFolder(const std::string& workFolder, const std::optional<std::string>& olderFolder) {
    if (readJournal(workFolder) || !olderFolder || !readJournal(*olderFolder)) return workFolder;
    return *olderFolder;
}

// Each call writes the whole entry anew, so the caller must fill in every field and not only the
// stage that changed.
bool writeJournal(const std::string& workFolder, const JournalEntry& entry) {
    std::ostringstream text;
    text << "stage=" << stageName(entry.stage) << "\n"
         << "deviceRoot=" << entry.deviceRoot << "\n"
         << "backupFiles=" << entry.backupFiles << "\n"
         << "backupBytes=" << entry.backupBytes << "\n"
         << "deviceCapacity=" << entry.device.capacityBytes << "\n"
         << "deviceLabel=" << entry.device.label << "\n"
         << "deviceMounted=" << (entry.device.mounted ? 1 : 0) << "\n"
         << "deviceUuid=" << entry.device.uuid << "\n"
         << "deviceSource=" << entry.device.device << "\n"
         << "deviceAnchor=" << entry.device.anchor << "\n"
         << "deviceFormatting=" << (entry.formatting ? 1 : 0) << "\n";
    for (const std::string& file : entry.restoreFiles) {
        // A name with a line break cannot be one line of the journal; no device file has one.
        if (file.find_first_of("\r\n") == std::string::npos) text << kRestoreFileKey << "=" << file << "\n";
    }
    bool written = platform::writeFileAtomically(journalPath(workFolder), text.str());
    if (!written) platform::debugPrintf("cannot write %s\n", journalPath(workFolder).c_str());
    return written;
}

std::optional<JournalEntry> readJournal(const std::string& workFolder) {
    std::optional<std::string> content = readWholeJournal(journalPath(workFolder));
    // An empty file counts as no journal.
    if (!content || content->empty()) return std::nullopt;
    std::map<std::string, std::string> fields;
    JournalEntry entry;
    std::istringstream lines(*content);
    for (std::string line; std::getline(lines, line);) {
        // The line is split at its first '=', so a value may hold more of them:
        // "restoreFile=a=b.txt" gives the file "a=b.txt". Lines without one are skipped. Restore
        // files add up in order, while for other keys the last line wins.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        if (key == kRestoreFileKey) {
            entry.restoreFiles.push_back(line.substr(eq + 1));
        } else {
            fields[std::move(key)] = line.substr(eq + 1);
        }
    }
    // The stage is the one field a journal cannot do without. Other missing fields read as empty,
    // 0 or false, so a journal without them still loads.
    std::optional<JournalStage> stage = stageFromName(fields["stage"]);
    if (!stage) return std::nullopt;
    entry.stage = *stage;
    entry.deviceRoot = fields["deviceRoot"];
    entry.backupFiles = number(fields["backupFiles"]);
    entry.backupBytes = number(fields["backupBytes"]);
    entry.device.capacityBytes = number(fields["deviceCapacity"]);
    entry.device.label = fields["deviceLabel"];
    entry.device.mounted = fields["deviceMounted"] == "1";
    entry.device.uuid = fields["deviceUuid"];
    entry.device.device = fields["deviceSource"];
    entry.device.anchor = fields["deviceAnchor"];
    entry.formatting = fields["deviceFormatting"] == "1";
    return entry;
}

// Needs entry.deviceRoot set beforehand. When the drive cannot be identified, the identity already
// in the entry stays.
void recordDeviceIdentity(JournalEntry& entry) {
    if (std::optional<platform::DeviceIdentity> identity = platform::identifyDrive(entry.deviceRoot)) {
        entry.device = *identity;
    }
}

namespace {

bool isRecordedDevice(const std::string& drive, const JournalEntry& entry) {
    // Formatting gives a volume a new identifier, so while the journal says a format was running,
    // only the mounted state, the exact capacity and the label are compared. Otherwise the full
    // comparison applies.
    if (!entry.formatting) return platform::driveIsDevice(drive, entry.device);
    std::optional<platform::DeviceIdentity> now = platform::identifyDrive(drive);
    return now && now->mounted == entry.device.mounted && now->capacityBytes == entry.device.capacityBytes &&
           now->label == entry.device.label;
}

}  // namespace

// Returns an empty string when no drive matches. Without a recorded identity there is nothing to
// search by, so the recorded root is taken if it leads to a path at all.
std::string findRecordedDevice(const JournalEntry& entry) {
    if (!entry.device.known()) {
        return platform::nativePath(entry.deviceRoot).empty() ? std::string() : entry.deviceRoot;
    }
    if (isRecordedDevice(entry.deviceRoot, entry)) return entry.deviceRoot;
    // The device may have come back under another letter: recorded as "E:" and now at "F:", it
    // fails the check above and is found here. The first match is taken.
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        const std::string drive = std::string(1, letter) + ":";
        if (isRecordedDevice(drive, entry)) return drive;
    }
    return {};
}

void closeJournal(const std::string& workFolder) { platform::removeFile(journalPath(workFolder)); }

// Acts only on the tool's own legacy folder, spelled exactly the same, and only once it holds no
// readable journal. Returns true only when the folder was removed.
bool removeFinishedOldWorkFolder(const std::string& workFolder) {
    const std::optional<std::string> old = discovery::ownLegacyWorkFolder();
    if (!old || *old != workFolder || readJournal(workFolder)) return false;
    // What the tool itself put there; anything else is the user's and keeps the folder.
    static const std::set<std::string> kToolsOwn = {"install.journal", "_backup_", "_decompress_"};
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(workFolder, error)) {
        // Only the top level is looked at; whatever lies inside the tool's own folders goes with
        // them.
        if (kToolsOwn.count(entry.path().filename().string()) == 0) return false;
    }
    // A folder that cannot be opened makes the loop run zero times, just as an empty one does;
    // this keeps it from being removed unseen.
    if (error) return false;
    std::filesystem::remove_all(workFolder, error);
    if (error) platform::debugPrintf("cannot remove %s: %s\n", workFolder.c_str(), error.message().c_str());
    return !error;
}

namespace {

void notTheDevice(const std::string& deviceRoot, const JournalEntry& entry, Progress& progress) {
    std::optional<platform::DeviceIdentity> now = platform::identifyDrive(deviceRoot);
    platform::debugPrintf("%s is not the device of the interrupted install: %s, not %s\n", deviceRoot.c_str(),
                          now ? platform::describeIdentity(*now).c_str() : "absent",
                          platform::describeIdentity(entry.device).c_str());
    progress.setStatus(fmt::sprintf(translate("%s is not the device whose update was cut off, so it was not "
                                              "changed. Connect that device and start again."),
                                    deviceRoot));
}

// Asked after writing, to learn whether the drive is still the recorded one. Without a recorded
// identity there is nothing to compare, and the answer is true.
bool stillTheDevice(const std::string& deviceRoot, const JournalEntry& entry) {
    if (!entry.device.known() || isRecordedDevice(deviceRoot, entry)) return true;
    platform::debugPrintf("%s went while it was written\n", deviceRoot.c_str());
    return false;
}

// The journal is finished: the old place of earlier versions is used once.
void finishJournal(const std::string& workFolder) {
    // The journal must go first, because the removal refuses a folder that still has one.
    closeJournal(workFolder);
    removeFinishedOldWorkFolder(workFolder);
}

}  // namespace

// deviceRoot may differ from the root in the journal, as the letter can change between starts. On
// failure the journal stays.
RecoveryResult recoverInterruptedInstall(const std::string& workFolder, const std::string& deviceRoot,
                                         Progress& progress) {
    std::optional<JournalEntry> entry = readJournal(workFolder);
    if (!entry) return RecoveryResult::nothingToDo;
    platform::debugPrintf("interrupted install at %s on %s\n", stageName(entry->stage), entry->deviceRoot.c_str());
    switch (entry->stage) {
        case JournalStage::backingUp:
        case JournalStage::backedUp:
            // The device had not been changed at these stages, so there is nothing to put back and
            // no drive needs to be connected.
            finishJournal(workFolder);
            return RecoveryResult::closed;
        // The new packages had already passed their checks here, so only the user's files are
        // still to be copied; a full restore would undo a good install.
        case JournalStage::verified: {
            if (entry->device.known() && !isRecordedDevice(deviceRoot, *entry)) {
                notTheDevice(deviceRoot, *entry, progress);
                return RecoveryResult::failed;
            }
            // Files that do not reach the device are tried again at the next start: the journal
            // stays, and with it the backup that holds them. Files that have no place on the
            // device would fail at every start: the user is told where they are.
            std::vector<std::string> notCopied;
            // An empty list writes no lines, so it cannot be told from a list that was never
            // recorded; both are passed on as no list.
            const std::vector<std::string>* restoreFiles =
                entry->restoreFiles.empty() ? nullptr : &entry->restoreFiles;
            if (copyUserFiles(deviceRoot, workFolder, restoreFiles, nullptr, &notCopied) != 0) {
                // One failed file that does have a place on the device is enough to keep the
                // journal open. Only when none has one are they set aside from the backup, and
                // that must succeed before the journal is closed, since closing may remove the old
                // work folder with its backup.
                if (!noneHasAPlaceOnDevice(deviceRoot, notCopied) || !keepFromBackup(workFolder, notCopied)) {
                    return RecoveryResult::failed;
                }
                progress.setStatus(fmt::sprintf(translate("Your files %s could not be put back in their place on the "
                                                          "device. They are kept in %s; copy them from there."),
                                                fmt::format("{}", fmt::join(notCopied, ", ")), keptFolder(workFolder)));
            }
            // A device that went while it was written leaves its folder behind, which took the rest.
            if (!stillTheDevice(deviceRoot, *entry)) return RecoveryResult::failed;
            // Flushed before the journal goes: if the drive were pulled in between, the journal
            // would still be there to repeat the copy.
            platform::syncVolume(platform::nativePath(deviceRoot));
            finishJournal(workFolder);
            return RecoveryResult::closed;
        }
        // The device may be half written at either stage, so the whole backup is put back below,
        // from the beginning even if an earlier restore was cut off.
        case JournalStage::changing:
        case JournalStage::restoring:
            break;
    }
    if (platform::nativePath(deviceRoot).empty()) return RecoveryResult::failed;
    if (entry->device.known() && !isRecordedDevice(deviceRoot, *entry)) {
        notTheDevice(deviceRoot, *entry, progress);
        return RecoveryResult::failed;
    }
    // The rest of the entry, with the device's identity, is kept. Should this write fail, the
    // older stage in the journal leads to the same restore.
    entry->stage = JournalStage::restoring;
    writeJournal(workFolder, *entry);
    // A device that went while it was written leaves its folder behind, which took the rest.
    std::string difference;
    // The order matters: restore, then make sure the drive is still there, then compare it with
    // the backup. The comparison is skipped when an earlier step fails, so difference stays empty
    // and no status is set from it.
    if (restoreDevice(deviceRoot, workFolder, progress) != RestoreResult::restored ||
        !stillTheDevice(deviceRoot, *entry) ||
        checkRestoredDevice(deviceRoot, backupFolder(workFolder), difference) != FileCheckResult::passed) {
        if (!difference.empty()) progress.setStatus(difference);
        return RecoveryResult::failed;
    }
    platform::syncVolume(platform::nativePath(deviceRoot));
    finishJournal(workFolder);
    return RecoveryResult::restored;
}

}  // namespace vortel::install
