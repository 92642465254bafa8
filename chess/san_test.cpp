/*
 * Tests the reading of move text into move codes. A table of texts, each with its expected move or
 * a refusal, is run row by row through ReadSan and compared by coordinate text; separate tests
 * compare the full castling code and look at the parts ParseSan returns. The last test takes every
 * legal move of many positions, writes it as SAN and as coordinates, and expects ReadSan to return
 * the same code. Its SAN comes from StandardSan, which builds on move generation and does not call
 * MoveToSan. The random play has a fixed seed, so a failing run can be repeated with the same
 * input.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "chess/position.h"
#include "chess/test_support.h"

namespace chess {
namespace {

constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";
// The knights on b1 and f3 both reach the empty d2, and they differ in file and in rank, so either
// one is enough to choose between them.
constexpr const char* kTwoKnights = "rnbqkbnr/pppppppp/8/8/3P4/5N2/PPP1PPPP/RNBQKB1R w KQkq -";
// The pawn on e4 can take on d5 or on f5, so "ed" and "ef" each leave exactly one move.
constexpr const char* kPawnTakes = "rnbqkbnr/ppp1p1pp/8/3p1p2/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -";
constexpr const char* kPromotion = "3k4/4P3/8/8/8/8/8/4K3 w - -";
constexpr const char* kCastling = "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq -";
constexpr const char* kCastlingBlack = "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R b KQkq -";
// The castling rights are all still there, but the knight on g1 stands between king and rook. Only
// the queen side is open.
constexpr const char* kNoCastling = "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K1NR w KQkq -";
// The pawn on b2 and the bishop on d2 can both take on c3, which makes a leading lower-case "b"
// ambiguous: it may be a file or a piece letter.
constexpr const char* kPawnOrBishop = "4k3/8/8/8/8/2n5/1P1B4/4K3 w - -";
// With c3 empty the b-pawn has no diagonal move, so "bc3" can only mean the bishop.
constexpr const char* kBishopOnly = "4k3/8/8/8/8/8/1P1B4/4K3 w - -";
constexpr const char* kBishopOrPush = "4k3/8/8/8/1P6/3B4/8/4K3 w - -";
// The pawn can take on c3, yet "Bc3" must still be refused, because an upper-case B stands for the
// bishop alone.
constexpr const char* kPawnNoBishop = "4k3/8/8/8/8/2n5/1P6/4K3 w - -";
constexpr const char* kOnePawnMove = "4k3/8/8/8/8/P7/8/4K3 w - -";
// Both rooks stand on the a-file, so a file would not tell them apart on the way to a2; only the
// rank does.
constexpr const char* kTwoRooks = "4k3/8/8/8/R7/8/8/R3K3 w - -";

struct SanCase {
    const char* name;
    const char* fen;
    const char* text;
    const char* expected;  // coordinate text, or nullptr when ReadSan must refuse
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SanCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const SanCase& c, std::ostream* out) { *out << '"' << c.text << "\" in " << c.fen; }

// Many rows work in pairs: "Nd2" is refused because two knights fit, and "Nbd2" settles it. Check
// and mate marks are tested for form and not for truth: "e4+" is read at the start although the
// move gives no check, while "e4#+" is refused. An empty text names no piece and so means a pawn
// move, which is accepted only where a single pawn move exists, even if the king can move too.
const SanCase kSanCases[] = {
    {"PawnPush", kStart, "e4", "e2e4"},
    {"PawnCoordinates", kStart, "e2e4", "e2e4"},
    {"PawnLetter", kStart, "Pe4", "e2e4"},
    {"LowerPawnLetter", kStart, "pe4", "e2e4"},
    {"KnightMove", kStart, "Nf3", "g1f3"},
    {"LowerKnightLetter", kStart, "nf3", "g1f3"},
    {"KnightCoordinates", kStart, "g1f3", "g1f3"},
    {"KnightWithCapture", kStart, "Nxf3", "g1f3"},  // a capture mark records nothing
    {"NoPawnReaches", kStart, "e5", nullptr},
    {"NoPieceThere", kStart, "Bc4", nullptr},
    {"HyphenIsNoSeparator", kStart, "e2-e4", nullptr},
    {"CheckMark", kStart, "e4+", "e2e4"},
    {"DoubleCheckMark", kStart, "e4++", "e2e4"},
    {"MateMark", kStart, "e4#", "e2e4"},
    {"MateThenCheck", kStart, "e4#+", nullptr},
    {"CheckThenMate", kStart, "e4+#", nullptr},
    {"TripleCheckMark", kStart, "e4+++", nullptr},
    {"Annotation", kStart, "e4!", nullptr},
    {"NullMove", kStart, "--", nullptr},
    {"PieceDrop", kStart, "P@e4", nullptr},
    {"TwoPawnMovesForEmptyText", kStart, "", nullptr},
    {"EmptyTextOnePawnMove", kOnePawnMove, "", "a3a4"},
    {"AmbiguousKnights", kTwoKnights, "Nd2", nullptr},
    {"KnightByFile", kTwoKnights, "Nbd2", "b1d2"},
    {"KnightByRank", kTwoKnights, "N1d2", "b1d2"},
    {"KnightByFileWithCheckMark", kTwoKnights, "Nbd2+", "b1d2"},
    {"OtherKnightByFile", kTwoKnights, "Nfd2", "f3d2"},
    {"KnightBySquare", kTwoKnights, "Nf3d2", "f3d2"},
    {"AmbiguousRooks", kTwoRooks, "Ra2", nullptr},
    {"RookByRank", kTwoRooks, "R4a2", "a4a2"},
    {"PawnCapture", kPawnTakes, "exd5", "e4d5"},
    {"PawnCaptureCheckMark", kPawnTakes, "exd5+", "e4d5"},
    {"PawnCaptureNoMark", kPawnTakes, "ed5", "e4d5"},
    {"PawnCaptureFileOnly", kPawnTakes, "ed", "e4d5"},
    {"PawnCaptureOtherFile", kPawnTakes, "ef", "e4f5"},
    {"PromotionNeedsPiece", kPromotion, "e8", nullptr},
    {"PromotionEquals", kPromotion, "e8=Q", "e7e8q"},
    {"PromotionNoEquals", kPromotion, "e8Q", "e7e8q"},
    {"PromotionEqualsLower", kPromotion, "e8=q", "e7e8q"},
    {"PromotionLower", kPromotion, "e8q", "e7e8q"},
    {"PromotionKnight", kPromotion, "e8=N", "e7e8n"},
    {"PromotionBishopEqualsLower", kPromotion, "e8=b", "e7e8b"},
    {"LowerBIsATargetFile", kPromotion, "e8b", nullptr},  // e8 as origin, b-file as target
    {"PromotionBishopCoordinatesLower", kPromotion, "e7e8b", "e7e8b"},
    {"PromotionCheck", kPromotion, "e8=R+", "e7e8r"},
    {"PromotionKing", kPromotion, "e8=K", nullptr},
    {"PromotionCoordinates", kPromotion, "e7e8q", "e7e8q"},
    {"PromotionCoordinatesUpper", kPromotion, "e7e8N", "e7e8n"},
    {"CastleLetters", kCastling, "O-O", "e1g1"},
    {"CastleLower", kCastling, "o-o", "e1g1"},
    {"CastleMixedCase", kCastling, "o-O", "e1g1"},
    {"CastleZeros", kCastling, "0-0", "e1g1"},
    {"CastleZerosCheck", kCastling, "0-0+", "e1g1"},
    {"CastleMate", kCastling, "O-O#", "e1g1"},
    {"CastleLong", kCastling, "O-O-O", "e1c1"},
    {"CastleLongZeros", kCastling, "0-0-0", "e1c1"},
    {"CastleLongMate", kCastling, "o-o-o#", "e1c1"},
    {"CastleAnnotation", kCastling, "O-O!", nullptr},
    {"CastleDoubleCheck", kCastling, "O-O++", nullptr},
    {"CastleAsKingMove", kCastling, "Kg1", "e1g1"},
    {"CastleAsCoordinates", kCastling, "e1g1", "e1g1"},
    {"CastleLongAsCoordinates", kCastling, "e1c1", "e1c1"},
    {"CastleNotLegal", kNoCastling, "O-O", nullptr},
    {"CastleLongStillLegal", kNoCastling, "O-O-O", "e1c1"},
    {"BlackCastles", kCastlingBlack, "O-O", "e8g8"},
    {"BlackCastlesLong", kCastlingBlack, "0-0-0", "e8c8"},
    {"BPawnTakesFirst", kPawnOrBishop, "bc3", "b2c3"},
    {"BPawnTakesWithMark", kPawnOrBishop, "bxc3", "b2c3"},
    {"UpperBishopTakes", kPawnOrBishop, "Bc3", "d2c3"},
    {"UpperBishopTakesWithMark", kPawnOrBishop, "Bxc3", "d2c3"},
    {"LowerBishopWhenNoPawnTakes", kBishopOnly, "bc3", "d2c3"},
    {"LowerBishopWithMarkWhenNoPawnTakes", kBishopOnly, "bxc3", "d2c3"},
    {"LowerBishopToBFile", kBishopOrPush, "bb5", "d3b5"},
    {"BPawnPush", kBishopOrPush, "b5", "b4b5"},
    {"UpperBishopNeverAPawn", kPawnNoBishop, "Bc3", nullptr},
    {"LowerQueenLetter", kStart, "qd1", nullptr},  // own pieces block
    {"LowerKingLetter", kOnePawnMove, "kd2", "e1d2"},
    {"LowerRookLetter", kTwoRooks, "rb1", "a1b1"},
};

// Keeps no state between rows; each run of the test body sets up its own Position.
class ReadSanTest : public testing::TestWithParam<SanCase> {};

TEST_P(ReadSanTest, FindsTheOneLegalMoveOrRefuses) {
    const SanCase& c = GetParam();
    Position position;
    ASSERT_TRUE(position.SetFromFen(c.fen));
    // Taken after the FEN is loaded and before the read, so the comparison at the end covers
    // accepted and refused texts alike.
    const Position before = position;
    Move move = 0;
    const bool ok = position.ReadSan(c.text, move);
    if (c.expected == nullptr) {
        EXPECT_FALSE(ok) << MoveText(move);
    } else {
        // This one is fatal, because after a refused read there is no move worth comparing.
        ASSERT_TRUE(ok);
        EXPECT_EQ(MoveText(move), c.expected);
    }
    EXPECT_EQ(position, before);  // reading never changes the position
}

// The row name becomes the end of the test name, so GoogleTest needs it to be unique and made of
// letters and digits. A duplicate or a space in a new row breaks the registration of the suite.
INSTANTIATE_TEST_SUITE_P(Cases, ReadSanTest, testing::ValuesIn(kSanCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ReadSan, CastlingTextsGiveTheCastlingCode) {
    Position position;
    ASSERT_TRUE(position.SetFromFen(kCastling));
    // From e1 (4) to g1 (6), nothing captured, wing 1 for the king side. Comparing whole codes is
    // stricter than the table test, since a plain king move between these squares would give the
    // same coordinate text.
    const Move kingSide = MakeMoveCode(4, 6, kKing, 0, kCastlingMove, 1);
    const Move queenSide = MakeMoveCode(4, 2, kKing, 0, kCastlingMove, 0);
    for (const char* text : {"O-O", "0-0", "Kg1", "e1g1", "kg1"}) {
        // Cleared for each text, so that the code read from the one before can't satisfy the
        // comparison.
        Move move = 0;
        ASSERT_TRUE(position.ReadSan(text, move)) << text;
        EXPECT_EQ(move, kingSide) << text;
    }
    Move move = 0;
    ASSERT_TRUE(position.ReadSan("O-O-O", move));
    EXPECT_EQ(move, queenSide);
}

// ParseSan only splits the text: the position is the initial one, where none of these moves is
// legal, and each text is still accepted. Squares count as rank * 8 + file from zero, so d2 is 1 *
// 8 + 3 = 11, a3 is 16 and e8 is 60.
TEST(ParseSan, Parts) {
    Position position;
    char piece = 0;
    char promotion = 0;
    SquareSpec origin = 0;
    SquareSpec target = 0;
    ASSERT_TRUE(position.ParseSan("Nbd2", piece, origin, target, promotion));
    EXPECT_EQ(piece, 'N');
    EXPECT_EQ(origin, FileSpec(1));
    EXPECT_EQ(target, 11);
    ASSERT_TRUE(position.ParseSan("R1xa3", piece, origin, target, promotion));
    EXPECT_EQ(piece, 'R');
    EXPECT_EQ(origin, RankSpec(0));
    EXPECT_EQ(target, 16);
    // Neither end names a square here. Both stay file specs, e (4) and d (3), and the ranks are
    // left open.
    ASSERT_TRUE(position.ParseSan("ed", piece, origin, target, promotion));
    EXPECT_EQ(piece, 'P');
    EXPECT_EQ(origin, FileSpec(4));
    EXPECT_EQ(target, FileSpec(3));
    // The variables still hold the results of "ed", so kNoSpec shows that the origin is written
    // even when the text gives none. The promotion letter comes back in upper case although the
    // text has "q".
    ASSERT_TRUE(position.ParseSan("e8=q+", piece, origin, target, promotion));
    EXPECT_EQ(origin, kNoSpec);
    EXPECT_EQ(target, 60);
    EXPECT_EQ(promotion, 'Q');
    // Castling comes back as the king's own squares, e1 (4) to c1 (2), with a lower-case 'k' where
    // the other texts gave upper-case letters.
    ASSERT_TRUE(position.ParseSan("O-O-O", piece, origin, target, promotion));
    EXPECT_EQ(piece, 'k');
    EXPECT_EQ(origin, 4);
    EXPECT_EQ(target, 2);
    // The flag picks the sign, positive for white and negative for black; the case of the letter
    // plays no part, and a letter that is no piece gives 0.
    EXPECT_EQ(Position::PieceCodeOfLetter(false, 'q'), -kQueen);
    EXPECT_EQ(Position::PieceCodeOfLetter(true, 'N'), kKnight);
    EXPECT_EQ(Position::PieceCodeOfLetter(true, 'x'), 0);
}

// Standard SAN of a legal move, formed independently of the reader.
std::string StandardSan(const Position& position, Move move) {
    const Square from = MoveFrom(move);
    const Square to = MoveTo(move);
    const int kind = MovePiece(move);
    std::string san;
    // Castling has to be handled first, or the king's squares would be written as an ordinary
    // "Kg1".
    if (MoveSpecialKind(move) == kCastlingMove) {
        san = MoveWing(move) ? "O-O" : "O-O-O";
    } else {
        const bool capture = MoveCaptured(move) != 0;
        if (kind == kPawn) {
            // A capturing pawn names its file even without a rival, so e4 takes d5 becomes "exd5".
            if (capture) san += static_cast<char>('a' + from % 8);
        } else {
            san += " PNBRQK"[kind];
            MoveList same;
            // Generation takes a signed piece code, so the kind is negated when black is to move.
            position.GenerateLegalMoves(position.SideToMove() ? kind : -kind, same);
            bool other = false, sameFile = false, sameRank = false;
            for (int i = 0; i < same.count; ++i) {
                const Square o = MoveFrom(same.moves[i]);
                // Leaves moves to the same square from other origins only; the moving piece is no
                // rival to itself.
                if (MoveTo(same.moves[i]) != to || o == from) continue;
                other = true;
                sameFile |= o % 8 == from % 8;
                sameRank |= o / 8 == from / 8;
            }
            if (other) {
                // The file is preferred, then the rank, then both. With rooks on a1 and a4 going
                // to a2 the file is shared and the rank is not, so a1 gives "R1a2".
                if (!sameFile) {
                    san += static_cast<char>('a' + from % 8);
                } else if (!sameRank) {
                    san += static_cast<char>('1' + from / 8);
                } else {
                    san += static_cast<char>('a' + from % 8);
                    san += static_cast<char>('1' + from / 8);
                }
            }
        }
        if (capture) san += 'x';
        san += static_cast<char>('a' + to % 8);
        san += static_cast<char>('1' + to / 8);
        if (MovePromotion(move) != 0) {
            san += '=';
            san += " PNBRQK"[MovePromotion(move)];
        }
    }
    Position after = position;
    after.MakeMove(move);
    // MakeMove has passed the turn, so the side to move in the copy is the one that may be in
    // check. Having no replies counts as mate only inside this test; stalemate gets no mark.
    if (after.IsInCheck(after.SideToMove())) {
        MoveList replies;
        GenerateAllLegalMoves(after, replies);
        san += replies.count == 0 ? '#' : '+';
    }
    return san;
}

// Positions for the round trip: a few set-ups, the perft sample when the
// shared data is there, and positions reached from them by random play.
std::vector<Position> RoundTripPositions() {
    std::vector<std::string> fens = {
        kStart,
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -",
        "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ -",
        "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ -",
        "4k3/1P4P1/8/8/8/8/1p4p1/4K3 w - -",
        "2N1N3/8/2N1N3/k7/8/3R1R2/8/3RKR2 w - -",
    };
    std::vector<PerftCase> table;
    // The sample is optional: if the file can't be read, the fixed positions carry the test alone.
    if (ReadPerftFile(std::string(MOXBOOK_SHARED_DATA) + "/perft/random.perft.xz", table)) {
        for (std::size_t i = 0; i < table.size(); i += 25) fens.push_back(table[i].fen);
    }
    std::mt19937 random(20261223);
    std::vector<Position> positions;
    for (const std::string& fen : fens) {
        Position position;
        bool dropped = false;
        if (!SetFromTableFen(position, fen, dropped)) {
            ADD_FAILURE() << fen;
            continue;
        }
        positions.push_back(position);
        // The seven fixed positions alone play up to 120 plies each, at most 7 * 121 = 847
        // positions. Once the sample brings the list above 20, 8 plies each keep the total down.
        const int plies = fens.size() > 20 ? 8 : 120;
        for (int ply = 0; ply < plies; ++ply) {
            MoveList list;
            GenerateAllLegalMoves(position, list);
            // Mate or stalemate ends the game here, and the check also keeps the modulo below from
            // dividing by zero.
            if (list.count == 0) break;
            // The standard fixes the output of mt19937 for a given seed, and a plain modulo adds
            // nothing that depends on the library, as a standard distribution would.
            position.MakeMove(list.moves[random() % static_cast<unsigned>(list.count)]);
            positions.push_back(position);
        }
    }
    return positions;
}

TEST(ReadSan, RoundTripOfStandardAndCoordinateTexts) {
    const std::vector<Position> positions = RoundTripPositions();
    // Without a lower limit an almost empty list would let the loop below pass while checking next
    // to nothing.
    ASSERT_GE(positions.size(), 500u);
    int moves = 0;
    for (const Position& position : positions) {
        MoveList list;
        GenerateAllLegalMoves(position, list);
        for (int i = 0; i < list.count; ++i) {
            const Move move = list.moves[i];
            const std::string san = StandardSan(position, move);
            const std::string coordinates = MoveText(move);
            Move read = 0;
            // Equality of the whole code is required, so capture, promotion and special kind must
            // agree as well as the squares.
            EXPECT_TRUE(position.ReadSan(san, read) && read == move)
                << san << " read as " << MoveText(read);
            read = 0;
            EXPECT_TRUE(position.ReadSan(coordinates, read) && read == move)
                << coordinates << " read as " << MoveText(read);
            ++moves;
        }
    }
    // Goes into the test report for information; no expectation depends on it.
    RecordProperty("moves", moves);
}

}  // namespace
}  // namespace chess
