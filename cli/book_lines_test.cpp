// The search of every line for a position: side by side on threads, it finds
// the edges of the one walk, in its order, on random books and damaged ones.

#include "cli/book_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "book/opening_book.h"
#include "chess/position.h"
#include "chess/test_support.h"

namespace app {
namespace {

// A book of random legal games, each behind knight moves that come back to
// the initial position (so positions recur on many lines), and the
// positions met on the way.
std::vector<chess::Position> MakeRandomBook(const std::string& path, unsigned seed, int games) {
    std::remove(path.c_str());
    book::OpeningBook book;
    EXPECT_TRUE(book.OpenBook(path, false));
    std::mt19937 random(seed);
    std::vector<chess::Position> met;
    const char* prefixes[] = {"", "Nf3 Nf6 Ng1 Ng8", "Nc3 Nc6 Nb1 Nb8", "Nh3 Na6 Ng1 Nb8"};
    for (int game = 0; game < games; ++game) {
        std::string refused;
        std::vector<chess::Move> moves;
        chess::Position position = chess::PlaySan(prefixes[random() % 4], refused, &moves);
        const int plies = 2 + static_cast<int>(random() % 10);
        for (int ply = 0; ply < plies; ++ply) {
            chess::MoveList list;
            chess::GenerateAllLegalMoves(position, list);
            if (list.count == 0) break;
            // Few choices near the start, so that lines meet again.
            const int choices = std::min(list.count, ply < 3 ? 3 : list.count);
            const chess::Move move = list.moves[random() % static_cast<unsigned>(choices)];
            moves.push_back(move);
            position.MakeMove(move);
            if (random() % 8 == 0) met.push_back(position);
        }
        book::NodeId node = 0;
        for (std::size_t i = 0; i < moves.size() && node >= 0; ++i) {
            const book::SideMask side = game % 2 == 0 ? book::kWhite : book::kBlack;
            node = i + 1 < moves.size()
                       ? book.MergeEdge(node, book::EdgeUpdate::WithChild(moves[i], side, true))
                       : book.MergeEdge(node, book::EdgeUpdate::To(moves[i], side, 0, true));
        }
    }
    book.CloseBook();
    return met;
}

void ExpectThreadsFindTheOneWalksEdges(book::OpeningBook& book,
                                       const std::vector<chess::Position>& targets) {
    for (const chess::Position& target : targets) {
        const PositionLines one = FindPositionLines(book, target, 1);
        for (const unsigned threads : {2u, 3u, 8u}) {
            const PositionLines side = FindPositionLines(book, target, threads);
            EXPECT_EQ(side.edges, one.edges) << threads << " threads";
            EXPECT_EQ(side.reached, one.reached) << threads << " threads";
            EXPECT_EQ(side.report.damage, one.report.damage) << threads << " threads";
            EXPECT_EQ(side.report.illegalMoves, one.report.illegalMoves) << threads << " threads";
            EXPECT_EQ(side.report.nodesEntered, one.report.nodesEntered) << threads << " threads";
        }
        // Left out where the target can't be reached any more: the same
        // edges, lines and damage, on one thread or side by side.
        for (const unsigned threads : {1u, 3u, 8u}) {
            const PositionLines part = FindPositionLines(book, target, threads, true);
            EXPECT_EQ(part.edges, one.edges) << threads << " threads, skipping";
            EXPECT_EQ(part.reached, one.reached) << threads << " threads, skipping";
            EXPECT_EQ(part.report.damage, one.report.damage) << threads << " threads, skipping";
            EXPECT_LE(part.report.nodesEntered, one.report.nodesEntered) << threads << " threads";
        }
    }
}

TEST(FindPositionLines, ThreadsFindTheOneWalksEdgesInItsOrder) {
    const std::string path = testing::TempDir() + "position_lines.book";
    for (const unsigned seed : {1u, 2u, 3u}) {
        std::vector<chess::Position> targets = MakeRandomBook(path, seed, 3000);
        targets.resize(std::min<std::size_t>(targets.size(), 12));
        targets.push_back(chess::Position());  // reached by every prefix
        std::string refused;
        targets.push_back(chess::PlaySan("e4", refused));
        book::OpeningBook book;
        ASSERT_TRUE(book.OpenBookReadOnly(path));
        ASSERT_GT(book.GetNodeCount(), 5000);
        const PositionLines initial = FindPositionLines(book, chess::Position(), 1);
        EXPECT_GT(initial.reached, 3u);
        EXPECT_FALSE(initial.edges.empty());
        ExpectThreadsFindTheOneWalksEdges(book, targets);
    }

    // Every position met as a target, searched only where it can be reached.
    {
        std::vector<chess::Position> targets = MakeRandomBook(path, 5, 3000);
        targets.resize(std::min<std::size_t>(targets.size(), 60));
        book::OpeningBook book;
        ASSERT_TRUE(book.OpenBookReadOnly(path));
        long long entered = 0;
        long long enteredInPart = 0;
        for (const chess::Position& target : targets) {
            const PositionLines one = FindPositionLines(book, target, 1);
            for (const unsigned threads : {1u, 4u}) {
                const PositionLines part = FindPositionLines(book, target, threads, true);
                EXPECT_EQ(part.edges, one.edges) << threads << " threads";
                EXPECT_EQ(part.reached, one.reached) << threads << " threads";
                EXPECT_EQ(part.report.damage, 0);
                if (threads == 1) enteredInPart += part.report.nodesEntered;
            }
            entered += one.report.nodesEntered;
        }
        EXPECT_EQ(targets.size(), 60u);
        // Most subtrees are left out: the targets lie deep on their lines.
        EXPECT_LT(enteredInPart * 4, entered);
    }

    // Damage: deep nodes linked a second time from the root, and an edge to
    // a node the book does not have. The one walk decides which link counts.
    MakeRandomBook(path, 4, 3000);
    {
        book::OpeningBook book;
        ASSERT_TRUE(book.OpenBook(path, true));
        std::string refused;
        std::vector<chess::Move> moves;
        chess::PlaySan("h4", refused, &moves);
        const book::NodeId deep = book.GetNodeCount() - 1;
        EXPECT_GE(book.MergeEdge(0, book::EdgeUpdate::To(moves[0], book::kWhite, deep, true)), 0);
    }
    std::vector<chess::Position> targets = MakeRandomBook(path + ".2", 4, 3000);
    targets.resize(std::min<std::size_t>(targets.size(), 8));
    targets.push_back(chess::Position());
    book::OpeningBook book;
    ASSERT_TRUE(book.OpenBookReadOnly(path));
    EXPECT_GT(FindPositionLines(book, chess::Position(), 1).report.damage, 0);
    ExpectThreadsFindTheOneWalksEdges(book, targets);
    std::remove(path.c_str());
    std::remove((path + ".2").c_str());
}

}  // namespace
}  // namespace app
