#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chess/position.h"
#include "chess/test_support.h"

namespace chess {
namespace {

const std::string kPerftDir = std::string(MOXBOOK_SHARED_DATA) + "/perft/";

// Positions where generators go wrong, with counts worked out by hand.
TEST(Perft, OwnFixtures) {
    struct Case {
        const char* fen;
        int depth;
        std::uint64_t nodes;
    };
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", 3, 8902},
        // e4xd3 would open the rank to the queen: only e3 and five king steps.
        {"8/8/8/8/k2Pp2Q/8/8/3K4 b - d3", 1, 6},
        // 10 + 9 rook moves, 5 king steps, both castlings.
        {"4k3/8/8/8/8/8/8/R3K2R w KQ -", 1, 26},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", 1, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        Position position;
        ASSERT_TRUE(position.SetFromFen(c.fen));
        EXPECT_EQ(Perft(position, c.depth), c.nodes);
    }
}

// Published counts up to `maxNodes` per position and depth.
void CheckTable(const std::vector<PerftCase>& cases, std::uint64_t maxNodes, int* checked) {
    for (const PerftCase& c : cases) {
        if (c.id.rfind("xfen", 0) == 0) continue;  // Chess960 castling: not ours
        Position position;
        bool dropped = false;
        ASSERT_TRUE(SetFromTableFen(position, c.fen, dropped)) << c.id << ": " << c.fen;
        // Where the table gives a right without its king or rook at home
        // (asymmetrical-and-king-on-h), its counts from depth 3 on include
        // castling as in Chess960, the king on h8 with the a8 rook: exactly
        // 12 such castlings at the third ply. Only the first two depths apply.
        const int maxDepth = dropped ? 2 : 99;
        for (const auto& [depth, nodes] : c.counts) {
            if (nodes > maxNodes || depth > maxDepth) break;
            SCOPED_TRACE(c.id + " depth " + std::to_string(depth));
            EXPECT_EQ(Perft(position, depth), nodes);
            ++*checked;
        }
    }
}

TEST(Perft, TrickyPositions) {
    std::vector<PerftCase> cases;
    if (!ReadPerftFile(kPerftDir + "tricky.perft", cases)) {
        GTEST_SKIP() << "no perft table at " << kPerftDir << "tricky.perft";
    }
    int checked = 0;
    CheckTable(cases, 200000, &checked);
    EXPECT_GT(checked, 40);
}

TEST(Perft, RandomPositionsSample) {
    std::vector<PerftCase> all;
    if (!ReadPerftFile(kPerftDir + "random.perft.xz", all)) {
        GTEST_SKIP() << "no perft table at " << kPerftDir << "random.perft.xz (or no xz)";
    }
    // Every 25th position: a fixed sample of 274.
    std::vector<PerftCase> sample;
    for (std::size_t i = 0; i < all.size(); i += 25) sample.push_back(all[i]);
    ASSERT_GE(sample.size(), 200u);
    int checked = 0;
    CheckTable(sample, 25000, &checked);
    EXPECT_GE(checked, 600);
}

}  // namespace
}  // namespace chess
