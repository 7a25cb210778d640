#include "discovery/package_type.h"

#include <algorithm>
#include <iterator>

namespace vortel::discovery {
namespace {

using enum PackageType;

// A new package type is one row here.
constexpr PackageTypeRow kPackageTypes[] = {
    {
        .type = map,
        .word = "map",
        .displayName = "Maps",
        .unpackFolder = "_mapdata_",
        .unpackingText = "Unpacking the map data...",
        .installingText = "Installing the map data...",
        .checkingText = "Checking the map data...",
        .tree = UnpackedTree::namedLikeMapsFolder,
        .place = InstallPlace::mapsFolder,
        .emptiesPlaceFirst = false,
        .holdsBackProgram = true,
        .check = CheckedTree::mapsFolder,
        .freed = RoomFreed::wholeMapFolder,
        .replacesProgram = false,
        .unpackOnGauge = true,
        .installOnGauge = true,
        .checkOnGauge = true,
    },
    {
        .type = prog,
        .word = "prog",
        .displayName = "Navigation program",
        .unpackFolder = "_program_",
        .unpackingText = "Unpacking the navigation program...",
        .installingText = "Installing the navigation program...",
        .checkingText = "Checking the navigation program...",
        .tree = UnpackedTree::whole,
        .place = InstallPlace::deviceRoot,
        .emptiesPlaceFirst = false,
        .holdsBackProgram = true,
        .check = CheckedTree::programTree,
        .freed = RoomFreed::replacedFiles,
        .replacesProgram = true,
        .unpackOnGauge = true,
        .installOnGauge = true,
        .checkOnGauge = true,
    },
    {
        .type = voice,
        .word = "voice",
        .displayName = "Voices",
        .unpackFolder = "_voice_",
        .unpackingText = nullptr,
        .installingText = "Installing the data...",
        .checkingText = "Checking the data...",
        .tree = UnpackedTree::voice,
        .place = InstallPlace::voiceFolder,
        .emptiesPlaceFirst = false,
        .holdsBackProgram = false,
        .check = CheckedTree::installedTree,
        .freed = RoomFreed::replacedFiles,
        .replacesProgram = false,
        .unpackOnGauge = false,
        .installOnGauge = false,
        .checkOnGauge = false,
    },
    {
        .type = mapc,
        .word = "mapc",
        .displayName = "Custom maps",
        .unpackFolder = "_custom_mapdata_",
        .unpackingText = "Unpacking the map data...",
        .installingText = "Installing the map data...",
        .checkingText = "Checking the map data...",
        .tree = UnpackedTree::folderNamedMaps,
        .place = InstallPlace::mapsFolder,
        .emptiesPlaceFirst = true,
        .holdsBackProgram = true,
        .check = CheckedTree::customMaps,
        .freed = RoomFreed::wholeMapFolder,
        .replacesProgram = false,
        .unpackOnGauge = true,
        .installOnGauge = false,
        .checkOnGauge = false,
    },
    {
        .type = progc,
        .word = "progc",
        .displayName = "Custom program",
        .unpackFolder = "_custom_program_",
        .unpackingText = "Unpacking the navigation program...",
        .installingText = "Installing the navigation program...",
        .checkingText = "Checking the navigation program...",
        .tree = UnpackedTree::wholeWhenPresent,
        .place = InstallPlace::deviceRoot,
        .emptiesPlaceFirst = false,
        .holdsBackProgram = true,
        .check = CheckedTree::installedTree,
        .freed = RoomFreed::replacedFiles,
        .replacesProgram = false,
        .unpackOnGauge = true,
        .installOnGauge = false,
        .checkOnGauge = false,
    },
    {
        .type = datac,
        .word = "datac",
        .displayName = "Custom data",
        .unpackFolder = "_custom_data_",
        .unpackingText = "Unpacking the data...",
        .installingText = "Installing the data...",
        .checkingText = "Checking the data...",
        .tree = UnpackedTree::none,
        .place = InstallPlace::byActions,
        .emptiesPlaceFirst = false,
        .holdsBackProgram = true,
        .check = CheckedTree::copiedByActions,
        .freed = RoomFreed::nothing,
        .replacesProgram = false,
        .unpackOnGauge = false,
        .installOnGauge = false,
        .checkOnGauge = false,
    },
};

}  // namespace

// The pointer leads into static data: it stays valid for the whole run and is not the caller's to
// free. 4 gives the "mapc" row, while 0, 7 or -1 give nullptr.
const PackageTypeRow* packageTypeRow(std::int32_t type) {
    // Compares each row's own type instead of using the number as an index, which would take type
    // 1 to the "prog" row.
    const auto found = std::find_if(std::begin(kPackageTypes), std::end(kPackageTypes),
                                    [type](const PackageTypeRow& row) { return wireNumber(row.type) == type; });
    return found == std::end(kPackageTypes) ? nullptr : found;
}

const char* packageDisplayName(std::int32_t type) {
    const PackageTypeRow* row = packageTypeRow(type);
    return row != nullptr ? row->displayName : "Other package";
}

}  // namespace vortel::discovery
