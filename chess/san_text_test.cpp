// Writing SAN: a table of the notation's rules, and a round trip through
// ReadSan over positions from random legal play.

#include "chess/san_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "chess/position.h"
#include "chess/test_support.h"

namespace chess {
namespace {

constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

struct SanTextCase {
    const char* name;
    const char* fen;
    const char* move;  // coordinate text
    const char* san;
};

void PrintTo(const SanTextCase& c, std::ostream* out) { *out << c.move << " in " << c.fen; }

const SanTextCase kCases[] = {
    {"PawnPush", kStart, "e2e4", "e4"},
    {"KnightMove", kStart, "g1f3", "Nf3"},
    {"PawnCapture", "4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", "e4d5", "exd5"},
    {"EnPassant", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", "exd6"},
    {"PieceCapture", "4k3/8/8/3p4/8/4N3/8/4K3 w - - 0 1", "e3d5", "Nxd5"},
    {"FileTellsApart", "4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1", "b1d2", "Nbd2"},
    {"RankTellsApart", "4k3/8/8/8/R7/8/8/R3K3 w - - 0 1", "a1a2", "R1a2"},
    {"SquareTellsApart", "4k3/8/8/8/8/Q7/8/Q1Q1K3 w - - 0 1", "a1b2", "Qa1b2"},
    {"FileBeforeRank", "4k3/8/8/8/8/Q7/8/2Q1K3 w - - 0 1", "a3b2", "Qab2"},
    // A pinned knight can't go to d2, so the other needs no origin.
    {"PinnedPieceIsNoRival", "4k3/8/8/8/4b3/5N2/8/1N5K w - - 0 1", "b1d2", "Nd2"},
    {"Promotion", "8/4P3/8/8/8/8/8/k3K3 w - - 0 1", "e7e8q", "e8=Q"},
    {"UnderPromotionWithCapture", "3r4/4P3/8/8/8/8/8/k3K3 w - - 0 1", "e7d8n", "exd8=N"},
    {"KingSideCastling", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", "O-O"},
    {"QueenSideCastlingBlack", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8c8", "O-O-O"},
    {"Check", "4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "a1a8", "Ra8+"},
    {"Mate", "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "a1a8", "Ra8#"},
    {"CastlingGivesCheck", "5k2/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", "O-O+"},
    {"PromotionMates", "k7/4P3/1K6/8/8/8/8/8 w - - 0 1", "e7e8q", "e8=Q#"},
    {"BlackPawnPush", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", "c7c5", "c5"},
};

class MoveToSanTest : public testing::TestWithParam<SanTextCase> {};

TEST_P(MoveToSanTest, WritesTheStandardText) {
    const SanTextCase& c = GetParam();
    Position position;
    ASSERT_TRUE(position.SetFromFen(c.fen));
    // The code as generation makes it, found by its coordinates.
    MoveList list;
    GenerateAllLegalMoves(position, list);
    Move move = 0;
    for (int i = 0; i < list.count; ++i) {
        if (MoveText(list.moves[i]) == c.move) move = list.moves[i];
    }
    ASSERT_NE(move, 0u) << c.move << " is not legal here";
    EXPECT_EQ(MoveToSan(position, move), c.san);
    EXPECT_EQ(MoveToCoordinates(move), c.move);
}

INSTANTIATE_TEST_SUITE_P(Cases, MoveToSanTest, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(MoveToSan, RefusesMovesThatAreNotLegalHere) {
    Position position;
    const Move cases[] = {
        MakeMoveCode(12, 36, kPawn),                     // e2-e5: no such pawn move
        MakeMoveCode(52, 36, kPawn),                     // e7-e5: the other side's move
        MakeMoveCode(12, 28, kKnight),                   // e2-e4 as a knight move
        MakeMoveCode(12, 28, kPawn, kPawn),              // e2-e4 with a capture that isn't there
        MakeMoveCode(12, 28, 9),                         // no piece kind
        MakeMoveCode(4, 6, kKing, 0, kCastlingMove, 1),  // castling through pieces
        0,
    };
    for (Move move : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << move);
        EXPECT_EQ(MoveToSan(position, move), "");
    }
}

TEST(MoveToSan, ReadSanReadsEveryTextBackAcrossRandomGames) {
    std::mt19937 random(7041);
    int moves = 0;
    for (int game = 0; game < 60; ++game) {
        Position position;
        for (int ply = 0; ply < 160; ++ply) {
            MoveList list;
            GenerateAllLegalMoves(position, list);
            if (list.count == 0) break;
            for (int i = 0; i < list.count; ++i) {
                const Move move = list.moves[i];
                const std::string san = MoveToSan(position, move);
                Move read = 0;
                EXPECT_TRUE(position.ReadSan(san, read) && read == move)
                    << '"' << san << "\" for " << MoveText(move) << " read as " << MoveText(read);
                // The text says check exactly when the move gives it.
                Position after = position;
                after.MakeMove(move);
                const bool check = after.IsInCheck(after.SideToMove());
                const char last = san.back();
                EXPECT_EQ(check, last == '+' || last == '#') << san;
                ++moves;
            }
            position.MakeMove(list.moves[random() % static_cast<unsigned>(list.count)]);
        }
    }
    EXPECT_GT(moves, 100000);
}

// Move numbers before white's moves; a move not legal where it stands in
// coordinates, the line going on after it.
TEST(LineToText, NumbersWhitesMovesAndNamesIllegalOnesByTheirSquares) {
    std::string refused;
    std::vector<Move> ruy;
    PlaySan("e4 e5 Nf3 Nc6 Bb5", refused, &ruy);
    ASSERT_EQ(refused, "");
    EXPECT_EQ(LineToText({}), "");
    EXPECT_EQ(LineToText({ruy[0]}), "1. e4");
    EXPECT_EQ(LineToText(ruy), "1. e4 e5 2. Nf3 Nc6 3. Bb5");
    const std::vector<Move> illegal = {ruy[0], MakeMoveCode(12, 28, kPawn)};
    EXPECT_EQ(LineToText(illegal), "1. e4 e2e4");
}

}  // namespace
}  // namespace chess
