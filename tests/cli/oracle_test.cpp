// The end-state oracle over generated updates and faults (tests/cli/oracle.h), and the cases it
// found, each kept as a row with its seed.
//
// VORTEL_ORACLE_CASES (default 300) and VORTEL_ORACLE_SEED (default 1) choose the cases of the
// generated run, VORTEL_ORACLE_JOBS (default 8) how many run at once; tools/oracle.sh sets them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oracle.h"
#include "test_support.h"

namespace vortel::test {
namespace {

// Runs update cases picked by seed through runOracleCase on several threads and turns each broken
// rule into a test failure. One test covers a consecutive range of seeds set by environment
// variables, the other a fixed table of seeds that once showed something. Both go through
// runCases, which hands back verdicts in seed order whatever order the cases finish in. Only the
// rules in a verdict's broken list fail a test; findings in brokenOnFat are at most counted and
// printed.
std::uint64_t setting(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    // An empty variable counts as unset, but text that does not start with a number reads as 0,
    // not as the fallback.
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// Runs the cases of seeds on `jobs` threads; the verdicts in the order of the seeds.
std::vector<OracleVerdict> runCases(const std::vector<std::uint64_t>& seeds, std::size_t jobs) {
    // Sized before the workers start, so each writes to its own element without a lock and nothing
    // is reallocated under them.
    std::vector<OracleVerdict> verdicts(seeds.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    // With no worker at all the default verdicts, whose broken lists are empty, would pass for
    // good ones, so 0 jobs still means one thread.
    for (std::size_t j = 0; j < std::max<std::size_t>(1, jobs); ++j) {
        workers.emplace_back([&] {
            // The atomic increment gives each index to one worker. With 3 seeds and 2 workers,
            // indices 0, 1 and 2 are run, and 3 and 4 each end a loop.
            for (std::size_t i; (i = next++) < seeds.size();) {
                verdicts[i] = runOracleCase(seeds[i]);
                if (std::getenv("VORTEL_ORACLE_VERBOSE") != nullptr) {
                    // Static, so all workers share the one lock and the lines of two verdicts do
                    // not mix; they appear in the order the cases finish.
                    static std::mutex printing;
                    std::lock_guard<std::mutex> lock(printing);
                    std::cerr << describeVerdict(verdicts[i]);
                }
            }
        });
    }
    // The workers hold references to the locals here, so they must end before the function
    // returns.
    for (std::thread& worker : workers) worker.join();
    return verdicts;
}

// The figures of a run: how its cases ended, for the log.
void printFigures(const std::vector<OracleVerdict>& verdicts, std::chrono::steady_clock::duration took) {
    std::map<std::string, int> ends;
    std::size_t failing = 0, onFat = 0;
    for (const OracleVerdict& v : verdicts) {
        // Cases are grouped by the outcome up to its first semicolon: "a; b" and "a; c" both count
        // under "a". Without a semicolon, find gives npos and the whole text is the key.
        ++ends[v.outcome.substr(0, v.outcome.find(';'))];
        if (!v.broken.empty()) ++failing;
        if (!v.brokenOnFat.empty()) ++onFat;
    }
    std::cout << "oracle: " << verdicts.size() << " cases, " << failing << " failing, " << onFat
              << " FAT cases with findings, " << std::chrono::duration_cast<std::chrono::seconds>(took).count()
              << " s\n";
    for (const auto& [end, count] : ends) std::cout << "oracle:   " << count << " x " << end << "\n";
}

TEST(Oracle, GeneratedUpdatesAndFaultsLoseNothing) {
    if (!isRoot()) GTEST_SKIP() << "mounting needs root";
    const std::uint64_t count = setting("VORTEL_ORACLE_CASES", 300);
    const std::uint64_t first = setting("VORTEL_ORACLE_SEED", 1);
    std::vector<std::uint64_t> seeds;
    // Count 300 from seed 1 gives seeds 1 to 300; to run one reported case again, set the first
    // seed to it and the count to 1.
    for (std::uint64_t i = 0; i < count; ++i) seeds.push_back(first + i);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<OracleVerdict> verdicts = runCases(seeds, setting("VORTEL_ORACLE_JOBS", 8));
    printFigures(verdicts, std::chrono::steady_clock::now() - start);
    for (const OracleVerdict& v : verdicts) {
        // ADD_FAILURE does not end the test, so every failing case of the run is reported.
        if (!v.broken.empty()) ADD_FAILURE() << describeVerdict(v);
        // A case that also broke a failing rule was reported just above and is not printed twice.
        if (v.broken.empty() && !v.brokenOnFat.empty()) std::cout << describeVerdict(v);
    }
}

// Cases the oracle ran into, each kept with its seed and what it showed.
TEST(Oracle, CasesItFoundStayRight) {
    if (!isRoot()) GTEST_SKIP() << "mounting needs root";
    struct Row {
        std::uint64_t seed;
        const char* found;
    };
    // A row holds only a seed, so a change in how cases are drawn from seeds can turn it into
    // another case that no longer matches its text.
    const Row rows[] = {
        {45, "killed during the backup, then another card: the journal said nothing was written yet, so the "
             "next start closed it and updated the card it was given, which is right; the rule of another "
             "card now holds from the stage that changes the card on"},
        {21, "killed while the card was read back, then the journal damaged: the next start wrote no card and "
             "kept the backup under a name no later backup replaces"},
        {100012, "killed while the system folders went back after the format: the next start's restore kept the "
                 "half-written System Volume Information; it now makes the saved system folders again"},
        {101055, "the same with the model named in other letter case and a map path outside the navigation folder"},
        {101106, "the device filled while the system folders went back after the format: the restore kept the "
                 "cut IndexerVolumeGuid and said the device was as it was"},
        {101837, "the same, filled at the system file's first write, low-level format"},
        {102649, "the same, filled while the POI file was deleted"},
        {104394, "the same, filled while a file outside the navigation folder was deleted"},
        {104656, "the same, filled at a map file's first write"},
        {102354, "killed during the backup, then the journal's stage put in other letter case: the oracle's "
                 "damage only took a journal past the backup, so the next start rightly went on, and was "
                 "called a write after a damaged journal; the damage now reaches every stage"},
        {103579, "the same, killed while a map file was read for the backup, format mode"},
        {103277, "the device filled while the backup was read: the backup rightly held the filler with the "
                 "card's files, the person's files could not go back for want of room and the journal kept them "
                 "for the next start; the oracle compared the backup with the card before, filler and all"},
        {103665, "the same, filled at the first read of a file in the navigation folder's Save folder"},
        {200816, "a map package that holds no file, alone in the list, with a fault at a package file's moment: "
                 "the oracle drew the moment from no names and stopped the whole run; the moment is now a card "
                 "file's, and the empty package is refused with nothing written"},
    };
    std::vector<std::uint64_t> seeds;
    for (const Row& row : rows) seeds.push_back(row.seed);
    // One thread per row: all run at once, whatever VORTEL_ORACLE_JOBS says.
    const std::vector<OracleVerdict> verdicts = runCases(seeds, seeds.size());
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        // Row and verdict share an index because the seeds were collected in row order.
        EXPECT_TRUE(verdicts[i].broken.empty()) << rows[i].found << "\n" << describeVerdict(verdicts[i]);
    }
}

}  // namespace
}  // namespace vortel::test
