// The wizard's shared state that the core works from: the update list, the device root, the
// package indices and the names of the files on the device, with the rules that turn an
// update description's path into places on the device.
//
// The wizard controller owns one WizardState for the program's life; vortel-cli makes its own.
// Not synchronised: it belongs to the thread that runs the wizard (the GUI thread). Workers are
// given copies of the values they need. Nothing here writes to disk; the path rules only look
// whether files exist.
#pragma once

#include <cstdint>
#include <string>

#include "discovery/update_info.h"

namespace vortel::discovery {

inline constexpr const char* kDefaultControlFileName = "update.xml";
inline constexpr const char* kProgramFileName = "Kestra.exe";
inline constexpr const char* kAlternateProgramFileName = "Navi.exe";
// The answers of the navigation type choice; any other answer counts as outdoor.
inline constexpr std::int32_t kCarNavigationType = 1;
inline constexpr std::int32_t kOutdoorNavigationType = 2;

class WizardState {
  public:
    // model: the first supported device of the control file's first description (may be
    // empty). An empty control file name becomes "update.xml".
    explicit WizardState(std::string model = {},
                         std::string controlFileName = kDefaultControlFileName,
                         bool localUpdateMode = false);

    // The package indices sent by the update information query; -1 until a navigation type
    // is chosen.
    std::int32_t programIndex() const { return programIndex_; }
    std::int32_t mapIndex() const { return mapIndex_; }
    void setProgramIndex(std::int32_t index) { programIndex_ = index; }
    void setMapIndex(std::int32_t index) { mapIndex_ = index; }

    UpdateInfos& updateList() { return updateList_; }
    const UpdateInfos& updateList() const { return updateList_; }
    void clearUpdateList() { updateList_.clear(); }

    // The detected drive text ("E:"), without a trailing separator; empty before detection.
    const std::string& deviceRoot() const { return deviceRoot_; }
    void setDeviceRoot(std::string root) { deviceRoot_ = std::move(root); }

    // 1 (car) unless the user chose another navigation type.
    std::int32_t navigationType() const { return navigationType_; }
    void setNavigationType(std::int32_t type) {
        navigationType_ = type;
        navigationTypeChosen_ = true;
    }
    // True once the user was asked: a device with one navigation type keeps the default 1
    // without being a car navigation of a two-type device.
    bool navigationTypeChosen() const { return navigationTypeChosen_; }

    bool isLocalUpdateMode() const { return localUpdateMode_; }
    const std::string& controlFileName() const { return controlFileName_; }
    // "Kestra.exe", or "Navi.exe" once resolveProgramFileName found no Kestra.exe.
    const std::string& programFileName() const { return programFileName_; }
    // The model as stored, without looking at the update list.
    const std::string& storedModelName() const { return modelName_; }

    // The model the wizard works for: with an empty list the stored model; otherwise the first
    // supported device of the first program description (stored when none was stored yet),
    // or the stored model when there is no such description or it lists no device.
    std::string modelName();

    // Version of the first map description (type 1, else type 4) / program description
    // (type 2); nullopt when the list has none.
    Version latestMapVersion() const;
    Version latestProgramVersion() const;

    // True when the first description's first source is a "file://" address (case-sensitive).
    bool isLocalSource() const;

    // Switches the program file name to "Navi.exe" for good when <root>/Navi/<name> is not a
    // file on the device. Does nothing while the device root is empty.
    void resolveProgramFileName();

    // The navigation program's file on the device, from the first program description's path:
    // empty path: <root>/Navi/Kestra.exe when that file exists, else <root>/Navi/Navi.exe;
    // a folder: <root>/<path>/Kestra.exe, else .../Navi.exe; a path containing ".exe": that
    // file. The root alone without a program description.
    std::string programFilePath() const;

    // The navigation folder below the root, from the first program description's path:
    // "/Navi" for an empty path; "/" and the text before the first separator when a separator
    // follows the path's first character; else the whole path, with a leading separator added
    // when it has none. Empty without a program description.
    std::string naviFolder() const;

    // The map folder below the root, from the first description of type 1 or 4 ("/Navi/Maps"
    // for an empty path; else the path with a leading separator). Empty without one.
    std::string mapsFolder() const;

  private:
    std::string modelName_;
    std::int32_t programIndex_ = -1;
    std::int32_t mapIndex_ = -1;
    UpdateInfos updateList_;
    std::string deviceRoot_;
    std::int32_t navigationType_ = 1;
    bool navigationTypeChosen_ = false;
    bool localUpdateMode_ = false;
    std::string controlFileName_;
    std::string programFileName_ = kProgramFileName;
};

}  // namespace vortel::discovery
