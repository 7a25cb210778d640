// The end-state oracle over generated updates and faults (tests/cli/oracle.h), and the cases it
// found, each kept as a row with its seed.
//
// VORTEL_ORACLE_CASES (default 300) and VORTEL_ORACLE_SEED (default 1) choose the cases of the
// generated run, VORTEL_ORACLE_JOBS (default 6) how many run at once; tools/oracle.sh sets them.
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
    const std::vector<OracleVerdict> verdicts = runCases(seeds, setting("VORTEL_ORACLE_JOBS", 6));
    printFigures(verdicts, std::chrono::steady_clock::now() - start);
    for (const OracleVerdict& v : verdicts) {
        if (!v.broken.empty()) ADD_FAILURE() << describeVerdict(v);
        if (v.broken.empty() && !v.brokenOnFat.empty()) std::cout << describeVerdict(v);
    }
}

}  // namespace
}  // namespace vortel::test
