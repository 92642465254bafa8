#pragma once
// Writing moves in standard algebraic notation.

#include <string>
#include <vector>

#include "chess/move.h"
#include "chess/position.h"

namespace chess {

// The standard SAN text of `move` in `position`: piece letter (none for a
// pawn), the least origin that tells it from the other legal moves of that
// piece kind to the same square (file, else rank, else the whole square),
// "x" for a capture (a pawn capture always names its file), the destination,
// "=Q" for a promotion, "O-O" and "O-O-O" for castling, then "+" for check or
// "#" for mate. ReadSan reads the text back to the same move. Empty when
// `move` is not a legal move of the side to move in `position`.
std::string MoveToSan(const Position& position, Move move);

// The coordinate text of a move code, whatever position it belongs to:
// origin, destination and a lower-case promotion letter ("e2e4", "e7e8q").
std::string MoveToCoordinates(Move move);

// A line of moves from the initial position as a game writes it: "1. e4 e5
// 2. Nf3". A move that is not legal where it stands is written in
// coordinates.
std::string LineToText(const std::vector<Move>& moves);

}  // namespace chess
