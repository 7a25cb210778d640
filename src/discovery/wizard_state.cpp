/*
 * Turns the first matching description of the update list into versions, a model name and places
 * on the device. The path methods join the device root to a normalised description path, or to the
 * standard folders when the description gives none. Files are probed only on a drive path, so the
 * device root has to be set before the program file can be found. Results are worked out afresh on
 * each call; only the model name and the program file name are kept once settled.
 */
#include "discovery/wizard_state.h"

#include <algorithm>
#include <string_view>

#include "platform/file_system.h"
#include "platform/paths.h"

namespace vortel::discovery {
namespace {

constexpr std::string_view kLocalSourcePrefix = "file://";
constexpr std::string_view kStandardNaviName = "Navi";
constexpr std::string_view kStandardMapsName = "Maps";

// Gives a pointer into list itself, so it holds only until the list is changed. Null means that no
// description has the type.
const UpdateInfo* firstOfType(const UpdateInfos& list, PackageType type) {
    auto found = std::find_if(list.begin(), list.end(),
                              [type](const UpdateInfo& info) { return isPackageType(info.type, type); });
    return found == list.end() ? nullptr : &*found;
}

// List order decides between the two map types here, whereas latestMapVersion prefers
// PackageType::map wherever it stands in the list.
const UpdateInfo* firstMapDescription(const UpdateInfos& list) {
    auto found = std::find_if(list.begin(), list.end(), [](const UpdateInfo& info) {
        return isPackageType(info.type, PackageType::map) || isPackageType(info.type, PackageType::mapc);
    });
    return found == list.end() ? nullptr : &*found;
}

std::string separatorAnd(std::string_view name) {
    std::string out(1, platform::kPathSeparator);
    out.append(name);
    return out;
}

// A description's path as a place below the device root. Descriptions write "Navi/Maps" as
// well as "/Navi/Maps"; gluing the former straight onto "E:" would give "E:Navi/Maps", which
// names nothing on the device, so a missing leading separator is supplied.
std::string belowRoot(std::string_view descriptionPath) {
    std::string path = platform::normaliseSeparators(descriptionPath);
    // The empty test must come first, since front() on an empty string is undefined. An empty path
    // becomes a lone separator.
    if (path.empty() || path.front() != platform::kPathSeparator) {
        path.insert(path.begin(), platform::kPathSeparator);
    }
    return path;
}

// Only drive paths count: before detection the root is empty and "/Navi/Kestra.exe" would
// name a file on this computer.
bool isFileOnDevice(const std::string& devicePath) {
    if (!platform::isDrivePath(devicePath)) return false;
    std::string native = platform::nativePath(devicePath);
    // A folder that happens to be named like the program does not count as the program file.
    return !native.empty() && platform::exists(native) && !platform::isDirectory(native);
}

// Kestra.exe in folder when it is there, else Navi.exe (which need not exist either).
std::string programFileIn(const std::string& folder) {
    std::string preferred = platform::joinPath(folder, kProgramFileName);
    if (isFileOnDevice(preferred)) return preferred;
    return platform::joinPath(folder, kAlternateProgramFileName);
}

}  // namespace

WizardState::WizardState(std::string model, std::string controlFileName, bool localUpdateMode)
    : modelName_(std::move(model)),
      localUpdateMode_(localUpdateMode),
      controlFileName_(controlFileName.empty() ? std::string(kDefaultControlFileName)
                                               : std::move(controlFileName)) {}

// Not const because the first device found fills an empty stored model. A stored model is not
// overwritten, so the returned name can differ from storedModelName().
std::string WizardState::modelName() {
    if (updateList_.empty()) return modelName_;
    const UpdateInfo* program = firstOfType(updateList_, PackageType::prog);
    if (program == nullptr || program->supporteddevices.empty()) return modelName_;
    const std::string& device = program->supporteddevices.front();
    if (modelName_.empty()) modelName_ = device;
    return device;
}

// The presence of a map description settles the choice: if its version is unknown, the mapc
// description is not tried instead.
Version WizardState::latestMapVersion() const {
    if (firstOfType(updateList_, PackageType::map) != nullptr) {
        return findVersion(updateList_, PackageType::map);
    }
    return findVersion(updateList_, PackageType::mapc);
}

Version WizardState::latestProgramVersion() const {
    return findVersion(updateList_, PackageType::prog);
}

bool WizardState::isLocalSource() const {
    // Both tests guard the front() calls below, which are undefined on an empty container.
    if (updateList_.empty() || updateList_.front().sources.empty()) return false;
    return updateList_.front().sources.front().uri.starts_with(kLocalSourcePrefix);
}

void WizardState::resolveProgramFileName() {
    if (deviceRoot_.empty()) return;  // nothing detected yet: no evidence either way
    std::string standard = deviceRoot_ + separatorAnd(kStandardNaviName);
    // After a switch, later calls test the alternate name and can only assign it again, so the
    // preferred name never returns.
    if (!isFileOnDevice(platform::joinPath(standard, programFileName_))) {
        programFileName_ = kAlternateProgramFileName;
    }
}

std::string WizardState::programFilePath() const {
    const UpdateInfo* program = firstOfType(updateList_, PackageType::prog);
    if (program == nullptr) return deviceRoot_;
    if (program->path.empty()) return programFileIn(deviceRoot_ + separatorAnd(kStandardNaviName));
    std::string path = belowRoot(program->path);
    // The match is case-sensitive and may fall anywhere in the path. With root "E:",
    // "Navi/Kestra.exe" gives "E:/Navi/Kestra.exe" without a look at the disk, while "Navi" is
    // taken as a folder and probed for the two program names.
    if (path.find(".exe") == std::string::npos) return programFileIn(deviceRoot_ + path);
    return deviceRoot_ + path;
}

std::string WizardState::naviFolder() const {
    const UpdateInfo* program = firstOfType(updateList_, PackageType::prog);
    if (program == nullptr) return {};
    if (program->path.empty()) return separatorAnd(kStandardNaviName);
    std::string path = platform::normaliseSeparators(program->path);
    std::size_t separator = path.find(platform::kPathSeparator);
    // "Navi/Kestra.exe" has its separator at 4 and gives "/Navi". A separator at 0, or none,
    // leaves the path whole for belowRoot.
    if (separator != std::string::npos && separator > 0) {
        return separatorAnd(std::string_view(path).substr(0, separator));
    }
    return belowRoot(path);
}

std::string WizardState::mapsFolder() const {
    const UpdateInfo* map = firstMapDescription(updateList_);
    if (map == nullptr) return {};
    if (map->path.empty()) {
        return separatorAnd(kStandardNaviName) + separatorAnd(kStandardMapsName);
    }
    return belowRoot(map->path);
}

}  // namespace vortel::discovery
