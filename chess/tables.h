#pragma once
// Fixed geometry of the board: direction steps, ray lengths, the attack bit of
// each piece and the 64 x 64 square-pair table that the attack test reads.

#include <cstdint>

#include "chess/move.h"

namespace chess {

// Square step of each direction index: 0 +1, 1 +9, 2 +8, 3 +7, 4 -1, 5 -9,
// 6 -8, 7 -7. Even indexes are rook directions, odd ones bishop directions.
extern const int DirectionStep[8];

// Squares from a square to the board's edge in a direction, itself not counted.
extern const std::int8_t RayLength[8][64];

// Bits of a square-pair entry.
constexpr std::uint32_t kPairDirectionMask = 0x007;
constexpr std::uint32_t kPairBlackPawn = 0x008;
constexpr std::uint32_t kPairWhitePawn = 0x010;
constexpr std::uint32_t kPairKnight = 0x020;
constexpr std::uint32_t kPairBishopLine = 0x040;
constexpr std::uint32_t kPairRookLine = 0x080;
constexpr std::uint32_t kPairQueenLine = 0x100;
constexpr std::uint32_t kPairKing = 0x200;

// The square-pair bit by which a piece attacks, at PieceCode + 6: black king
// .. black pawn, empty, white pawn .. white king.
inline constexpr std::uint32_t kRelationBits[13] = {
    kPairKing, kPairQueenLine, kPairRookLine, kPairBishopLine, kPairKnight,   kPairBlackPawn,
    0,         kPairWhitePawn, kPairKnight,   kPairBishopLine, kPairRookLine, kPairQueenLine,
    kPairKing,
};

// The same for PieceCode -6..6; 0 for every other code.
constexpr std::uint32_t PieceRelationBit(PieceCode code) {
    return code < -6 || code > 6 ? 0 : kRelationBits[code + 6];
}

// Entry (origin, target) at index origin * 64 + target. Empty until
// InitRulesTables has run.
extern std::uint32_t SquarePairTable[4096];

// Builds SquarePairTable on the first call; later calls do nothing. Safe to
// call from several threads at once.
void InitRulesTables();

}  // namespace chess
