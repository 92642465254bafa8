// The importer in process: the merge walk, its depth counting and its order of
// new nodes, long games, progress reports and the refusals of an import.

#include "import/book_importer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "tests/test_support.h"

namespace app::test {
namespace {

using book::NodeId;
using book::OpeningBook;
using pgn::GameNode;

// The walk as it reads when written recursively: the reference for the order
// in which the importer's own walk must create nodes.
bool MergeRecursively(const GameNode& node, OpeningBook& book, NodeId bookNode,
                      book::SideMask sides, int depth, bool countIt) {
    if (depth <= 0) return true;
    for (const auto& child : node.Children()) {
        if (child->ChildCount() == 0) {
            if (book.MergeEdge(bookNode,
                               book::EdgeUpdate::To(child->GetMove(), sides, 0, countIt)) < 0)
                return false;
            continue;
        }
        NodeId next = book.FindChild(bookNode, child->GetMove());
        if (next <= 0) next = book.NewNode();
        if (next < 0) return false;
        if (book.MergeEdge(bookNode, book::EdgeUpdate::To(child->GetMove(), sides, next, countIt)) <
            0)
            return false;
        if (!MergeRecursively(*child, book, next, sides, depth - 1, countIt)) return false;
    }
    return true;
}

// A random tree: up to `fanOut` distinct moves below each node, at least
// `minChildren` below this one.
void GrowTree(GameNode& node, std::mt19937& random, int levels, int fanOut, int minChildren = 0) {
    if (levels == 0) return;
    const int children =
        minChildren + static_cast<int>(random() % static_cast<unsigned>(fanOut + 1 - minChildren));
    std::set<chess::Move> used;
    for (int i = 0; i < children; ++i) {
        const chess::Move move =
            chess::MakeMoveCode(static_cast<int>(random() % 64), static_cast<int>(random() % 64),
                                1 + static_cast<int>(random() % 6));
        if (!used.insert(move).second) continue;
        GameNode* child = node.AppendChild(std::make_unique<GameNode>(move));
        GrowTree(*child, random, levels - 1, fanOut);
    }
}

TEST(MergeGame, CreatesNodesInTheOrderOfTheRecursiveWalk) {
    const std::string dir = ScratchDir();
    std::mt19937 random(20261223);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // Two games into each book, the second overlapping the first, so that
        // found children, new children and edges gaining a child all occur.
        pgn::PgnGame first, second;
        GrowTree(first.Root(), random, 7, 3, 2);
        GrowTree(second.Root(), random, 7, 3, 2);
        for (const auto& child : first.Root().Children()) {
            if (second.Root().FindChildNode(child->GetMove()) == nullptr) {
                GameNode* copy =
                    second.Root().AppendChild(std::make_unique<GameNode>(child->GetMove()));
                GrowTree(*copy, random, 3, 2);
            }
        }
        const int depth = 3 + round;
        OpeningBook expected, actual;
        ASSERT_TRUE(expected.OpenBook(dir + "/expected.book", false));
        ASSERT_TRUE(actual.OpenBook(dir + "/actual.book", false));
        for (const pgn::PgnGame* game : {&first, &second}) {
            ASSERT_TRUE(MergeRecursively(game->Root(), expected, 0, 3, depth, true));
            ASSERT_TRUE(BookImporter::MergeGame(*game, actual, 3, depth, true));
        }
        EXPECT_GT(actual.GetNodeCount(), 1);
        EXPECT_EQ(actual.GetNodeCount(), expected.GetNodeCount());
        expected.CloseBook();
        actual.CloseBook();
        const std::string want = ReadFileBytes(dir + "/expected.book");
        const std::string got = ReadFileBytes(dir + "/actual.book");
        EXPECT_TRUE(SameBytes(want, got));
    }
}

TEST(MergeGame, CountsDepthInPliesFromTheGivenNode) {
    // 1.e4 e5 2.Nf3 Nc6 as one line.
    pgn::PgnGame game;
    GameNode* node = &game.Root();
    const chess::Move line[] = {Mv("e2e4", chess::kPawn), Mv("e7e5", chess::kPawn),
                                Mv("g1f3", chess::kKnight), Mv("b8c6", chess::kKnight)};
    for (chess::Move move : line) node = node->AppendChild(std::make_unique<GameNode>(move));

    const std::string dir = ScratchDir();
    struct DepthCase {
        int depth;
        int nodes;  // after the merge
    };
    for (const DepthCase& c : {DepthCase{-5, 1}, DepthCase{0, 1}, DepthCase{1, 2}, DepthCase{2, 3},
                               DepthCase{3, 4}, DepthCase{4, 4}, DepthCase{1000, 4}}) {
        SCOPED_TRACE(c.depth);
        OpeningBook book;
        ASSERT_TRUE(book.OpenBook(dir + "/depth.book", false));
        ASSERT_TRUE(BookImporter::MergeGame(game, book, book::kWhite, c.depth, true));
        EXPECT_EQ(book.GetNodeCount(), c.nodes);
        // Follow the line: every ply within the depth is an edge; a move that
        // continues has a child node, which has no edges past the depth.
        NodeId at = 0;
        for (int ply = 0; ply < 4; ++ply) {
            const std::vector<book::BookEdge> edges = EdgesOf(book, at);
            if (ply >= c.depth) {
                EXPECT_TRUE(edges.empty()) << "ply " << ply;
                break;
            }
            ASSERT_EQ(edges.size(), 1u) << "ply " << ply;
            EXPECT_EQ(edges[0].move, line[ply]);
            EXPECT_EQ(edges[0].sides, book::kWhite);
            EXPECT_EQ(edges[0].count, 1);
            EXPECT_EQ(edges[0].child == 0, ply == 3);
            at = edges[0].child;
        }
    }
}

// The walk keeps its own stack, so the length of a line is no limit.
TEST(MergeGame, VeryLongGameDoesNotExhaustTheStack) {
    const chess::Move shuffle[] = {Mv("g1f3", chess::kKnight), Mv("g8f6", chess::kKnight),
                                   Mv("f3g1", chess::kKnight), Mv("f6g8", chess::kKnight)};
    constexpr int kPlies = 100000;
    pgn::PgnGame game;
    GameNode* node = &game.Root();
    for (int ply = 0; ply < kPlies; ++ply) {
        node = node->AppendChild(std::make_unique<GameNode>(shuffle[ply % 4]));
    }
    const std::string dir = ScratchDir();
    OpeningBook book;
    ASSERT_TRUE(book.OpenBook(dir + "/long.book", false));
    ASSERT_TRUE(BookImporter::MergeGame(game, book, book::kBothSides, 1000000, true));
    // One node per move that is followed by another, and the root.
    EXPECT_EQ(book.GetNodeCount(), kPlies);
    NodeId at = 0;
    for (int ply = 0; ply < kPlies; ++ply) {
        const std::vector<book::BookEdge> edges = EdgesOf(book, at);
        ASSERT_EQ(edges.size(), 1u) << "ply " << ply;
        ASSERT_EQ(edges[0].move, shuffle[ply % 4]) << "ply " << ply;
        ASSERT_EQ(edges[0].child, ply + 1 < kPlies ? ply + 1 : 0) << "ply " << ply;
        at = edges[0].child;
    }
}

TEST(MergeGame, StopsAtAFullEdgeListKeepingWhatCameBefore) {
    const std::string dir = ScratchDir();
    OpeningBook book;
    ASSERT_TRUE(book.OpenBook(dir + "/full.book", false));
    pgn::PgnGame game;
    // 43 distinct moves at the root, the first with a continuation.
    for (int i = 0; i < 43; ++i) {
        GameNode* child = game.Root().AppendChild(
            std::make_unique<GameNode>(chess::MakeMoveCode(i % 64, (i + 9) % 64, chess::kQueen)));
        if (i == 0) child->AppendChild(std::make_unique<GameNode>(Mv("e7e5", chess::kPawn)));
    }
    EXPECT_FALSE(BookImporter::MergeGame(game, book, book::kBothSides, 15, true));
    EXPECT_EQ(EdgesOf(book, 0).size(), 42u);
    EXPECT_EQ(book.GetNodeCount(), 2);
    EXPECT_EQ(EdgesOf(book, 1).size(), 1u);
}

class RecordingObserver : public ProgressObserver {
public:
    void ReportProgress(double percent, std::int64_t games) override {
        percents.push_back(percent);
        counts.push_back(games);
    }
    void ReportEnd(std::int64_t games, std::int64_t cutShort) override {
        ends.push_back({games, cutShort});
    }
    std::vector<double> percents;
    std::vector<std::int64_t> counts;
    std::vector<std::pair<std::int64_t, std::int64_t>> ends;
};

TEST(ImportPgnFile, ReportsProgressEveryTenthGame) {
    const std::string dir = ScratchDir();
    std::string pgnText;
    for (int i = 0; i < 25; ++i) {
        // Two of them cut short at an invalid move.
        pgnText += "[Event \"Game " + std::to_string(i) + "\"]\n\n1. e4 e5 2. Nf3 " +
                   (i == 3 || i == 17 ? "Ke3 " : "") + "*\n\n";
    }
    WriteFileBytes(dir + "/games.pgn", pgnText);
    BookImporter importer;
    ASSERT_TRUE(importer.Open(dir + "/opening.book"));
    RecordingObserver observer;
    std::string messages;
    EXPECT_FALSE(importer.ImportPgnFile(dir + "/games.pgn", book::kBothSides, 15, true, messages,
                                        &observer));
    EXPECT_EQ(messages,
              "Warning: Line 15: Invalid move: 2... \"Ke3\" -- game truncated\n"
              "Warning: Line 71: Invalid move: 2... \"Ke3\" -- game truncated\n");
    ASSERT_EQ(observer.counts.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_GT(observer.percents[i], 0.0);
        EXPECT_LE(observer.percents[i], 100.0);
        EXPECT_EQ(observer.counts[i], 10 * (static_cast<int>(i) + 1));
    }
    EXPECT_LE(observer.percents[0], observer.percents[1]);
    EXPECT_EQ(observer.ends, (std::vector<std::pair<std::int64_t, std::int64_t>>{{25, 2}}));
    EXPECT_EQ(importer.GetNodeCount(), 3);
    // A file that can't be opened has no end to report.
    EXPECT_FALSE(importer.ImportPgnFile(dir + "/missing.pgn", book::kBothSides, 15, true, messages,
                                        &observer));
    EXPECT_EQ(observer.ends.size(), 1u);
}

TEST(ImportPgnFile, RefusalsReplaceTheMessageText) {
    const std::string dir = ScratchDir();
    WriteFileBytes(dir + "/game.pgn", "1. e4 *\n");
    {
        BookImporter closed;  // never opened
        std::string messages = "earlier text\n";
        EXPECT_FALSE(closed.ImportPgnFile(dir + "/game.pgn", 3, 15, true, messages));
        EXPECT_EQ(messages, "Book file not open\n");
    }
    BookImporter importer;
    ASSERT_TRUE(importer.Open(dir + "/opening.book"));
    std::string messages = "earlier text\n";
    EXPECT_FALSE(importer.ImportPgnFile(dir + "/nothing.pgn", 3, 15, true, messages));
    EXPECT_EQ(messages,
              "Failed to open PGN book file: " + dir + "/nothing.pgn: No such file or directory\n");
    messages.clear();
    EXPECT_FALSE(importer.ImportPgnFile(dir, 3, 15, true, messages));
    EXPECT_EQ(messages, "Failed to open PGN book file: " + dir + ": Is a directory\n");
    EXPECT_EQ(importer.GetNodeCount(), 1);
    messages.clear();
    EXPECT_TRUE(importer.ImportPgnFile(dir + "/game.pgn", 3, 15, true, messages));
    EXPECT_EQ(messages, "");
    EXPECT_EQ(importer.GetNodeCount(), 1);  // e4 ends its line: an edge, no node
}

}  // namespace
}  // namespace app::test
