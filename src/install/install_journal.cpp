#include "install/install_journal.h"

#include <fmt/format.h>
#include <fmt/printf.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <ctime>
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
#include "platform/drive_root.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/translate.h"

namespace vortel::install {
namespace {

namespace fs = std::filesystem;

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
// The last line of a journal: without it the journal was cut short (or written by the
// previous version, which wrote the same lines but this one).
constexpr const char* kClosingLine = "journalEnd=1";
// The lines before the restore list, in the order the writer puts them.
constexpr const char* kFixedKeys[] = {
    "stage",         "deviceRoot", "backupFiles",  "backupBytes",  "deviceCapacity",  "deviceLabel",
    "deviceMounted", "deviceUuid", "deviceSource", "deviceAnchor", "deviceFormatting"};

// A journal with a long restore list is larger than one read returns. Never cut short: a
// journal that went unread would leave a half-installed device unnoticed.
std::optional<std::string> readWholeJournal(const std::string& path) {
    platform::File file;
    if (!file.open(path, platform::File::Mode::readNoLinks)) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        const std::int64_t n = file.read(buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        if (n == 0) return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::uint64_t> number(const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<bool> flag(const std::string& text) {
    if (text == "0" || text == "1") return text == "1";
    return std::nullopt;
}

// The journal's lines, each ended by a line feed and holding a key; nullopt when the text is not
// made of such lines (cut inside a line, carriage returns, a line without a key).
std::optional<std::vector<std::pair<std::string, std::string>>> linesOf(
    const std::string& content) {
    if (content.empty() || content.back() != '\n' || content.find('\r') != std::string::npos)
        return std::nullopt;
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream stream(content);
    for (std::string line; std::getline(stream, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) return std::nullopt;
        lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return lines;
}

// How many of the fixed lines the journals of earlier versions held, without a closing line:
// the first 4, 6, 10 or all 11 (the last of them followed by the restore list).
constexpr std::size_t kEarlierLayouts[] = {4, 6, 10, std::size(kFixedKeys)};

// Reads the journal only when every line its writer put there is there, in its order and with a
// value of its kind: anything less is a journal cut short or changed, which cannot say where
// the install stood.
std::optional<JournalEntry> parseJournal(const std::string& content) {
    std::optional<std::vector<std::pair<std::string, std::string>>> lines = linesOf(content);
    if (!lines) return std::nullopt;
    const bool closed =
        !lines->empty() && lines->back().first + "=" + lines->back().second == kClosingLine;
    if (closed) lines->pop_back();
    std::map<std::string, std::string> fields;
    std::size_t fixed = 0;
    while (fixed < std::size(kFixedKeys) && fixed < lines->size() &&
           (*lines)[fixed].first == kFixedKeys[fixed]) {
        fields[kFixedKeys[fixed]] = (*lines)[fixed].second;
        ++fixed;
    }
    const bool allFixed = fixed == std::size(kFixedKeys);
    if (closed ? !allFixed
               : std::find(std::begin(kEarlierLayouts), std::end(kEarlierLayouts), fixed) ==
                     std::end(kEarlierLayouts)) {
        return std::nullopt;
    }
    JournalEntry entry;
    for (std::size_t i = fixed; i < lines->size(); ++i) {
        if (!allFixed || (*lines)[i].first != kRestoreFileKey) return std::nullopt;
        entry.restoreFiles.push_back((*lines)[i].second);
    }
    // A line an earlier version did not write reads as its default.
    auto value = [&fields](const char* key, const char* absent) {
        auto it = fields.find(key);
        return it == fields.end() ? std::string(absent) : it->second;
    };
    const std::optional<JournalStage> stage = stageFromName(fields["stage"]);
    const std::optional<std::uint64_t> files = number(fields["backupFiles"]);
    const std::optional<std::uint64_t> bytes = number(fields["backupBytes"]);
    const std::optional<std::uint64_t> capacity = number(value("deviceCapacity", "0"));
    const std::optional<bool> mounted = flag(value("deviceMounted", "0"));
    const std::optional<bool> formatting = flag(value("deviceFormatting", "0"));
    if (!stage || !files || !bytes || !capacity || !mounted || !formatting ||
        fields["deviceRoot"].empty()) {
        return std::nullopt;
    }
    entry.stage = *stage;
    entry.deviceRoot = fields["deviceRoot"];
    entry.backupFiles = *files;
    entry.backupBytes = *bytes;
    entry.device.capacityBytes = *capacity;
    entry.device.label = value("deviceLabel", "");
    entry.device.mounted = *mounted;
    entry.device.uuid = value("deviceUuid", "");
    entry.device.device = value("deviceSource", "");
    entry.device.anchor = value("deviceAnchor", "");
    entry.formatting = *formatting;
    return entry;
}

// The journal's text when it is a file of its own (not a link, a folder or anything else).
std::optional<std::string> journalText(const std::string& workFolder) {
    const std::string path = journalPath(workFolder);
    if (!platform::isRegularFile(path)) return std::nullopt;
    return readWholeJournal(path);
}

// Local time as names of kept things carry it: "20240131-235959".
std::string timeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// A name at base that nothing has yet: base-STAMP, or base-STAMP-2, -3 ...
std::string unusedName(const std::string& base) {
    const std::string stamped = base + "-" + timeStamp();
    std::string name = stamped;
    for (int n = 2; platform::exists(name); ++n) name = stamped + "-" + std::to_string(n);
    return name;
}

// A damaged journal is kept beside the work folder's files, so that it can still be looked at.
bool setJournalAside(const std::string& workFolder) {
    const std::string path = journalPath(workFolder);
    std::error_code error;
    std::filesystem::rename(path, unusedName(path + ".damaged"), error);
    if (error)
        platform::debugPrintf("cannot set %s aside: %s\n", path.c_str(), error.message().c_str());
    return !error;
}

}  // namespace

// The name is appended directly, so workFolder must end with a separator.
std::string journalPath(const std::string& workFolder) { return workFolder + "install.journal"; }

std::string journalledWorkFolder(const std::string& workFolder, const std::optional<std::string>& olderFolder) {
    if (hasJournal(workFolder) || !olderFolder || !hasJournal(*olderFolder)) return workFolder;
    return *olderFolder;
}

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
    text << kClosingLine << "\n";
    bool written = platform::writeFileAtomically(journalPath(workFolder), text.str());
    if (!written) platform::debugPrintf("cannot write %s\n", journalPath(workFolder).c_str());
    return written;
}

JournalState journalState(const std::string& workFolder) {
    if (!platform::exists(journalPath(workFolder))) return JournalState::absent;
    std::optional<std::string> content = journalText(workFolder);
    return content && parseJournal(*content) ? JournalState::whole : JournalState::damaged;
}

bool hasJournal(const std::string& workFolder) {
    return journalState(workFolder) != JournalState::absent;
}

std::optional<JournalEntry> readJournal(const std::string& workFolder) {
    std::optional<std::string> content = journalText(workFolder);
    if (!content) return std::nullopt;
    return parseJournal(*content);
}

// Needs entry.deviceRoot set beforehand. When the drive cannot be identified, the identity already
// in the entry stays.
void recordDeviceIdentity(JournalEntry& entry) {
    if (std::optional<platform::DeviceIdentity> identity = platform::identifyDrive(entry.deviceRoot)) {
        entry.device = *identity;
    }
}

namespace {

// Cut off during a format, the device may carry a new file system whose identity never reached
// the journal: it is then the same medium, of the same size and label, that nothing was written
// to yet (the new identity is journalled before anything else is written).
bool isRecordedDevice(const std::string& drive, const JournalEntry& entry) {
    std::optional<platform::DeviceIdentity> now = platform::identifyDrive(drive);
    if (!now) return false;
    if (platform::isSameDevice(entry.device, *now)) return true;
    return entry.formatting &&
           platform::isFreshFormatOf(entry.device, *now, platform::nativePath(drive));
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

void closeJournal(const std::string& workFolder) {
    const std::string path = journalPath(workFolder);
    if (platform::exists(path) && !platform::isRegularFile(path)) {
        setJournalAside(workFolder);
        return;
    }
    platform::removeFile(path);
}

std::string keptBackupFolder(const std::string& workFolder) {
    return unusedName(backupFolder(workFolder) + "kept");
}

std::string damagedJournalNotice(const std::string& workFolder) {
    // The newest kept backup: the one the recovery has just set aside (stamps sort as text).
    const std::string prefix = fs::path(backupFolder(workFolder)).filename().string() + "kept-";
    std::string newest;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(workFolder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name > newest) newest = name;
    }
    const std::string damaged = translate(
        "The record of the cut-off update is damaged, so VORTEL cannot tell which device it was on "
        "or how far "
        "it got, and it changed no device.");
    if (newest.empty()) {
        return damaged + " " +
               fmt::sprintf(translate("No backup of that update was found in %s."), workFolder);
    }
    return damaged + " " +
           fmt::sprintf(
               translate(
                   "The files the device held before that update are kept in %s, which no later "
                   "backup replaces: copy them back onto the device from there, then start the "
                   "update again."),
               workFolder + newest);
}

std::string describeRecordedDevice(const JournalEntry& entry) {
    const std::string megabytes = std::to_string(entry.device.capacityBytes / (1024 * 1024));
    if (entry.device.label.empty()) return fmt::sprintf(translate("no label, %s MB"), megabytes);
    return fmt::sprintf(translate("label %s, %s MB"), entry.device.label, megabytes);
}

bool removeFinishedOldWorkFolder(const std::string& workFolder) {
    const std::optional<std::string> old = discovery::ownLegacyWorkFolder();
    if (!old || *old != workFolder || hasJournal(workFolder)) return false;
    // What the tool itself put there; anything else is the user's and keeps the folder.
    static const std::set<std::string> kToolsOwn = {"install.journal", "_backup_", "_decompress_"};
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(workFolder, error)) {
        if (kToolsOwn.count(entry.path().filename().string()) == 0) return false;
    }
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
    progress.setStatus(
        fmt::sprintf(translate("%s is not the device whose update was cut off, so it was not "
                               "changed. Connect that device (%s) and start again."),
                     deviceRoot, describeRecordedDevice(entry)));
}

void recordFreshIdentity(const std::string& deviceRoot, JournalEntry& entry) {
    if (std::optional<platform::DeviceIdentity> now = platform::identifyDrive(deviceRoot))
        entry.device = *now;
    entry.formatting = false;
}

// Asked after writing, to learn whether the drive is still the recorded one. Without a recorded
// identity there is nothing to compare, and the answer is true.
bool stillTheDevice(const std::string& deviceRoot, const JournalEntry& entry) {
    if (!entry.device.known() || isRecordedDevice(deviceRoot, entry)) return true;
    platform::debugPrintf("%s went while it was written\n", deviceRoot.c_str());
    return false;
}

// A journal that cannot say which device or how far: no drive is written, and the backup, the
// only copy of what the device held, goes where no later backup replaces it.
RecoveryResult setDamagedJournalAside(const std::string& workFolder, Progress& progress) {
    platform::debugPrintf("damaged journal in %s\n", workFolder.c_str());
    const std::string backup = backupFolder(workFolder);
    if (platform::isDirectory(backup)) {
        const std::string kept = keptBackupFolder(workFolder);
        std::error_code error;
        fs::rename(backup, kept, error);
        if (error) {
            platform::debugPrintf("cannot move %s to %s: %s\n", backup.c_str(), kept.c_str(),
                                  error.message().c_str());
            return RecoveryResult::failed;
        }
    }
    if (!setJournalAside(workFolder)) return RecoveryResult::failed;
    progress.setStatus(damagedJournalNotice(workFolder));
    return RecoveryResult::damaged;
}

// The journal is finished: the old place of earlier versions is used once.
void finishJournal(const std::string& workFolder) {
    // The journal must go first, because the removal refuses a folder that still has one.
    closeJournal(workFolder);
    removeFinishedOldWorkFolder(workFolder);
}

}  // namespace

RecoveryResult recoverInterruptedInstall(const std::string& workFolder, const std::string& deviceRoot,
                                         Progress& progress) {
    const JournalState state = journalState(workFolder);
    if (state == JournalState::absent) return RecoveryResult::nothingToDo;
    if (state == JournalState::damaged) return setDamagedJournalAside(workFolder, progress);
    std::optional<JournalEntry> entry = readJournal(workFolder);
    if (!entry) return RecoveryResult::failed;
    platform::debugPrintf("interrupted install at %s on %s\n", stageName(entry->stage), entry->deviceRoot.c_str());
    // The device's root is held once it is known for the recorded device, and every write reaches
    // it through the hold: a device that goes meanwhile leaves its folder untouched.
    platform::DriveRootHold rootHold;
    auto isTheRecordedDevice = [&] {
        return rootHold.renew(deviceRoot, [&] { return !entry->device.known() || isRecordedDevice(deviceRoot, *entry); });
    };
    switch (entry->stage) {
        case JournalStage::backingUp:
        case JournalStage::backedUp:
            finishJournal(workFolder);
            return RecoveryResult::closed;
        case JournalStage::verified: {
            if (!isTheRecordedDevice()) {
                notTheDevice(deviceRoot, *entry, progress);
                return RecoveryResult::failed;
            }
            // Files that do not reach the device are tried again at the next start: the journal
            // stays, and with it the backup that holds them. Files that have no place on the
            // device would fail at every start: the user is told where they are.
            std::vector<std::string> notCopied;
            const std::vector<std::string>* restoreFiles =
                entry->restoreFiles.empty() ? nullptr : &entry->restoreFiles;
            if (copyUserFiles(deviceRoot, workFolder, restoreFiles, nullptr, &notCopied) != 0) {
                if (!noneHasAPlaceOnDevice(deviceRoot, notCopied) || !keepFromBackup(workFolder, notCopied)) {
                    return RecoveryResult::failed;
                }
                progress.setStatus(fmt::sprintf(translate("Your files %s could not be put back in their place on the "
                                                          "device. They are kept in %s; copy them from there."),
                                                fmt::format("{}", fmt::join(notCopied, ", ")), keptFolder(workFolder)));
            }
            // A device that went while it was written leaves its folder behind, which took the rest.
            if (!stillTheDevice(deviceRoot, *entry)) return RecoveryResult::failed;
            platform::syncVolume(platform::nativePath(deviceRoot));
            finishJournal(workFolder);
            return RecoveryResult::closed;
        }
        case JournalStage::changing:
        case JournalStage::restoring:
            break;
    }
    if (platform::nativePath(deviceRoot).empty()) return RecoveryResult::failed;
    if (!isTheRecordedDevice()) {
        notTheDevice(deviceRoot, *entry, progress);
        return RecoveryResult::failed;
    }
    // A new file system found in place of the one a cut-off format replaced is recorded before it
    // is written, so that the device is known by it should this restore be cut off in turn.
    const bool formatting = entry->formatting;
    if (formatting) recordFreshIdentity(deviceRoot, *entry);
    entry->stage = JournalStage::restoring;
    if (!writeJournal(workFolder, *entry) && formatting) return RecoveryResult::failed;
    // A device that went while it was written leaves its folder behind, which took the rest.
    std::string difference;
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
