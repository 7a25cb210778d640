#include "discovery/package_type.h"

#include <algorithm>
#include <iterator>

namespace vortel::discovery {
namespace {

using enum PackageType;

// A new package type is one row here.
constexpr PackageTypeRow kPackageTypes[] = {
    {map, "map", "Maps", "_mapdata_", "Unpacking the map data...", "Installing the map data...", "Checking the map data...",
     UnpackedTree::namedLikeMapsFolder, InstallPlace::mapsFolder, false, true, CheckedTree::mapsFolder,
     RoomFreed::wholeMapFolder, false, 2, 103, 105},
    {prog, "prog", "Navigation program", "_program_", "Unpacking the navigation program...", "Installing the navigation program...", "Checking the navigation program...",
     UnpackedTree::whole, InstallPlace::deviceRoot, false, true, CheckedTree::programTree,
     RoomFreed::replacedFiles, true, 1, 102, 104},
    {voice, "voice", "Voices", "_voice_", nullptr, "Installing the data...", "Checking the data...", UnpackedTree::voice,
     InstallPlace::voiceFolder, false, false, CheckedTree::installedTree, RoomFreed::replacedFiles, false, 0, 0, 0},
    {mapc, "mapc", "Custom maps", "_custom_mapdata_", "Unpacking the map data...", "Installing the map data...", "Checking the map data...",
     UnpackedTree::folderNamedMaps, InstallPlace::mapsFolder, true, true, CheckedTree::customMaps,
     RoomFreed::wholeMapFolder, false, 2, 0, 0},
    {progc, "progc", "Custom program", "_custom_program_", "Unpacking the navigation program...", "Installing the navigation program...", "Checking the navigation program...",
     UnpackedTree::wholeWhenPresent, InstallPlace::deviceRoot, false, true, CheckedTree::installedTree,
     RoomFreed::replacedFiles, false, 1, 0, 0},
    {datac, "datac", "Custom data", "_custom_data_", "Unpacking the data...", "Installing the data...", "Checking the data...", UnpackedTree::none,
     InstallPlace::byActions, false, true, CheckedTree::copiedByActions, RoomFreed::nothing, false, 0, 0, 0},
};

}  // namespace

const PackageTypeRow* packageTypeRow(std::int32_t type) {
    const auto found = std::find_if(std::begin(kPackageTypes), std::end(kPackageTypes),
                                    [type](const PackageTypeRow& row) { return wireNumber(row.type) == type; });
    return found == std::end(kPackageTypes) ? nullptr : found;
}

const char* packageDisplayName(std::int32_t type) {
    const PackageTypeRow* row = packageTypeRow(type);
    return row != nullptr ? row->displayName : "Other package";
}

}  // namespace vortel::discovery
