#pragma once
// Rules of play that the rooms above ask of a position: whether a move
// read from somewhere (a book's edge) may be played in it, when two
// positions are one position of play, and the en passant file that makes a
// difference to that. Plain functions of plain values: any thread may call
// them.

#include "chess/move.h"
#include "chess/position.h"

namespace chess {

// True when `move` is a legal move of the side to move in `position`, as the
// move generator makes it: the whole code is compared (piece, capture, kind,
// promotion), so a stored move whose fields disagree with the board is not.
bool IsLegalMoveHere(const Position& position, Move move);

// Appends every legal move of the side to move to `list`, the six piece
// kinds in turn, pawns first.
void GenerateAllLegalMoves(const Position& position, MoveList& list);

// The file (0 a .. 7 h) of the pawn that has just made a double step, when a
// pawn of the side to move stands beside it, whether or not taking it would
// be legal; -1 otherwise. Only then does the en passant square make a
// difference to a position of play (and to the polyglot key): two positions
// that differ only in an en passant square without such a pawn are one.
int KeyEnPassantFile(const Position& position);

// Equal as positions of play: placement, side to move, castling rights and
// the en passant file where a pawn stands ready to take (KeyEnPassantFile);
// the move counters are not compared.
bool SamePosition(const Position& a, const Position& b);

// The initial position, whatever its move counters say: the same pieces, side
// to move and castling rights. No pawn stands where it could take en passant,
// so an en passant square changes nothing.
bool IsInitialPosition(const Position& position);

}  // namespace chess
