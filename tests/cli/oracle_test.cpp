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

std::uint64_t setting(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// Runs the cases of seeds on `jobs` threads; the verdicts in the order of the seeds.
std::vector<OracleVerdict> runCases(const std::vector<std::uint64_t>& seeds, std::size_t jobs) {
    std::vector<OracleVerdict> verdicts(seeds.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (std::size_t j = 0; j < std::max<std::size_t>(1, jobs); ++j) {
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < seeds.size();) {
                verdicts[i] = runOracleCase(seeds[i]);
                if (std::getenv("VORTEL_ORACLE_VERBOSE") != nullptr) {
                    static std::mutex printing;
                    std::lock_guard<std::mutex> lock(printing);
                    std::cerr << describeVerdict(verdicts[i]);
                }
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    return verdicts;
}

// The figures of a run: how its cases ended, for the log.
void printFigures(const std::vector<OracleVerdict>& verdicts, std::chrono::steady_clock::duration took) {
    std::map<std::string, int> ends;
    std::size_t failing = 0, onFat = 0;
    for (const OracleVerdict& v : verdicts) {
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
    for (std::uint64_t i = 0; i < count; ++i) seeds.push_back(first + i);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<OracleVerdict> verdicts = runCases(seeds, setting("VORTEL_ORACLE_JOBS", 8));
    printFigures(verdicts, std::chrono::steady_clock::now() - start);
    for (const OracleVerdict& v : verdicts) {
        if (!v.broken.empty()) ADD_FAILURE() << describeVerdict(v);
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
    const Row rows[] = {
        {45, "killed during the backup, then another card: the journal said nothing was written yet, so the "
             "next start closed it and updated the card it was given, which is right; the rule of another "
             "card now holds from the stage that changes the card on"},
        {21, "killed while the card was read back, then the journal damaged: the next start wrote no card and "
             "kept the backup under a name no later backup replaces"},
    };
    std::vector<std::uint64_t> seeds;
    for (const Row& row : rows) seeds.push_back(row.seed);
    const std::vector<OracleVerdict> verdicts = runCases(seeds, seeds.size());
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        EXPECT_TRUE(verdicts[i].broken.empty()) << rows[i].found << "\n" << describeVerdict(verdicts[i]);
    }
}

}  // namespace
}  // namespace vortel::test
