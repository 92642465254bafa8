/*
 * Holds the board geometry used by the move rules: ranks and files taken from square specs, steps
 * and ray lengths by direction, and a table that classifies every ordered pair of squares. Squares
 * run from 0 to 63 as rank * 8 + file. The step table, the ray lengths and the pair entries share
 * one numbering of the eight directions, so it can't be changed in one of them alone. The pair
 * table is all zeros until InitRulesTables has run.
 */
#include "chess/tables.h"

#include <cstdlib>

namespace chess {

int RankOf(SquareSpec spec) {
    if (spec >= 0 && spec <= 63) return spec / 8;
    // A rank without a file is coded from -10 to -3, so -10 is the first rank (0) and -3 the last
    // (7). A spec that fixes no rank gives -1.
    if (spec >= -10 && spec <= -3) return spec + 10;
    return -1;
}

int FileOf(SquareSpec spec) {
    if (spec >= 0 && spec <= 63) return spec % 8;
    // Files alone use -20 to -13; -17 gives 3, the d-file.
    if (spec >= -20 && spec <= -13) return spec + 20;
    return -1;
}

// Entry i + 4 is the reverse of entry i. A step knows nothing of the board's edge: h1 (7) plus 1
// is a2 (8), so a walk has to be limited by RayLength, which is 0 there.
const int DirectionStep[8] = {1, 9, 8, 7, -1, -9, -8, -7};

// One row per direction, eight squares a line from the first rank up.
// clang-format off
const std::int8_t RayLength[8][64] = {
    {  // direction 0
        7, 6, 5, 4, 3, 2, 1, 0,
        7, 6, 5, 4, 3, 2, 1, 0,
        7, 6, 5, 4, 3, 2, 1, 0,
        7, 6, 5, 4, 3, 2, 1, 0,
        7, 6, 5, 4, 3, 2, 1, 0,
        7, 6, 5, 4, 3, 2, 1, 0,
        7, 6, 5, 4, 3, 2, 1, 0,
        7, 6, 5, 4, 3, 2, 1, 0,
    },
    {  // direction 1
        7, 6, 5, 4, 3, 2, 1, 0,
        6, 6, 5, 4, 3, 2, 1, 0,
        5, 5, 5, 4, 3, 2, 1, 0,
        4, 4, 4, 4, 3, 2, 1, 0,
        3, 3, 3, 3, 3, 2, 1, 0,
        2, 2, 2, 2, 2, 2, 1, 0,
        1, 1, 1, 1, 1, 1, 1, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
    },
    {  // direction 2
        7, 7, 7, 7, 7, 7, 7, 7,
        6, 6, 6, 6, 6, 6, 6, 6,
        5, 5, 5, 5, 5, 5, 5, 5,
        4, 4, 4, 4, 4, 4, 4, 4,
        3, 3, 3, 3, 3, 3, 3, 3,
        2, 2, 2, 2, 2, 2, 2, 2,
        1, 1, 1, 1, 1, 1, 1, 1,
        0, 0, 0, 0, 0, 0, 0, 0,
    },
    {  // direction 3
        0, 1, 2, 3, 4, 5, 6, 7,
        0, 1, 2, 3, 4, 5, 6, 6,
        0, 1, 2, 3, 4, 5, 5, 5,
        0, 1, 2, 3, 4, 4, 4, 4,
        0, 1, 2, 3, 3, 3, 3, 3,
        0, 1, 2, 2, 2, 2, 2, 2,
        0, 1, 1, 1, 1, 1, 1, 1,
        0, 0, 0, 0, 0, 0, 0, 0,
    },
    {  // direction 4
        0, 1, 2, 3, 4, 5, 6, 7,
        0, 1, 2, 3, 4, 5, 6, 7,
        0, 1, 2, 3, 4, 5, 6, 7,
        0, 1, 2, 3, 4, 5, 6, 7,
        0, 1, 2, 3, 4, 5, 6, 7,
        0, 1, 2, 3, 4, 5, 6, 7,
        0, 1, 2, 3, 4, 5, 6, 7,
        0, 1, 2, 3, 4, 5, 6, 7,
    },
    {  // direction 5
        0, 0, 0, 0, 0, 0, 0, 0,
        0, 1, 1, 1, 1, 1, 1, 1,
        0, 1, 2, 2, 2, 2, 2, 2,
        0, 1, 2, 3, 3, 3, 3, 3,
        0, 1, 2, 3, 4, 4, 4, 4,
        0, 1, 2, 3, 4, 5, 5, 5,
        0, 1, 2, 3, 4, 5, 6, 6,
        0, 1, 2, 3, 4, 5, 6, 7,
    },
    {  // direction 6
        0, 0, 0, 0, 0, 0, 0, 0,
        1, 1, 1, 1, 1, 1, 1, 1,
        2, 2, 2, 2, 2, 2, 2, 2,
        3, 3, 3, 3, 3, 3, 3, 3,
        4, 4, 4, 4, 4, 4, 4, 4,
        5, 5, 5, 5, 5, 5, 5, 5,
        6, 6, 6, 6, 6, 6, 6, 6,
        7, 7, 7, 7, 7, 7, 7, 7,
    },
    {  // direction 7
        0, 0, 0, 0, 0, 0, 0, 0,
        1, 1, 1, 1, 1, 1, 1, 0,
        2, 2, 2, 2, 2, 2, 1, 0,
        3, 3, 3, 3, 3, 2, 1, 0,
        4, 4, 4, 4, 3, 2, 1, 0,
        5, 5, 5, 4, 3, 2, 1, 0,
        6, 6, 5, 4, 3, 2, 1, 0,
        7, 6, 5, 4, 3, 2, 1, 0,
    },
};
// clang-format on

namespace {

// The low values 0 to 7 give the direction from origin to target. From e4 (28) to d5 (35), dr is 1
// and df is -1: a bishop and queen line in direction 3, and also a white pawn capture and a king
// step.
std::uint32_t PairEntry(int origin, int target) {
    const int dr = target / 8 - origin / 8;
    const int df = target % 8 - origin % 8;
    std::uint32_t entry = 0;
    if (dr == 0 && df != 0) {
        entry = kPairRookLine | kPairQueenLine | (df > 0 ? 0u : 4u);
    } else if (df == 0 && dr != 0) {
        entry = kPairRookLine | kPairQueenLine | (dr > 0 ? 2u : 6u);
    } else if (dr == df && dr != 0) {
        entry = kPairBishopLine | kPairQueenLine | (dr > 0 ? 1u : 5u);
    } else if (dr == -df && dr != 0) {
        entry = kPairBishopLine | kPairQueenLine | (dr > 0 ? 3u : 7u);
    } else {
        const int adr = std::abs(dr);
        const int adf = std::abs(df);
        if ((adr == 1 && adf == 2) || (adr == 2 && adf == 1)) entry = kPairKnight;
    }
    // Pawns take one diagonal step forward: up for white, down for black.
    if (std::abs(df) == 1 && dr == 1) entry |= kPairWhitePawn;
    if (std::abs(df) == 1 && dr == -1) entry |= kPairBlackPawn;
    // A square paired with itself passes both distance tests, so it is excluded by name; its entry
    // stays 0.
    if (std::abs(dr) <= 1 && std::abs(df) <= 1 && origin != target) entry |= kPairKing;
    return entry;
}

}  // namespace

// Indexed by origin * 64 + target. The order matters, because swapping the squares reverses the
// direction and exchanges the pawn flags.
std::uint32_t SquarePairTable[4096];

void InitRulesTables() {
    // A local static is built once, even when two threads get here together:
    // the later one waits until the table is complete.
    static const bool built = [] {
        for (int origin = 0; origin < 64; ++origin) {
            for (int target = 0; target < 64; ++target) {
                // The pair e2 (12) and e4 (28) lands at 12 * 64 + 28 = 796.
                SquarePairTable[origin * 64 + target] = PairEntry(origin, target);
            }
        }
        // The value carries no result; it only gives the static something to be initialized with.
        return true;
    }();
    static_cast<void>(built);
}

}  // namespace chess
