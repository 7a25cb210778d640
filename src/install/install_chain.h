// The install chain: the order of the jobs that write an update onto the device, the choice
// between formatting and deleting the navigation folder, the gauge, and where to stop.
//
// The chain decides; it does not run jobs itself. A driver asks for the next job, runs it with
// runChainJob (the wizard on a worker thread, vortel-cli in place) and hands the result back.
// Between jobs the chain does the short work the install step does on its own thread: the
// pre-actions, the version record, the final program copy and the post-actions (anything that
// may wait on the network, such as the placeholder's download, is a job). Not synchronised: one
// driver thread calls it.
//
// Beyond the plain sequence, the device is never changed unless every package unpacked, the
// backup is complete and the journal records the change; a package that fails to install is
// treated like one that fails its check (the backup is put back); a journal in the work folder
// records the stages that change the device (see install_journal.h); and user files that could
// not be copied back keep the journal open for the next start.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "discovery/server_settings.h"
#include "discovery/update_info.h"
#include "fileengine/install_tree.h"
#include "fileengine/progress.h"
#include "platform/device_identity.h"
#include "platform/drive_root.h"
#include "platform/format_service.h"
#include "install/update_delta.h"

namespace vortel::install {

enum class JournalStage;

// What the chain works from, taken from the update session when the install step starts.
struct ChainContext {
    discovery::UpdateInfos* updateList = nullptr;
    std::string deviceRoot;       // "E:"; the device job may change it
    bool deviceNamed = false;     // the user named the drive: the device job only waits for it
    std::string workFolder;       // ends with a separator
    std::string packageFolder;    // where the package volumes lie (ends with a separator)
    std::string modelName;
    std::string toolFolderModel;  // whose folder beside this tool may hold the placeholder; empty: modelName
    std::string naviFolder;       // "/Navi", or empty without a program package
    std::string mapsFolder;       // "/Navi/Maps", or empty without a map package
    std::string programFileName;  // "Kestra.exe" or "Navi.exe"
    bool localUpdateMode = false;
    std::int32_t navigationType = 1;      // 1 car, 2 outdoor
    bool navigationTypeChosen = false;    // asked of a two-type device; else the type is only the default
    std::string removeMode;       // "DeleteMode", "FormatMode", "LowLevelFormat" or empty
    // The user wants today's removal (the quick format, a fresh file system, where the device is
    // formatted) rather than the update changing only what differs: the setting
    // formatBeforeInstall, or vortel-cli update --format.
    bool formatBeforeInstall = false;
    discovery::ServerSettings servers;
    platform::FormatService* formatService = nullptr;
    bool recordVersions = true;   // store the device's versions in the settings (normal mode)
    std::chrono::milliseconds placeholderPause{2000};  // between placeholder download attempts
    std::chrono::milliseconds roomPause{3000};         // between looks for room on a full drive

    // The program file the installs held back, put in place after the checks; renewed by start().
    HeldBackProgram heldBackProgram;
    // Set by the chain before the backup when the removal will format the device, which takes
    // the system folders that the backup leaves out: the backup then saves them apart.
    bool saveSystemFolders = false;
    // Set by the chain before the backup when the update goes the planned way (update_delta.h):
    // the backup job then plans it within this scope, into delta.
    bool planned = false;
    RemovalScope plannedScope;
    DeltaPlan delta;
    // Written by the backup job for the journal.
    std::uint64_t backupFiles = 0;
    std::uint64_t backupBytes = 0;
    // Written by the jobs for the chain's messages: the package that holds nothing to install,
    // and the files that stayed in the backup only.
    std::string packageNotInstallable;
    std::vector<std::string> filesNotBroughtBack;
    std::vector<std::string> userFilesLeftInBackup;
    // The volume the device job found, renewed by a format; nothing is written to the drive
    // unless it is still this volume.
    platform::DeviceIdentity deviceIdentity;
    // The chain's hold on the device's root (set by the chain): a format lets it go while the
    // service has the volume and holds the new file system's root.
    platform::DriveRootHold* deviceRootHold = nullptr;
    // What the last job found wrong, in the user's words, for the closing message; or empty.
    std::string jobProblem;
};

enum class JobKind {
    detect,
    decompress,
    checkFreeSpace,
    backup,
    format,
    deleteNavi,
    keepOutsideFiles,  // after a format: what lies outside the replaced folders comes back
    removeReplaced,    // the planned update's removal: what the update does not bring back as it is
    placeProgram,      // the placeholder program and its support files, before the first install
    install,
    checkUpdateFiles,
    copyUserFiles,
    restore,
};

// The job's name in vortel-cli's report and the debug output ("checkFreespace").
const char* jobName(JobKind kind);
// The name of the worker thread the wizard runs the job on ("threadInstall"), for its messages.
const char* jobThreadName(JobKind kind);
// The step's name for the user ("Backing up your files"), translated; the progress's step name
// while the job runs.
std::string jobTitle(JobKind kind);
// True for the jobs before the device is changed (waits, unpacking, the backup): stopping one
// leaves the device as it was.
bool jobLeavesDeviceAsItWas(JobKind kind);

struct ChainJob {
    JobKind kind = JobKind::detect;
    std::size_t package = 0;  // the update list position, for the per-package jobs
    std::string folder;       // the folder to delete (deleteNavi)
    bool quick = true;        // quick format (format)
    std::vector<std::string> replacedFolders;  // device folders the update replaces (keepOutsideFiles)
    // Device folders inside the removed or replaced ones that stay (deleteNavi, keepOutsideFiles):
    // the maps of an update that brings none.
    std::vector<std::string> keptFolders;
    GaugeShare gauge;  // where the job lies on the install's gauge
};

// A job's result as the chain reads it: 0 is success. A job's own result enum converts to it where
// the job returns, and compares with it where the chain decides, so that no call site casts.
class JobResult {
public:
    constexpr JobResult(int code) : code_(code) {}
    template <typename Result>
        requires std::is_enum_v<Result>
    constexpr JobResult(Result result) : code_(static_cast<int>(result)) {}
    constexpr int code() const { return code_; }
    friend constexpr bool operator==(JobResult, JobResult) = default;

private:
    int code_;
};

// The free-space job's result when a package holds nothing that can be installed.
inline constexpr int kPackageNotInstallable = 2;
// The free-space job's result when a package holds a file the device's file system cannot hold.
inline constexpr int kFileNotStorable = 3;

enum class ChainOutcome {
    running,
    succeeded,          // installed, checked, user files back, device flushed
    stopped,            // given up while waiting (device, room): the device was not changed
    extractionFailed,   // a package did not unpack: the device was not changed
    backupIncomplete,   // the backup is not whole: the device was not changed
    restored,           // a package did not install or failed its check: the backup was put back
    restoreFailed,      // the backup could not be put back whole: it stays in the work folder
    userFilesNotCopied, // installed and checked, but some of the user's files did not reach the
                        // device: they stay in the backup, and the next start copies them back;
                        // files that have no place on the device are named instead
    packageNotInstallable,  // an unpacked package holds nothing to install: the device was not changed
};

// What an install that reached the device did, for the closing page.
struct InstalledPackage {
    std::int32_t type = 0;  // a PackageType value
    std::string description;
    std::string version;  // as the update list gives it; may be empty
};

struct InstallSummary {
    std::vector<InstalledPackage> packages;  // empty unless the update was installed
    // The user's files that did not get back onto the device, and the folder that keeps them.
    std::vector<std::string> filesOnlyInBackup;
    std::string backupFolder;
};

// The install's gauge: half for what comes before the device changes (unpacking, the room check,
// the backup), half for the removal, the installs and the checks. A package type's jobs count in
// it where its row says so; a job that does not count moves through the share of the last one
// that did.
GaugeSteps installGaugeSteps();

enum class CloseState {
    deviceUnchanged,  // detection, the room check, the backup: nothing of the device has changed
    deviceChanging,   // from the removal on
};

class InstallChain {
public:
    explicit InstallChain(ChainContext context);

    // The first job: waiting for the device.
    ChainJob start();
    // The result of the job last handed out (0 is success for every job). Returns the next job,
    // or nullopt once the chain has ended (see outcome and message).
    std::optional<ChainJob> jobDone(int result);

    ChainOutcome outcome() const { return outcome_; }
    // A translated sentence for the user about how the chain ended; empty while it runs.
    const std::string& message() const { return message_; }
    // What a close request meets: a device still as it was, or one the removal has begun to
    // change (from then on, only the journal puts an unfinished install right).
    CloseState closeState() const { return closeState_; }
    ChainContext& context() { return context_; }
    // Once the chain has ended: what it installed and which user files stayed in the backup.
    InstallSummary summary() const;

private:
    // The jobs' table (install_chain.cpp): each job's names, its run and what follows it.
    struct JobRow {
        JobKind kind;
        const char* name;
        const char* threadName;
        const char* title;  // the step's name for the user, translated when shown
        bool leavesDeviceAsItWas;
        JobResult (*run)(const ChainJob&, ChainContext&, Progress& progress);
        std::optional<ChainJob> (InstallChain::*after)(JobResult result);
    };
    static const JobRow kJobs[];
    static const JobRow& rowOf(JobKind kind);
    friend const char* jobName(JobKind kind);
    friend const char* jobThreadName(JobKind kind);
    friend std::string jobTitle(JobKind kind);
    friend bool jobLeavesDeviceAsItWas(JobKind kind);
    friend int runChainJob(const ChainJob& job, ChainContext& context, Progress& progress);

    // What follows each job, given its result.
    std::optional<ChainJob> afterDetect(JobResult result);
    std::optional<ChainJob> afterDecompress(JobResult result);
    std::optional<ChainJob> afterCheckFreeSpace(JobResult result);
    std::optional<ChainJob> afterBackup(JobResult result);
    std::optional<ChainJob> afterFormat(JobResult result);
    std::optional<ChainJob> afterDeleteNavi(JobResult result);
    std::optional<ChainJob> afterKeepOutsideFiles(JobResult result);
    std::optional<ChainJob> afterRemoveReplaced(JobResult result);
    std::optional<ChainJob> afterPlaceProgram(JobResult result);
    std::optional<ChainJob> afterInstall(JobResult result);
    std::optional<ChainJob> afterCheckUpdateFiles(JobResult result);
    std::optional<ChainJob> afterCopyUserFiles(JobResult result);
    std::optional<ChainJob> afterRestore(JobResult result);

    void countInGauge(const discovery::UpdateInfo& info, bool discovery::PackageTypeRow::*counts);
    std::optional<ChainJob> onGauge(std::optional<ChainJob> job);
    std::optional<ChainJob> nextDecompression();
    std::optional<ChainJob> chooseRemoval();
    std::optional<ChainJob> nextInstall();
    std::optional<ChainJob> nextCheck();
    std::optional<ChainJob> restore();
    std::optional<ChainJob> restoreAfterPackageFailed();
    std::optional<ChainJob> finish(ChainOutcome outcome, const std::string& message);
    void runPostActions();
    bool journal(JournalStage stage);  // false when the journal could not be written
    void recordVersions();
    bool hasProgramPackage() const;
    bool deletesRatherThanFormats() const;  // the model or the remove mode asks for a folder removal
    std::string programFolder() const;  // the device's program folder, named or by default
    std::vector<std::string> keptMapFolders() const;
    std::optional<ChainJob> removeReplacedFoldersOnly();
    bool goesThePlannedWay();
    RemovalScope removalScope() const;
    std::optional<ChainJob> removeWhatIsReplaced();
    // True when the drive is still the device; its root is then held afresh for the jobs that
    // write to it (platform/drive_root.h).
    bool isStillTheDevice();
    std::optional<ChainJob> stopOnAnotherDevice();

    ChainContext context_;
    ChainJob current_;
    std::size_t cursor_ = 0;
    GaugeSteps gauge_ = installGaugeSteps();
    CloseState closeState_ = CloseState::deviceUnchanged;
    ChainOutcome outcome_ = ChainOutcome::running;
    std::string message_;
    std::string failedPackage_;
    std::string restoredMessage_;  // why the backup was put back, when not a package's fault
    std::string userFilesKeptIn_;  // the folder that holds the user files the device did not get back
    bool formatting_ = false;  // the format job runs: the journal says so
    // The device's root, opened when it was found: every path on the drive is reached through
    // it, so that a device that goes leaves its folder untouched.
    platform::DriveRootHold rootHold_;
};

// True when the install formats the device: a program update of a model that is not updated by
// deleting its folder, where the description (LowLevelFormat, FormatMode) or the user (the
// setting formatBeforeInstall, vortel-cli update --format) asks for a format. Every other update
// changes only what differs (update_delta.h).
bool installFormatsDevice(const std::string& modelName, const std::string& removeMode, bool formatBeforeInstall,
                          bool withProgram);

// Runs one job of the chain on the calling thread. Returns its result (0 success).
int runChainJob(const ChainJob& job, ChainContext& context, Progress& progress);

}  // namespace vortel::install
