// A record in the work folder of where an install stands from the backup on, so that an
// install cut off by a crash, a power loss or a pulled cable is found at the next start and
// the device is put right before anything else happens.
//
// The journal is one small key=value file, replaced in one flushed rename at each stage, whose
// last line closes it: a journal that is there but not whole and closed (cut short, emptied,
// edited, not a file at all) still says an install was cut off, only not where.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fileengine/progress.h"
#include "platform/device_identity.h"

namespace vortel::install {

enum class JournalStage {
    backingUp,  // the device is being saved; it has not been changed
    backedUp,   // the backup is complete; the device has not been changed yet
    changing,   // the device is being cleared and installed
    verified,   // every installed file passed its check; the user's files are being copied back
    restoring,  // the backup is being written back
};

struct JournalEntry {
    JournalStage stage = JournalStage::backingUp;
    std::string deviceRoot;        // the drive the install worked on ("E:")
    std::uint64_t backupFiles = 0;  // files in the complete backup
    std::uint64_t backupBytes = 0;
    // Which volume the device is: drive letters are handed out afresh at each start, and a
    // mount folder stays when its device goes, so the path alone could name another volume.
    // Recorded when the device is found and again after a format, which makes a new one.
    platform::DeviceIdentity device;
    // A format was under way: the volume may hold a new file system whose UUID never reached
    // the journal, so it is known by its size and label alone until the format is recorded.
    bool formatting = false;
    // The update's own list of user files to copy back from the backup (relative paths), so
    // that an install cut off after its checks copies back what it would have. Empty: the
    // default user files (also for a journal of an older version, which had no list).
    std::vector<std::string> restoreFiles;
};

// Records the identity of the volume behind deviceRoot in entry.
void recordDeviceIdentity(JournalEntry& entry);

// The drive that holds the journal's device now: its own letter when that volume still has the
// recorded identity, else the first drive from C: to Z: that has it; empty when none does.
std::string findRecordedDevice(const JournalEntry& entry);

// The journal file of a work folder.
std::string journalPath(const std::string& workFolder);

// The work folder whose journal is to be finished: workFolder when it holds a journal, else
// olderFolder (an earlier version's work folder, when given) when that one does; else workFolder.
std::string journalledWorkFolder(const std::string& workFolder, const std::optional<std::string>& olderFolder);

enum class JournalState {
    absent,   // no journal: the last install ended normally
    whole,    // a closed journal of this version, or a journal of the previous version
    damaged,  // something is there that cannot be read as a whole journal
};

JournalState journalState(const std::string& workFolder);
// True when an install was cut off: a journal is there, whole or damaged.
bool hasJournal(const std::string& workFolder);

bool writeJournal(const std::string& workFolder, const JournalEntry& entry);
// The journal when it is whole; nullopt when it is absent or damaged (see journalState).
std::optional<JournalEntry> readJournal(const std::string& workFolder);
// Removes the journal; one that is not a file (damaged) is moved aside under a name of its own.
void closeJournal(const std::string& workFolder);

// A new name beside the backup folder that no backup uses, for a backup that is the only copy
// of the user's files.
std::string keptBackupFolder(const std::string& workFolder);

// The sentence for the user after a damaged journal was set aside: where the backup is kept.
std::string damagedJournalNotice(const std::string& workFolder);

// The device a journal names, in the user's words ("label KESTRA, 64 MB"), for messages.
std::string describeRecordedDevice(const JournalEntry& entry);

// Removes workFolder when it is the work folder of earlier versions (discovery::ownLegacyWorkFolder),
// its journal is finished, and it holds nothing but what the tool put there (the journal, the
// backup, the unpacked packages): anything else in it, such as files kept from a backup, is the
// user's and keeps the folder. True when it was removed.
bool removeFinishedOldWorkFolder(const std::string& workFolder);

enum class RecoveryResult {
    nothingToDo = 0,  // no journal: the last install ended normally
    closed = 1,       // the device had not been changed, or was already complete: journal closed
    restored = 2,     // the device was put back from the backup
    failed = 3,       // the device could not be put right (not present, restore incomplete);
                      // the journal and the backup stay for the next attempt
    damaged = 4,      // the journal could not be read: no device was written, the backup was
                      // moved to keptBackupFolder and the journal set aside (damagedJournalNotice)
};

// Looks for an interrupted install and finishes it on deviceRoot (the drive the device is on
// now): an install cut off while changing the device, or while restoring, is restored from
// the backup; one cut off after its checks passed gets the user's files copied back. A
// finished journal in the work folder of earlier versions takes that folder with it
// (removeFinishedOldWorkFolder). A damaged journal cannot say which device or how far: the
// backup is kept where no later backup replaces it and no drive is touched. A drive
// that is not the recorded volume (another card of the same size and label, the empty mount
// folder of a device that went) is never written: the result is then failed, and the journal
// and the backup stay.
RecoveryResult recoverInterruptedInstall(const std::string& workFolder, const std::string& deviceRoot,
                                         Progress& progress);

}  // namespace vortel::install
