// Every position of the shared perft tables to depth 5, spread over threads
// (MOXBOOK_PERFT_THREADS, 8 by default). Hours of work on one core, so it
// runs only on request: MOXBOOK_PERFT_FULL=1 ctest -L slow (in a release
// build; about 20 minutes on eight cores).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chess/position.h"
#include "chess/test_support.h"

namespace chess {
namespace {

constexpr int kMaxDepth = 5;

struct Outcome {
    std::uint64_t nodes = 0;
    int checked = 0;
    std::vector<std::string> failures;
};

// Workers draw cases from a shared counter until it passes the end, so a thread that meets a
// costly position does not hold up the others. The lambda captures locals by reference, which
// holds because all threads are joined before the return.
Outcome RunTable(const std::vector<PerftCase>& cases) {
    int threads = 8;
    if (const char* value = std::getenv("MOXBOOK_PERFT_THREADS")) {
        // Text that is not a number reads as 0 and becomes 1 thread; 200 becomes 64.
        threads = std::clamp(std::atoi(value), 1, 64);
    }
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    Outcome outcome;
    auto work = [&] {
        // The atomic increment gives each index to exactly one worker.
        for (std::size_t i = next++; i < cases.size(); i = next++) {
            const PerftCase& c = cases[i];
            // A match at position 0 means the id starts with "xfen"; such cases stay in the
            // printed position total but add no counts.
            if (c.id.rfind("xfen", 0) == 0) continue;
            Position position;
            bool dropped = false;
            // Results gather in locals first, so the lock is held only for the short merge and
            // never during Perft.
            std::vector<std::string> failures;
            std::uint64_t nodes = 0;
            int checked = 0;
            if (!SetFromTableFen(position, c.fen, dropped)) {
                failures.push_back(c.id + ": FEN refused");
            } else {
                // See the tricky table's asymmetrical-and-king-on-h in perft_test.cpp.
                const int maxDepth = dropped ? 2 : kMaxDepth;
                for (const auto& [depth, expected] : c.counts) {
                    // Skips instead of stopping, so the depths of a case need not be in ascending
                    // order.
                    if (depth > maxDepth) continue;
                    const std::uint64_t counted = Perft(position, depth);
                    nodes += counted;
                    ++checked;
                    if (counted != expected) {
                        failures.push_back(c.id + " depth " + std::to_string(depth) + ": " +
                                           std::to_string(counted) + " instead of " +
                                           std::to_string(expected));
                    }
                }
            }
            std::lock_guard<std::mutex> guard(lock);
            outcome.nodes += nodes;
            outcome.checked += checked;
            for (std::string& f : failures) outcome.failures.push_back(std::move(f));
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();
    return outcome;
}

void CheckFile(const std::string& name) {
    const char* wanted = std::getenv("MOXBOOK_PERFT_FULL");
    if (wanted == nullptr || std::string(wanted) != "1") {
        // The skip returns from this function only, which suffices because each test does nothing
        // else.
        GTEST_SKIP() << "the full perft run is on request: set MOXBOOK_PERFT_FULL=1";
    }
    const std::string path = std::string(MOXBOOK_SHARED_DATA) + "/perft/" + name;
    std::vector<PerftCase> cases;
    if (!ReadPerftFile(path, cases)) GTEST_SKIP() << "no perft table at " << path;
    const Outcome outcome = RunTable(cases);
    // Workers only collect texts; the failures are raised here, on the test's own thread, after
    // all have finished.
    for (const std::string& failure : outcome.failures) ADD_FAILURE() << failure;
    std::printf("%s: %zu positions, %d counts checked, %llu nodes\n", name.c_str(), cases.size(),
                outcome.checked, static_cast<unsigned long long>(outcome.nodes));
    // A table that was read but led to no comparison must not pass.
    EXPECT_GT(outcome.checked, 0);
}

TEST(PerftFull, TrickyPositions) { CheckFile("tricky.perft"); }
TEST(PerftFull, RandomPositions) { CheckFile("random.perft.xz"); }

}  // namespace
}  // namespace chess
