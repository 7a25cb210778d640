// The end-state oracle: generated updates of generated devices, with and without faults, run
// through the real vortel-cli on real cards, and judged by one set of rules of what an update
// may remove, keep and change. Each case is made from its seed alone, so a failing one is made
// again from the seed it prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vortel::test {

struct OracleVerdict {
    std::uint64_t seed = 0;
    std::string summary;              // what the case was: card, packages, modes, fault
    std::string outcome;              // how its runs ended, for the figures
    std::vector<std::string> broken;  // each rule the end state broke, with the file it names
    // What a case on a FAT card through fusefat broke. fusefat itself loses writes and spins (a
    // file spanning two clusters cannot be written again, an unlink can hang), so these are
    // reported for a look but do not fail the suite.
    std::vector<std::string> brokenOnFat;
};

// Makes the case of seed, runs it and judges it. Needs root (mounts); safe to call from
// several threads at once, each case having its own mounts, folders and server.
OracleVerdict runOracleCase(std::uint64_t seed);

// The verdict as lines for a report: the seed, the case, and each broken rule.
std::string describeVerdict(const OracleVerdict& verdict);

}  // namespace vortel::test
