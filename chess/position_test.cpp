/*
 * Exercises a chess position from outside, by setting it from FEN texts, playing moves on it and
 * reading it back square by square. Play is the shared driver: it looks up a coordinate text among
 * the legal moves of the current position, so each line of play also passes through generation and
 * the legality test. The accept-or-refuse cases of SetFromFen come from a table and run as one
 * parameterized test, while the last test hands MakeMove codes built by hand. Positions are local
 * to each test, so the tests are independent, but steps within a test build on the same object and
 * depend on their order.
 */
#include "chess/position.h"

#include <gtest/gtest.h>

#include "chess/test_support.h"

namespace chess {
namespace {

constexpr const char* kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Plays coordinate texts from `position`, each one a legal move.
void Play(Position& position, std::initializer_list<const char*> moves) {
    // The list is generated anew for every text, because MakeMove expects a move generated for the
    // very position it is played on.
    for (const char* text : moves) {
        MoveList list;
        GenerateAllLegalMoves(position, list);
        bool played = false;
        // Stopping at the first match matters: once MakeMove has run, the rest of the list belongs
        // to the position before it.
        for (int i = 0; i < list.count && !played; ++i) {
            if (MoveText(list.moves[i]) == text) {
                position.MakeMove(list.moves[i]);
                played = true;
            }
        }
        // A fatal assertion returns from Play alone: the remaining texts are skipped, but the
        // calling test goes on with its own checks.
        ASSERT_TRUE(played) << text;
    }
}

TEST(Position, InitialPosition) {
    Position start;
    // Squares count from a1 as rank * 8 + file, so 3 is d1, 48 is a7 and 59 is d8 (7 * 8 + 3).
    // White pieces have positive codes, black ones the same codes negated, and 0 is an empty
    // square.
    EXPECT_EQ(start.PieceAt(0), kRook);
    EXPECT_EQ(start.PieceAt(3), kQueen);
    EXPECT_EQ(start.PieceAt(4), kKing);
    EXPECT_EQ(start.PieceAt(15), kPawn);
    EXPECT_EQ(start.PieceAt(48), -kPawn);
    EXPECT_EQ(start.PieceAt(59), -kQueen);
    EXPECT_EQ(start.PieceAt(62), -kKnight);
    EXPECT_EQ(start.PieceAt(35), 0);
    EXPECT_TRUE(start.SideToMove());
    for (int right = 0; right < 4; ++right) EXPECT_TRUE(start.HasCastlingRight(right));
    EXPECT_EQ(start.EnPassant(), -1);
    EXPECT_EQ(start.HalfMoves(), 0);
    EXPECT_EQ(start.MoveNumber(), 1);
    EXPECT_EQ(start.KingSquare(true), 4);
    EXPECT_EQ(start.KingSquare(false), 60);

    Position fromFen;
    fromFen.MakeMove(MakeMoveCode(12, 28, kPawn));  // differ first, so the FEN must set it all
    ASSERT_TRUE(fromFen.SetFromFen(kStartFen));
    fromFen = Position();
    ASSERT_TRUE(fromFen.SetFromFen(kStartFen));
    // The defaulted comparison covers every member, so the occupancy sets, counters and king
    // squares must agree as well as the board.
    EXPECT_EQ(fromFen, start);
}

struct FenCase {
    // Becomes part of the test's name through the generator below, so it has to be unique in the
    // table and hold only characters that are valid in a test name.
    const char* name;
    const char* fen;
    bool accepted;
};

// Some rows mark limits that are easy to shift by accident. Fifteen queens and a king pass because
// they make 16 pieces, however unreachable in play. A rank may run too long through a digit (K8)
// but not through a piece (8K). A text may stop right after the side to move, yet a castling right
// needs its king and rook at home.
const FenCase kFenCases[] = {
    {"LeadingWhitespace", " \t\n 4k3/8/8/8/8/8/8/4K3 w - -", true},
    {"NoBlackKing", "8/8/8/8/8/8/8/4K3 w - -", false},
    {"TwoWhiteKings", "4k3/8/8/8/8/8/8/3KK3 w - -", false},
    {"NineWhitePawns", "4k3/8/8/8/8/P7/PPPPPPPP/4K3 w - -", false},
    {"EightPawnsAndSixteenPieces", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - -", true},
    {"SeventeenWhitePieces", "4k3/8/8/8/7N/NNNNNNNN/PPPPPPPP/4K3 w - -", false},
    {"FifteenWhiteQueensAndKing", "4k3/8/8/QQQQQQQQ/QQQQQQQ1/8/8/4K3 w - -", true},
    {"CastlingWithoutH1Rook", "r3k2r/8/8/8/8/8/8/R3K3 w KQkq -", false},
    {"CastlingWithoutKingAtHome", "r3k2r/8/8/8/8/8/8/R2K3R w Q -", false},
    {"CastlingRepeated", "r3k2r/8/8/8/8/8/8/R3K2R w KK -", false},
    {"CastlingOtherLetter", "r3k2r/8/8/8/8/8/8/R3K2R w KX -", false},
    {"CastlingDash", "r3k2r/8/8/8/8/8/8/R3K2R w - -", true},
    {"SideUpperCaseW", "4k3/8/8/8/8/8/8/4K3 W", true},
    {"SideX", "4k3/8/8/8/8/8/8/4K3 x -", false},
    {"TabInsidePlacement", "4k3/8/8/8\t/8/8/8/4K3 w - -", false},
    {"PieceAfterEightSquares", "4k3/8/8/8/8/8/8K/8 w - -", false},
    {"DigitsPastTheEdge", "4k3/8/8/8/8/8/K8/8 w - -", true},
    {"DigitNine", "4k3/9/8/8/8/8/8/4K3 w - -", false},
    {"DigitZero", "4k3/08/8/8/8/8/8/4K3 w - -", false},
    {"UnknownLetter", "4k3/8/8/8/8/8/8/4K2X w - -", false},
    {"WhitePawnOnLastRank", "P3k3/8/8/8/8/8/8/4K3 w - -", false},
    {"BlackPawnOnFirstRank", "4k3/8/8/8/8/8/8/p3K3 w - -", false},
    {"WhitePawnOnFirstRank", "4k3/8/8/8/8/8/8/P3K3 w - -", false},
    {"EmptyText", "", false},
};

class FenTest : public testing::TestWithParam<FenCase> {};

TEST_P(FenTest, AcceptsOrRefusesLeavingARefusedPositionUnchanged) {
    const FenCase& c = GetParam();
    Position position;
    // Moves the position off its initial state, with two pawns advanced and the move number at 2,
    // so a refused text that had already reset something would show up in the comparison.
    Play(position, {"e2e4", "c7c5"});
    const Position before = position;
    EXPECT_EQ(position.SetFromFen(c.fen), c.accepted);
    if (!c.accepted) {
        EXPECT_EQ(position, before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FenTest, testing::ValuesIn(kFenCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(PositionFen, FieldsRead) {
    Position position;
    ASSERT_TRUE(position.SetFromFen("r3k2r/8/8/8/8/8/8/R3K2R b Kq -"));
    EXPECT_FALSE(position.SideToMove());
    EXPECT_TRUE(position.HasCastlingRight(kWhiteKingSide));
    EXPECT_FALSE(position.HasCastlingRight(kWhiteQueenSide));
    EXPECT_FALSE(position.HasCastlingRight(kBlackKingSide));
    EXPECT_TRUE(position.HasCastlingRight(kBlackQueenSide));
    EXPECT_EQ(position.KingSquare(true), 4);
    EXPECT_EQ(position.KingSquare(false), 60);

    // A text that ends after the placement keeps the side and sets no right.
    ASSERT_TRUE(position.SetFromFen("4k3/8/8/8/8/8/8/R3K2R"));
    // Black to move is left over from the FEN read just before into this same object, so the two
    // blocks can't be swapped. The white king and both rooks stand at home, yet that alone grants
    // no right.
    EXPECT_FALSE(position.SideToMove());
    for (int right = 0; right < 4; ++right) EXPECT_FALSE(position.HasCastlingRight(right));
    EXPECT_EQ(position.KingSquare(true), 4);

    // Ranks cut short and ranks never reached stay empty.
    ASSERT_TRUE(position.SetFromFen("k/8/8/8/8/8/8/K w"));
    EXPECT_EQ(position.PieceAt(56), -kKing);
    EXPECT_EQ(position.PieceAt(0), kKing);
    EXPECT_EQ(position.PieceAt(57), 0);
    ASSERT_TRUE(position.SetFromFen("4k3/8/4K3 w"));
    // Ranks are read from the eighth downwards, so the third one written is rank 6 and its king
    // stands on e6: 5 * 8 + 4 = 44.
    EXPECT_EQ(position.PieceAt(44), kKing);
    EXPECT_EQ(position.KingSquare(true), 44);
}

TEST(PositionFen, EnPassantField) {
    struct Case {
        const char* fen;
        Square enPassant;
    };
    // The first row expects e3 (2 * 8 + 4 = 20) although no black pawn could take there: the
    // square depends on the double step, not on a possible capture.
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", 20},
        {"rnbqkbnr/pppp1ppp/8/4pP2/8/8/PPPPP1PP/RNBQKBNR w KQkq e6 0 3", 44},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3", 20},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq d3 0 1", -1},    // no pawn on d4
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e3 0 1", -1},    // wrong side
        {"rnbqkbnr/pppppppp/8/8/4P3/4N3/PPPP1PPP/RNBQKB1R b KQkq e3 0 1", -1},  // e3 occupied
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPPNPPP/RNBQKB1R b KQkq e3 0 1", -1},    // e2 occupied
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3x 0 1", -1},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq i3 0 1", -1},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq", -1},
    };
    for (const Case& c : cases) {
        // All rows share the same assertion lines, so the trace is what tells which FEN failed.
        SCOPED_TRACE(c.fen);
        Position position;
        Play(position, {"d2d4"});  // leaves en passant d3 behind, which the FEN must replace
        // An unusable en passant field never refuses the text; it only leaves the square at -1.
        ASSERT_TRUE(position.SetFromFen(c.fen));
        EXPECT_EQ(position.EnPassant(), c.enPassant);
        // The counters at the end of a FEN are not taken over: the second row ends in "0 3" and
        // still gives 1.
        EXPECT_EQ(position.MoveNumber(), 1);
    }
}

TEST(PositionFen, FirstMoveMayTakeEnPassant) {
    Position position;
    ASSERT_TRUE(position.SetFromFen("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2"));
    MoveList list;
    position.GenerateLegalMoves(kPawn, list);
    // The e5 pawn can take on d6 or step to e6. Checking index 0 also fixes the generation order,
    // with the en passant capture ahead of the step.
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.moves[0], MakeMoveCode(36, 43, kPawn, kPawn, kEnPassantMove, 0));
}

TEST(PositionMakeMove, PawnStepsAndMoveNumbers) {
    Position position;
    Play(position, {"e2e4"});
    // The square passed over, e3, is recorded even though no black pawn can reach it; the next
    // move that is no double step clears it.
    EXPECT_EQ(position.EnPassant(), 20);
    EXPECT_EQ(position.HalfMoves(), 0);
    EXPECT_FALSE(position.SideToMove());
    EXPECT_EQ(position.MoveNumber(), 1);
    Play(position, {"g8f6"});
    EXPECT_EQ(position.EnPassant(), -1);
    EXPECT_EQ(position.HalfMoves(), 1);
    // The number rises after black's move, not after white's.
    EXPECT_EQ(position.MoveNumber(), 2);
    Play(position, {"b1c3", "f6e4"});  // a capture resets the clock
    // The knight move b1c3 had brought the clock to 2 before the capture on e4 set it back.
    EXPECT_EQ(position.HalfMoves(), 0);
    EXPECT_EQ(position.PieceAt(28), -kKnight);
    EXPECT_EQ(position.MoveNumber(), 3);
}

TEST(PositionMakeMove, Castling) {
    Position position;
    ASSERT_TRUE(position.SetFromFen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq -"));
    Play(position, {"e1g1"});
    EXPECT_EQ(position.PieceAt(6), kKing);
    // Castling is given as the king's move alone, and the rook follows within the same MakeMove:
    // h1 to f1 here, a8 to d8 for black below.
    EXPECT_EQ(position.PieceAt(5), kRook);
    EXPECT_EQ(position.PieceAt(7), 0);
    EXPECT_EQ(position.PieceAt(4), 0);
    EXPECT_FALSE(position.HasCastlingRight(kWhiteKingSide));
    EXPECT_FALSE(position.HasCastlingRight(kWhiteQueenSide));
    EXPECT_TRUE(position.HasCastlingRight(kBlackKingSide));
    EXPECT_EQ(position.KingSquare(true), 6);
    Play(position, {"e8c8"});
    EXPECT_EQ(position.PieceAt(58), -kKing);
    EXPECT_EQ(position.PieceAt(59), -kRook);
    EXPECT_EQ(position.PieceAt(56), 0);
    EXPECT_EQ(position.KingSquare(false), 58);
    EXPECT_FALSE(position.HasCastlingRight(kBlackKingSide));
    EXPECT_FALSE(position.HasCastlingRight(kBlackQueenSide));
}

TEST(PositionMakeMove, EnPassantTakesThePawnBesideTheOrigin) {
    Position position;
    Play(position, {"e2e4", "a7a6", "e4e5", "d7d5", "e5d6"});
    EXPECT_EQ(position.PieceAt(43), kPawn);
    // The captured pawn stood on d5 (35), next to the origin e5 (36) and not on the target d6
    // (43), so it has to be removed separately.
    EXPECT_EQ(position.PieceAt(35), 0);
    EXPECT_EQ(position.PieceAt(36), 0);
    EXPECT_EQ(position.PieceAt(51), 0);
}

TEST(PositionMakeMove, PromotionBecomesThePieceOfTheMover) {
    Position position;
    ASSERT_TRUE(position.SetFromFen("4k3/1P6/8/8/8/8/6p1/4K2R b - -"));
    Play(position, {"g2h1q"});
    EXPECT_EQ(position.PieceAt(7), -kQueen);
    EXPECT_EQ(position.HalfMoves(), 0);
    // The new queen on h1 gives check along the first rank, so white must move the king before b7
    // can advance; black's king move then hands the turn back.
    Play(position, {"e1d2", "e8f7"});
    Play(position, {"b7b8n"});
    EXPECT_EQ(position.PieceAt(57), kKnight);
}

TEST(PositionMakeMove, RookMovesAndCapturesClearTheirRights) {
    Position position;
    ASSERT_TRUE(position.SetFromFen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq -"));
    Play(position, {"a1a2"});
    EXPECT_TRUE(position.HasCastlingRight(kWhiteKingSide));
    EXPECT_FALSE(position.HasCastlingRight(kWhiteQueenSide));
    EXPECT_TRUE(position.HasCastlingRight(kBlackKingSide));
    EXPECT_TRUE(position.HasCastlingRight(kBlackQueenSide));

    // Taking the h8 rook clears black's king-side right: no later castling
    // may move the white rook that now stands there.
    ASSERT_TRUE(position.SetFromFen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq -"));
    Play(position, {"h1h8"});
    EXPECT_FALSE(position.HasCastlingRight(kBlackKingSide));
    EXPECT_TRUE(position.HasCastlingRight(kBlackQueenSide));
    EXPECT_FALSE(position.HasCastlingRight(kWhiteKingSide));
    // The rook on h8 gives check along the eighth rank, so black has to answer it first; the
    // king's step to d7 does.
    Play(position, {"e8d7", "e1f2", "a8a1"});
    EXPECT_FALSE(position.HasCastlingRight(kWhiteQueenSide));

    // A piece other than a rook taken on a corner leaves the rights alone.
    ASSERT_TRUE(position.SetFromFen("r3k2n/8/8/8/8/8/8/R3K2R w KQq -"));
    // The FEN claims no king-side right for black, since a right without its rook on the corner
    // would be refused.
    Play(position, {"h1h8"});
    EXPECT_TRUE(position.HasCastlingRight(kBlackQueenSide));
}

TEST(PositionMakeMove, CodesNotGeneratedHereStayOnTheBoard) {
    // Castling from g8 or a1 and en passant beside h8 would name squares
    // past the board; these codes must not touch them (the sanitizers watch).
    Position position;
    ASSERT_TRUE(position.SetFromFen("6k1/8/8/8/8/8/8/K7 b - -"));
    // These codes go straight to MakeMove, because Play accepts only legal moves and would fail on
    // them. The side alternates black, white, black to match the turn.
    position.MakeMove(MakeMoveCode(62, 63, kKing, 0, kCastlingMove, 1));
    position.MakeMove(MakeMoveCode(0, 1, kKing, 0, kCastlingMove, 0));
    position.MakeMove(MakeMoveCode(63, 55, kPawn, kPawn, kEnPassantMove, 1));
    // The last code names a pawn, but the king that the first one put on h8 is what arrives on h7:
    // MakeMove carries whatever stands on the origin.
    EXPECT_EQ(position.PieceAt(55), -kKing);
    EXPECT_EQ(position.PieceAt(1), kKing);
    EXPECT_EQ(position.PieceAt(63), 0);
    EXPECT_EQ(position.KingSquare(true), 1);
}

}  // namespace
}  // namespace chess
