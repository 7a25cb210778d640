/*
 * Holds one constant row per package type and finds rows by the type number that a description
 * carries. packageTypeRow searches the table and hands out a pointer into it, and
 * packageDisplayName goes through that search for its text. Nothing writes to the table, so calls
 * need no order. Rows are filled by position, so their values must follow the field order of
 * PackageTypeRow.
 */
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
     RoomFreed::wholeMapFolder, false, true, true, true},
    {prog, "prog", "Navigation program", "_program_", "Unpacking the navigation program...", "Installing the navigation program...", "Checking the navigation program...",
     UnpackedTree::whole, InstallPlace::deviceRoot, false, true, CheckedTree::programTree,
     RoomFreed::replacedFiles, true, true, true, true},
    {voice, "voice", "Voices", "_voice_", nullptr, "Installing the data...", "Checking the data...", UnpackedTree::voice,
     InstallPlace::voiceFolder, false, false, CheckedTree::installedTree, RoomFreed::replacedFiles, false, false, false, false},
    {mapc, "mapc", "Custom maps", "_custom_mapdata_", "Unpacking the map data...", "Installing the map data...", "Checking the map data...",
     UnpackedTree::folderNamedMaps, InstallPlace::mapsFolder, true, true, CheckedTree::customMaps,
     RoomFreed::wholeMapFolder, false, true, false, false},
    {progc, "progc", "Custom program", "_custom_program_", "Unpacking the navigation program...", "Installing the navigation program...", "Checking the navigation program...",
     UnpackedTree::wholeWhenPresent, InstallPlace::deviceRoot, false, true, CheckedTree::installedTree,
     RoomFreed::replacedFiles, false, true, false, false},
    {datac, "datac", "Custom data", "_custom_data_", "Unpacking the data...", "Installing the data...", "Checking the data...", UnpackedTree::none,
     InstallPlace::byActions, false, true, CheckedTree::copiedByActions, RoomFreed::nothing, false, false, false, false},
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
