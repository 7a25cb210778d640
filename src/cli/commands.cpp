#include "cli/command.h"

namespace vortel::cli {
namespace {

constexpr std::string_view kHashSwitches[] = {"--md5"};
constexpr std::string_view kUpdateSwitches[] = {"--force"};

constexpr Command kCommands[] = {
    {"parse", "parse FILE", "the update descriptions of a document, as JSON", {}, 1, runParse},
    {"hash", "hash [--md5] FILE", "the SHA-1 (or MD5) digest of a file", kHashSwitches, 1, runHash},
    {"check", "check [--xml FILE] [--program-index N] [--map-index N]", "ask the update server once", {}, 0,
     runCheck},
    {"detect", "detect [--xml FILE] [--timeout S]", "find the device among the drives", {}, 0, runDetect},
    {"versions", "versions --drive E: [--xml FILE]", "the versions on the device and the latest ones", {}, 0,
     runVersions},
    {"download", "download [--dest DIR] [--xml FILE] [--timeout S]", "fetch and verify every package", {}, 0,
     runDownload},
    {"update", "update [--drive E:] [--xml FILE] [--work DIR] [--timeout S] [--force]",
     "the whole update, without the wizard", kUpdateSwitches, 0, runUpdate},
    {"eject", "eject --drive E:", "unmount the device and power it off", {}, 0, runEject},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace vortel::cli
