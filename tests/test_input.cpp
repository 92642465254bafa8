/*
 * Turns a seed into PGN text of random legal games, and a book file into a map from move path to
 * edge data. A game grows ply by ply: one legal move is picked, written as coordinates, read back
 * by the position's own parser and only then played. The book is walked from node 0 with an
 * explicit stack, each entry carrying the path that led to its node.
 */
#include "tests/test_input.h"

#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "book/opening_book.h"
#include "chess/move.h"
#include "chess/position.h"
#include "chess/rules.h"

namespace reliability {

namespace {

std::string SquareText(chess::Square square) {
    // Squares count from a1 along the ranks: 28 gives 28 % 8 = 4, "e", and 28 / 8 = 3, "4", so
    // "e4".
    return {static_cast<char>('a' + square % 8), static_cast<char>('1' + square / 8)};
}

std::string CoordinateText(chess::Move move) {
    std::string text = SquareText(chess::MoveFrom(move)) + SquareText(chess::MoveTo(move));
    // Indexed by piece code, so the letters must stay in the order of the piece constants.
    static const char kPromotion[] = " pnbrqk";
    const int promotion = chess::MovePromotion(move);
    if (promotion >= chess::kKnight && promotion <= chess::kQueen) text += kPromotion[promotion];
    return text;
}

}  // namespace

std::string RandomGamesPgn(unsigned seed, int games, int plies) {
    std::mt19937 random(seed);
    std::string pgn;
    for (int game = 0; game < games; ++game) {
        pgn += "[Event \"Random " + std::to_string(game) + "\"]\n\n";
        chess::Position position;
        for (int ply = 0; ply < plies; ++ply) {
            chess::MoveList moves;
            chess::GenerateAllLegalMoves(position, moves);
            if (moves.count == 0) break;
            // Two choices at the first ply, then more and more.
            const std::size_t width =
                std::min<std::size_t>(static_cast<std::size_t>(moves.count), 2 + ply * ply);
            // The width is at most 2, 3, 6, 11, 18 at plies 0 to 4. The generator's raw output is
            // reduced with %, since a standard distribution may pick differently from one library
            // to another.
            const chess::Move move = moves.moves[random() % width];
            const std::string text = CoordinateText(move);
            chess::Move read = 0;
            // Ends the game before a move whose text does not read back as the same code, so the
            // text and the position stay in step.
            if (!position.ReadSan(text, read) || read != move) break;
            if (ply % 2 == 0) pgn += std::to_string(ply / 2 + 1) + ". ";
            pgn += text;
            pgn += ply % 12 == 11 ? "\n" : " ";
            position.MakeMove(move);
        }
        pgn += "*\n\n";
    }
    return pgn;
}

std::map<std::string, EdgeFacts> BookEdges(const std::string& path) {
    std::map<std::string, EdgeFacts> edges;
    book::OpeningBook book;
    if (!book.OpenBook(path, true)) return edges;
    std::vector<bool> seen(static_cast<std::size_t>(book.GetNodeCount()), false);
    std::vector<std::pair<book::NodeId, std::string>> stack = {{0, ""}};
    while (!stack.empty()) {
        const auto [id, prefix] = stack.back();
        stack.pop_back();
        // A child id comes from the file, so its range is checked before it indexes `seen`. A node
        // reached by two paths is expanded once, under the path popped first.
        if (id < 0 || id >= book.GetNodeCount() || seen[static_cast<std::size_t>(id)]) continue;
        seen[static_cast<std::size_t>(id)] = true;
        std::vector<book::BookEdge> list;
        if (!book.ReadNodeEdges(id, list)) continue;
        for (std::size_t i = 0; i < list.size(); ++i) {
            char code[16];
            std::snprintf(code, sizeof code, "%x", book.StoredMove(list[i].move));
            const std::string key = prefix.empty() ? code : prefix + " " + code;
            // A negative child counts as a child here, but only a positive one is followed.
            edges[key] = EdgeFacts{list[i].sides, list[i].count, list[i].child != 0};
            if (list[i].child > 0) stack.push_back({list[i].child, key});
        }
    }
    return edges;
}

}  // namespace reliability
