#pragma once
// The vocabulary of the rules: squares, colours, pieces, square specs and the
// 32-bit move code that positions play and books store.

#include <cstdint>

namespace chess {

// 0..63: a1 = 0, b1 = 1, ... h1 = 7, a2 = 8, ... h8 = 63; -1 for no square.
using Square = int;
constexpr Square kNoSquare = -1;

// Colour is a bool, true for white. Arrays indexed by colour hold black at 0
// and white at 1.
constexpr int ColourIndex(bool white) { return white ? 1 : 0; }

// 1 pawn ... 6 king.
enum PieceKind : int { kPawn = 1, kKnight = 2, kBishop = 3, kRook = 4, kQueen = 5, kKing = 6 };

// What a square holds: 0 empty, +kind white, -kind black.
using PieceCode = int;

// A whole square (0..63), a file only (-20 a-file .. -13 h-file), a rank only
// (-10 first rank .. -3 eighth rank) or nothing (-1, and every other value).
using SquareSpec = int;
constexpr SquareSpec kNoSpec = -1;
constexpr SquareSpec FileSpec(int file) { return file - 20; }
constexpr SquareSpec RankSpec(int rank) { return rank - 10; }

// Rank index of a square or rank-only spec; -1 otherwise.
int RankOf(SquareSpec spec);
// File index of a square or file-only spec; -1 otherwise.
int FileOf(SquareSpec spec);

// The move code. Moves are compared as whole 32-bit values.
//
//   bits  0- 5  destination square
//   bits  6-11  origin square
//   bit  12     wing: castling 1 king side / 0 queen side;
//               en passant 1 when the taken pawn stands on origin + 1
//   bit  13     always 0
//   bits 14-15  special kind: 0 ordinary, 1 en passant, 2 castling
//   bits 16-19  kind of the moving piece (1 for en passant, 6 for castling)
//   bits 20-23  kind of the piece on the destination (1 for en passant)
//   bits 24-31  promotion kind: 0 none, 2 knight ... 5 queen
using Move = std::uint32_t;

enum MoveSpecial : int { kOrdinaryMove = 0, kEnPassantMove = 1, kCastlingMove = 2 };

constexpr Square MoveTo(Move m) { return static_cast<Square>(m & 63u); }
constexpr Square MoveFrom(Move m) { return static_cast<Square>((m >> 6) & 63u); }
constexpr int MoveWing(Move m) { return static_cast<int>((m >> 12) & 1u); }
constexpr int MoveSpecialKind(Move m) { return static_cast<int>((m >> 14) & 3u); }
constexpr int MovePiece(Move m) { return static_cast<int>((m >> 16) & 15u); }
constexpr int MoveCaptured(Move m) { return static_cast<int>((m >> 20) & 15u); }
constexpr int MovePromotion(Move m) { return static_cast<int>((m >> 24) & 255u); }

constexpr Move MakeMoveCode(Square from, Square to, int piece, int captured = 0,
                            int special = kOrdinaryMove, int wing = 0, int promotion = 0) {
    return static_cast<Move>(to) | (static_cast<Move>(from) << 6) |
           (static_cast<Move>(wing) << 12) | (static_cast<Move>(special) << 14) |
           (static_cast<Move>(piece) << 16) | (static_cast<Move>(captured) << 20) |
           (static_cast<Move>(promotion) << 24);
}

}  // namespace chess
