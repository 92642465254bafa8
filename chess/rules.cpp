#include "chess/rules.h"

#include <algorithm>
#include <cstdint>

namespace chess {

void GenerateAllLegalMoves(const Position& position, MoveList& list) {
    const int sign = position.SideToMove() ? 1 : -1;
    for (int kind = kPawn; kind <= kKing; ++kind) position.GenerateLegalMoves(sign * kind, list);
}

bool IsLegalMoveHere(const Position& position, Move move) {
    const Square from = MoveFrom(move);
    const PieceCode piece = position.PieceAt(from);
    if (piece == 0 || (piece > 0) != position.SideToMove()) return false;
    // Only the piece's moves to the move's target are made, and the one that
    // is this move played on a copy: legal when it leaves its king
    // unattacked, as the generator of legal moves decides it.
    MoveList list;
    list.Clear();
    position.GenerateMovesTo(piece, std::uint64_t{1} << from, MoveTo(move), list);
    if (std::find(list.moves, list.moves + list.count, move) == list.moves + list.count) {
        return false;
    }
    Position after = position;
    after.MakeMove(move);
    return !after.IsInCheck(position.SideToMove());
}

int KeyEnPassantFile(const Position& position) {
    const Square square = position.EnPassant();
    if (square == kNoSquare) return -1;
    const bool white = position.SideToMove();
    // The pawn that made the double step stands just beyond the square, seen
    // from the side that made it.
    const Square pushed = white ? square - 8 : square + 8;
    if (pushed < 0 || pushed > 63) return -1;
    const PieceCode ours = white ? kPawn : -kPawn;
    const int file = pushed % 8;
    if ((file > 0 && position.PieceAt(pushed - 1) == ours) ||
        (file < 7 && position.PieceAt(pushed + 1) == ours)) {
        return file;
    }
    return -1;
}

bool SamePosition(const Position& a, const Position& b) {
    for (Square square = 0; square < 64; ++square) {
        if (a.PieceAt(square) != b.PieceAt(square)) return false;
    }
    for (int right = 0; right < 4; ++right) {
        if (a.HasCastlingRight(right) != b.HasCastlingRight(right)) return false;
    }
    return a.SideToMove() == b.SideToMove() && KeyEnPassantFile(a) == KeyEnPassantFile(b);
}

bool IsInitialPosition(const Position& position) {
    static const Position initial;
    for (Square square = 0; square < 64; ++square) {
        if (position.PieceAt(square) != initial.PieceAt(square)) return false;
    }
    for (int right = 0; right < 4; ++right) {
        if (position.HasCastlingRight(right) != initial.HasCastlingRight(right)) return false;
    }
    return position.SideToMove() == initial.SideToMove();
}

}  // namespace chess
