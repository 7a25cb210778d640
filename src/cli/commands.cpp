#include "cli/command.h"

namespace vortel::cli {
namespace {

constexpr std::string_view kHashSwitches[] = {"--md5"};
constexpr std::string_view kUpdateSwitches[] = {"--force"};

constexpr Command kCommands[] = {
    {"parse", "parse FILE", {}, 1, runParse},
    {"hash", "hash [--md5] FILE", kHashSwitches, 1, runHash},
    {"check", "check [--xml FILE] [--program-index N] [--map-index N]", {}, 0, runCheck},
    {"detect", "detect [--xml FILE] [--timeout S]", {}, 0, runDetect},
    {"versions", "versions --drive E: [--xml FILE]", {}, 0, runVersions},
    {"download", "download [--dest DIR] [--xml FILE] [--timeout S]", {}, 0, runDownload},
    {"update", "update [--drive E:] [--xml FILE] [--work DIR] [--timeout S] [--force]", kUpdateSwitches, 0,
     runUpdate},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace vortel::cli
