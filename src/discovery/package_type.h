// The kinds of update package and everything that differs between them, one row each: the
// word that names the downloaded volumes, the folder they are unpacked into, the texts the
// jobs show, where the install takes the tree from and puts it, what the check compares, how
// the room check counts it, and where it counts in the install's gauge.
//
// An update description carries the type as a number (UpdateInfo::type); packageTypeRow finds
// the row for it, and a number without a row is an unknown type that every job passes over.
// Plain constant data; safe from any thread.
#pragma once

#include <cstdint>

namespace vortel::discovery {

enum class PackageType : std::int32_t {
    map = 1,    // the map data
    prog = 2,   // the navigation program
    voice = 3,  // a voice
    mapc = 4,   // a custom map
    progc = 5,  // a custom program
    datac = 6,  // custom data, placed by its copy actions
};

constexpr std::int32_t wireNumber(PackageType type) { return static_cast<std::int32_t>(type); }

// The unpacked folder the install copies from.
enum class UnpackedTree {
    namedLikeMapsFolder,  // the folder inside named like the device's map folder ("Maps")
    folderNamedMaps,      // the folder inside named "Maps"
    whole,                // the whole unpacked tree
    wholeWhenPresent,     // the whole unpacked tree, when there is one
    voice,                // the folder named like the voice folder, else the whole tree
    none,                 // nothing: the package's actions place its files
};

// Where on the device the install puts the tree.
enum class InstallPlace {
    mapsFolder,   // the map folder
    deviceRoot,   // the device root (the tree holds the navigation folder)
    voiceFolder,  // the description's folder, the navigation folder when it names none
    byActions,    // where the package's copy actions say
};

// What the update file check compares with the device.
enum class CheckedTree {
    mapsFolder,       // the unpacked folder named like the map folder, against the map folder
    programTree,      // the whole unpacked tree, root files too, against the device root; the
                      // package must hold a folder named like the navigation folder
    customMaps,       // the unpacked "Maps", against the map folder
    installedTree,    // what the install copied, against where it went
    copiedByActions,  // runs the actions again and compares what each copy brought
};

// What the room check counts as freed on the device.
enum class RoomFreed {
    replacedFiles,   // the device files the new ones replace
    wholeMapFolder,  // the whole present map folder, which the install replaces
    nothing,         // nothing is known to be replaced: all of the package counts as needed
};

struct PackageTypeRow {
    PackageType type;
    const char* word;            // the volumes' stem: "map" for "map.part1.rar"
    const char* displayName;     // what the user reads (untranslated): "Maps"
    const char* unpackFolder;    // below "_decompress_" in the work folder
    const char* unpackingText;   // status while it is unpacked (untranslated); nullptr: none
    const char* installingText;  // status while it is installed
    const char* checkingText;    // status while it is checked
    UnpackedTree tree;
    InstallPlace place;
    bool emptiesPlaceFirst;      // the install empties its place before copying
    bool holdsBackProgram;       // the program file waits for the checks (see install_tree.h)
    CheckedTree check;
    RoomFreed freed;
    bool replacesProgram;        // the device's program goes: format or removal, placeholder
    // Whether the package's unpacking, install and check are steps of the install's gauge.
    bool unpackOnGauge;
    bool installOnGauge;
    bool checkOnGauge;
};

// The row of a type number from a description; nullptr for a number that names no type.
const PackageTypeRow* packageTypeRow(std::int32_t type);

// The name the user reads for a type number (untranslated); "Other package" for a number
// that names no type.
const char* packageDisplayName(std::int32_t type);

// True when the number names this type.
constexpr bool isPackageType(std::int32_t type, PackageType wanted) { return type == wireNumber(wanted); }

}  // namespace vortel::discovery
