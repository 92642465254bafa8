// Very deep input through the built tool: variations nested 1,000 deep (the
// reader's limit) and a game tree of 100,000 nodes, both imported with a
// depth that cuts nothing. No stack overflow, also in the sanitizer build,
// and the book holds every line. (A 100,000-ply main line is in moxbook's
// end-to-end tests.)

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "book/book_check.h"
#include "book/opening_book.h"
#include "chess/move.h"
#include "chess/position.h"
#include "tests/tool_run.h"

namespace reliability {
namespace {

std::string Coordinates(chess::Move move) {
    const auto square = [](chess::Square s) {
        return std::string{static_cast<char>('a' + s % 8), static_cast<char>('1' + s / 8)};
    };
    std::string text = square(chess::MoveFrom(move)) + square(chess::MoveTo(move));
    if (chess::MovePromotion(move) != 0) text += 'q';
    return text;
}

// Plays knights out and back, so that every position has the same choices:
// the knight moves of the side to move that go to an empty square and give
// no check.
std::vector<chess::Move> KnightMoves(const chess::Position& position) {
    chess::MoveList list;
    position.GenerateLegalMoves((position.SideToMove() ? 1 : -1) * chess::kKnight, list);
    std::vector<chess::Move> moves;
    for (int i = 0; i < list.count; ++i) {
        chess::Position after = position;
        after.MakeMove(list.moves[i]);
        if (position.PieceAt(chess::MoveTo(list.moves[i])) == 0 &&
            !after.IsInCheck(after.SideToMove())) {
            moves.push_back(list.moves[i]);
        }
    }
    return moves;
}

// The edges of the book, and the most moves on one line from the root.
struct BookSize {
    std::size_t edges = 0;
    std::size_t longestLine = 0;
};

BookSize SizeOf(const std::string& path) {
    BookSize size;
    book::OpeningBook book;
    if (!book.OpenBook(path, true)) return size;
    std::vector<std::pair<book::NodeId, std::size_t>> stack = {{0, 0}};
    while (!stack.empty()) {
        const auto [id, depth] = stack.back();
        stack.pop_back();
        std::vector<book::BookEdge> list;
        if (!book.ReadNodeEdges(id, list) || list.empty()) continue;
        size.edges += list.size();
        size.longestLine = std::max(size.longestLine, depth + 1);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].child > 0) stack.push_back({list[i].child, depth + 1});
        }
    }
    return size;
}

// Level k plays two moves, then opens a variation in place of its second
// one, which goes on to level k + 1: 1,000 levels deep, 2,000 plies long.
TEST(DeepInput, VariationsNestedAThousandDeep) {
    constexpr int kLevels = 1000;
    std::string text = "[Event \"nest\"]\n\n";
    chess::Position position;
    for (int level = 0; level < kLevels; ++level) {
        const std::vector<chess::Move> first = KnightMoves(position);
        ASSERT_FALSE(first.empty());
        position.MakeMove(first[0]);
        const std::vector<chess::Move> second = KnightMoves(position);
        ASSERT_GE(second.size(), 2u);
        text += Coordinates(first[0]) + " " + Coordinates(second[0]) + "\n(";
        position.MakeMove(second[1]);
        text += Coordinates(second[1]) + " ";
    }
    text += std::string(kLevels, ')') + " *\n";
    const std::string dir = ScratchDir();
    WriteFileBytes(dir + "/nest.pgn", text);
    const ToolResult run = RunTool({"opening.book", "-DEPTH", "1000000", "nest.pgn"}, dir);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(book::CheckBookFile(dir + "/opening.book"), std::vector<std::string>{});
    const BookSize size = SizeOf(dir + "/opening.book");
    EXPECT_EQ(size.edges, 3u * kLevels);
    EXPECT_EQ(size.longestLine, 2u * kLevels);
}

// A main line of 50,000 plies with a one-move variation at every ply: a tree
// of 100,000 moves, merged and then taken apart with the game.
TEST(DeepInput, GameTreeOfAHundredThousandNodes) {
    constexpr int kPlies = 50000;
    std::string text = "[Event \"wide and deep\"]\n\n";
    chess::Position position;
    for (int ply = 0; ply < kPlies; ++ply) {
        const std::vector<chess::Move> moves = KnightMoves(position);
        ASSERT_GE(moves.size(), 2u);
        text += Coordinates(moves[0]) + " (" + Coordinates(moves[1]) + ") ";
        if (ply % 8 == 7) text += "\n";
        position.MakeMove(moves[0]);
    }
    text += "*\n";
    const std::string dir = ScratchDir();
    WriteFileBytes(dir + "/tree.pgn", text);
    const ToolResult run =
        RunTool({"opening.book", "-DEPTH", "1000000", "tree.pgn"}, dir, ToolLimits{240, -1});
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("Book now contains " + std::to_string(kPlies) + " nodes"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(book::CheckBookFile(dir + "/opening.book"), std::vector<std::string>{});
    const BookSize size = SizeOf(dir + "/opening.book");
    EXPECT_EQ(size.edges, 2u * kPlies);
    EXPECT_EQ(size.longestLine, static_cast<std::size_t>(kPlies));
}

// 900 levels of variations in a game that the reading threads' first cut
// falls into (a blank line and a "[" in a comment): the calling thread reads
// that game itself, on the small stack `ulimit -s 256` leaves it.
TEST(DeepInput, DeepVariationsAcrossACutOnASmallStack) {
    std::string text;
    while (text.size() < 120000) text += "[Event \"f\"]\n\n1. e4 e5 *\n\n";
    text += "[Event \"deep\"]\n\n1. e4";
    for (int level = 0; level < 900; ++level) text += "\n(1. d4";
    text += " {" + std::string(20000, 'x') + "\n\n[Event \"in a comment\"]\n} ";
    text += std::string(900, ')') + " e5 *\n\n[Event \"after\"]\n\n1. c4 *\n";
    const std::string dir = ScratchDir();
    WriteFileBytes(dir + "/straddle.pgn", text);
    ToolLimits limits;
    limits.stackLimit = 256 * 1024;
    const ToolResult run = RunTool({"opening.book", "straddle.pgn"}, dir, limits);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    // The root and the node after 1. e4; 1. d4 and 1. c4 end their lines.
    EXPECT_NE(run.out.find("Book now contains 2 nodes"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace reliability
