// Runs killed at random moments: the tool imports a large PGN file and is
// stopped with SIGKILL part way. After each kill the book opens, the checker
// finds it sound (a node that its edge did not reach yet is allowed), and a
// repeated import runs to its end. The book it then holds has exactly the
// edges of an import that was never stopped, with the same sides and child
// nodes, and counts no lower (the games merged before a kill count again).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "book/opening_book.h"
#include "tests/test_input.h"
#include "tests/tool_run.h"

namespace reliability {
namespace {

// The first `games` games of the public opening lines when they are there,
// else generated games; `source` says which.
std::string LargePgn(int games, std::string& source) {
    const std::string xz =
        std::string(SHARED_DATA_DIR) + "/pgn/openings/bjbraams_chessdb_198350_lines.pgn.xz";
    std::error_code error;
    if (std::filesystem::exists(xz, error)) {
        const std::string command = "xz -dc '" + xz + "' 2>/dev/null";
        if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
            std::string text;
            char line[4096];
            int seen = 0;
            while (std::fgets(line, sizeof line, pipe) != nullptr) {
                if (std::string_view(line).rfind("[Result", 0) == 0 && ++seen > games) break;
                text += line;
            }
            ::pclose(pipe);
            if (seen > 0) {
                source = "the first " + std::to_string(games) + " opening lines of " + xz;
                return text;
            }
        }
    }
    source = "generated games (no public data at " + xz + ")";
    return RandomGamesPgn(77, games, 30);
}

// `runs`: the imports the book has seen, the stopped ones included.
void ExpectSameGraph(const std::map<std::string, EdgeFacts>& expected,
                     const std::map<std::string, EdgeFacts>& actual, int runs) {
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [path, facts] : expected) {
        const auto found = actual.find(path);
        ASSERT_NE(found, actual.end()) << "missing edge " << path;
        EXPECT_EQ(found->second.sides, facts.sides) << path;
        EXPECT_EQ(found->second.hasChild, facts.hasChild) << path;
        EXPECT_GE(found->second.count, facts.count) << path;
        EXPECT_LE(found->second.count, runs * facts.count) << path;
    }
}

TEST(KilledImport, LeavesABookThatOpensChecksAndImportsAgain) {
    const std::string dir = ScratchDir();
    std::string source;
    WriteFileBytes(dir + "/lines.pgn", LargePgn(8000, source));
    std::printf("input: %s\n", source.c_str());

    // An import that is never stopped: the expected graph, and the time that
    // the kills are spread over.
    const auto start = std::chrono::steady_clock::now();
    const ToolResult clean = RunTool({"clean.book", "lines.pgn"}, dir, ToolLimits{600, -1});
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(clean.exitCode, 0);
    ASSERT_EQ(clean.err, "");
    const std::map<std::string, EdgeFacts> expected = BookEdges(dir + "/clean.book");
    ASSERT_GT(expected.size(), 10000u);

    std::mt19937 random(20261223);
    int kills = 0;
    int finishedFirst = 0;
    for (int round = 0; kills < 24 && round < 60; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::filesystem::remove(dir + "/opening.book");
        // Every third round is killed twice before the import that completes.
        const int stopped = round % 3 == 2 ? 2 : 1;
        for (int attempt = 0; attempt < stopped; ++attempt) {
            const auto started = std::chrono::steady_clock::now();
            const pid_t pid = StartTool({"opening.book", "lines.pgn"}, dir);
            ASSERT_GT(pid, 0);
            std::uniform_real_distribution<double> moment(0.0, seconds);
            std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
            ::kill(pid, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
                ++kills;
            } else {
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                ++finishedFirst;
                // The machine got quicker than in the clean run: the kills
                // are spread over no more than the time this run had.
                seconds = std::min(seconds, std::chrono::duration<double>(
                                                std::chrono::steady_clock::now() - started)
                                                .count());
            }
            if (!std::filesystem::exists(dir + "/opening.book")) continue;  // killed at once
            // Killed before the new book's first write, the file is empty (no
            // book yet: opening it makes one); else it is sound.
            if (std::filesystem::file_size(dir + "/opening.book") > 0) {
                EXPECT_EQ(CheckAfterStop(dir + "/opening.book"), std::vector<std::string>{});
            }
            book::OpeningBook book;
            EXPECT_TRUE(book.OpenBook(dir + "/opening.book", true));
        }
        const ToolResult again = RunTool({"opening.book", "lines.pgn"}, dir, ToolLimits{600, -1});
        ASSERT_EQ(again.exitCode, 0);
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(CheckAfterStop(dir + "/opening.book"), std::vector<std::string>{});
        ExpectSameGraph(expected, BookEdges(dir + "/opening.book"), stopped + 1);
        if (HasFatalFailure()) return;
    }
    EXPECT_GE(kills, 20);
    std::printf("%d kills over %.2f s imports (%d runs ended before their kill)\n", kills, seconds,
                finishedFirst);
}

}  // namespace
}  // namespace reliability
