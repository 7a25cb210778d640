#include "cli/command.h"

namespace vortel::cli {
namespace {

constexpr std::string_view kHashSwitches[] = {"--md5"};

constexpr Command kCommands[] = {
    {"parse", "parse FILE", {}, 1, runParse},
    {"hash", "hash [--md5] FILE", kHashSwitches, 1, runHash},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace vortel::cli
