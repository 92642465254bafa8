#include "chess/tables.h"

#include <gtest/gtest.h>

#include <cstring>

namespace chess {
namespace {

TEST(SquareSpecs, RankAndFileOfEachKindOfSpec) {
    struct Case {
        SquareSpec spec;
        int rank;
        int file;
    };
    const Case cases[] = {
        {0, 0, 0},    {63, 7, 7},   {28, 3, 4},  // whole squares
        {-10, 0, -1}, {-3, 7, -1},               // rank only
        {-20, -1, 0}, {-13, -1, 7},              // file only
        {-1, -1, -1}, {-2, -1, -1}, {-11, -1, -1}, {-12, -1, -1}, {-21, -1, -1}, {64, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        EXPECT_EQ(RankOf(c.spec), c.rank);
        EXPECT_EQ(FileOf(c.spec), c.file);
    }
}

TEST(SquarePairTable, PublishedSamples) {
    InitRulesTables();
    struct Case {
        Square origin;
        Square target;
        std::uint32_t entry;
    };
    const Case cases[] = {
        {4, 12, 0x382},   // e1 e2
        {0, 1, 0x380},    // a1 b1
        {1, 0, 0x384},    // b1 a1
        {7, 63, 0x182},   // h1 h8
        {12, 19, 0x353},  // e2 d3
        {12, 21, 0x351},  // e2 f3
        {52, 43, 0x34D},  // e7 d6
        {6, 21, 0x020},   // g1 f3
        {0, 63, 0x141},   // a1 h8
        {63, 0, 0x145},   // h8 a1
        {4, 6, 0x180},    // e1 g1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.origin) + " -> " + std::to_string(c.target));
        EXPECT_EQ(SquarePairTable[c.origin * 64 + c.target], c.entry);
    }
}

TEST(SquarePairTable, GeometryRules) {
    InitRulesTables();
    for (Square a = 0; a < 64; ++a) {
        EXPECT_EQ(SquarePairTable[a * 64 + a], 0u);
        for (Square b = 0; b < 64; ++b) {
            const std::uint32_t e = SquarePairTable[a * 64 + b];
            const int dr = b / 8 - a / 8;
            const int df = b % 8 - a % 8;
            SCOPED_TRACE(std::to_string(a) + " -> " + std::to_string(b));
            // Pawn bits only for one diagonal step, upward white, downward black.
            EXPECT_EQ((e & kPairWhitePawn) != 0, dr == 1 && (df == 1 || df == -1));
            EXPECT_EQ((e & kPairBlackPawn) != 0, dr == -1 && (df == 1 || df == -1));
            if (e & kPairKnight) {
                EXPECT_EQ(e & (kPairDirectionMask | kPairQueenLine), 0u);
            }
            // Where a line is marked, walking its direction reaches the target
            // within the ray length.
            if (e & kPairQueenLine) {
                const int d = static_cast<int>(e & kPairDirectionMask);
                Square s = a;
                bool reached = false;
                for (int n = RayLength[d][a]; n > 0 && !reached; --n) {
                    s += DirectionStep[d];
                    reached = s == b;
                }
                EXPECT_TRUE(reached);
                EXPECT_EQ((e & kPairRookLine) != 0, d % 2 == 0);
                EXPECT_EQ((e & kPairBishopLine) != 0, d % 2 == 1);
            }
        }
    }
}

TEST(SquarePairTable, SecondBuildChangesNothing) {
    InitRulesTables();
    static std::uint32_t first[4096];
    std::memcpy(first, SquarePairTable, sizeof first);
    InitRulesTables();
    EXPECT_EQ(std::memcmp(first, SquarePairTable, sizeof first), 0);
}

TEST(RulesTables, RayLengthsAndRelationBits) {
    EXPECT_EQ(RayLength[0][0], 7);   // a1 toward the h-file
    EXPECT_EQ(RayLength[0][7], 0);   // h1
    EXPECT_EQ(RayLength[1][9], 6);   // b2 up toward the h-file
    EXPECT_EQ(RayLength[5][63], 7);  // h8 down toward the a-file
    EXPECT_EQ(RayLength[3][7], 7);   // h1 up toward the a-file
    EXPECT_EQ(PieceRelationBit(1), 0x010u);
    EXPECT_EQ(PieceRelationBit(-1), 0x008u);
    EXPECT_EQ(PieceRelationBit(-2), 0x020u);
    EXPECT_EQ(PieceRelationBit(3), 0x040u);
    EXPECT_EQ(PieceRelationBit(-4), 0x080u);
    EXPECT_EQ(PieceRelationBit(5), 0x100u);
    EXPECT_EQ(PieceRelationBit(-6), 0x200u);
    EXPECT_EQ(PieceRelationBit(0), 0u);
    EXPECT_EQ(PieceRelationBit(7), 0u);
}

}  // namespace
}  // namespace chess
