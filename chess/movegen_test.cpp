#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "chess/position.h"
#include "chess/rules.h"
#include "chess/test_support.h"

namespace chess {
namespace {

// Keeps the order of the list, so comparing the result with a vector literal checks the sequence
// of moves as well as the set.
std::vector<std::string> Texts(const MoveList& list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list.count; ++i) texts.push_back(MoveText(list.moves[i]));
    return texts;
}

// A refused FEN only records a failure and does not stop: SetFromFen writes nothing until it
// accepts, so the moves returned are then those of the initial position.
std::vector<std::string> Legal(const char* fen, PieceCode code) {
    Position position;
    EXPECT_TRUE(position.SetFromFen(fen)) << fen;
    MoveList list;
    position.GenerateLegalMoves(code, list);
    return Texts(list);
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    for (const std::string& t : texts) {
        if (t == text) return true;
    }
    return false;
}

// Squares count from a1 = 0 along each rank, and pawns are listed by ascending origin, the single
// step before the double.
TEST(MoveGeneration, InitialPositionOrder) {
    Position start;
    MoveList pawns;
    start.GeneratePieceMoves(kPawn, pawns);
    const std::vector<std::string> expectedPawns = {"a2a3", "a2a4", "b2b3", "b2b4", "c2c3", "c2c4",
                                                    "d2d3", "d2d4", "e2e3", "e2e4", "f2f3", "f2f4",
                                                    "g2g3", "g2g4", "h2h3", "h2h4"};
    EXPECT_EQ(Texts(pawns), expectedPawns);
    // Index 9 is e2e4, since the four pawns before it fill 0 to 7 and e2e3 is 8. e2 is 1 * 8 + 4 =
    // 12 and e4 is 3 * 8 + 4 = 28.
    EXPECT_EQ(pawns.moves[9], MakeMoveCode(12, 28, kPawn));

    MoveList knights;
    start.GeneratePieceMoves(kKnight, knights);
    // The knight on the lower square comes first, and of its two jumps the one toward the h-file
    // precedes the one toward the a-file.
    EXPECT_EQ(Texts(knights), (std::vector<std::string>{"b1c3", "b1a3", "g1h3", "g1f3"}));

    MoveList none;
    start.GeneratePieceMoves(kKing, none);
    start.GeneratePieceMoves(0, none);
    EXPECT_EQ(none.count, 0);

    // Generation follows the code, not the side to move.
    MoveList blackPawns;
    start.GeneratePieceMoves(-kPawn, blackPawns);
    ASSERT_EQ(blackPawns.count, 16);
    EXPECT_EQ(MoveText(blackPawns.moves[0]), "a7a6");
    EXPECT_EQ(MoveText(blackPawns.moves[1]), "a7a5");
}

TEST(MoveGeneration, PromotionsCapturesFirstThenPushes) {
    Position position;
    ASSERT_TRUE(position.SetFromFen("r1b1k3/1P6/8/8/8/8/8/4K3 w - -"));
    MoveList list;
    position.GenerateLegalMoves(kPawn, list);
    // Captures toward the a-file come first, then those toward the h-file, then the push. Each
    // target yields four moves in the order queen, rook, bishop, knight.
    EXPECT_EQ(Texts(list),
              (std::vector<std::string>{"b7a8q", "b7a8r", "b7a8b", "b7a8n", "b7c8q", "b7c8r",
                                        "b7c8b", "b7c8n", "b7b8q", "b7b8r", "b7b8b", "b7b8n"}));
    // b7 is 49, a8 is 56 and c8 is 58. The captured piece sits in the fourth argument and the
    // promotion in the last. The special kind stays ordinary because MakeMove handles promotion in
    // its default branch.
    EXPECT_EQ(list.moves[3], MakeMoveCode(49, 56, kPawn, kRook, kOrdinaryMove, 0, kKnight));
    EXPECT_EQ(list.moves[4], MakeMoveCode(49, 58, kPawn, kBishop, kOrdinaryMove, 0, kQueen));
}

TEST(MoveGeneration, EnPassantWithItsWing) {
    Position position;
    for (const char* text : {"e2e4", "a7a6", "e4e5", "d7d5"}) {
        // A fresh list for each ply: MakeMove changes the position while the loop still walks the
        // moves generated before it.
        MoveList list;
        GenerateAllLegalMoves(position, list);
        for (int i = 0; i < list.count; ++i) {
            if (MoveText(list.moves[i]) == text) position.MakeMove(list.moves[i]);
        }
    }
    MoveList left;
    position.GenerateLegalMoves(kPawn, left);
    // Seven unmoved pawns give two moves each and fill indices 0 to 13, so the e5 pawn's first
    // move is at 14. The assertion makes sure that entry was generated.
    ASSERT_GE(left.count, 15);
    // From e5 = 36 to d6 = 43. Wing 0 tells MakeMove to clear from - 1 = 35, the d5 pawn, because
    // the target square itself is empty.
    EXPECT_EQ(left.moves[14], MakeMoveCode(36, 43, kPawn, kPawn, kEnPassantMove, 0));  // e5xd6

    // After 1. e4 .. d5 2. e5 f5 the e5 pawn has e5xf6 (wing 1), then e5-e6.
    ASSERT_TRUE(position.SetFromFen("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6"));
    MoveList right;
    position.GenerateLegalMoves(kPawn, right);
    std::vector<std::string> texts = Texts(right);
    ASSERT_EQ(texts.size(), 16u);
    EXPECT_EQ(texts[14], "e5f6");
    EXPECT_EQ(texts[15], "e5e6");
    // Wing 1 makes the taken pawn from + 1 = 37, which is f5. The d5 pawn is no target here, as
    // only f6 is the en passant square.
    EXPECT_EQ(right.moves[14], MakeMoveCode(36, 45, kPawn, kPawn, kEnPassantMove, 1));
}

TEST(MoveGeneration, EnPassantThatUncoversTheKingIsRefused) {
    // Both pawns leave the fifth rank and open it for the rook.
    EXPECT_FALSE(Contains(Legal("4k3/8/8/r2pP2K/8/8/8/8 w - d6", kPawn), "e5d6"));
    // The same capture with the rook off the rank must survive, which shows that the refusal above
    // comes from the uncovered line and not from the en passant square being dropped.
    EXPECT_TRUE(Contains(Legal("4k3/8/8/3pP2K/8/8/8/r7 w - d6", kPawn), "e5d6"));
}

TEST(MoveGeneration, Castling) {
    // The two flags say which castlings must be legal. An attack on e1, f1 or g1 rules out the
    // king side, and one on e1, d1 or c1 the queen side. b1 may be attacked, since the king never
    // crosses it, but it must be empty for the rook to pass.
    struct Case {
        const char* name;
        const char* fen;
        bool kingSide;
        bool queenSide;
    };
    const Case cases[] = {
        {"BothFree", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", true, true},
        {"F1Attacked", "4kr2/8/8/8/8/8/8/R3K2R w KQ -", false, true},
        {"G1Attacked", "4k1r1/8/8/8/8/8/8/R3K2R w KQ -", false, true},
        {"B1AttackedOnly", "1r2k3/8/8/8/8/8/8/R3K2R w KQ -", true, true},
        {"D1Attacked", "3rk3/8/8/8/8/8/8/R3K2R w KQ -", true, false},
        {"C1Attacked", "2r1k3/8/8/8/8/8/8/R3K2R w KQ -", true, false},
        {"InCheck", "4r1k1/8/8/8/8/8/8/R3K2R w KQ -", false, false},
        {"B1Occupied", "4k3/8/8/8/8/8/8/RN2K2R w KQ -", true, false},
        {"NoRights", "4k3/8/8/8/8/8/8/R3K2R w - -", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> moves = Legal(c.fen, kKing);
        // Castling is written as the king's own two-square step; MakeMove brings the rook along.
        EXPECT_EQ(Contains(moves, "e1g1"), c.kingSide);
        EXPECT_EQ(Contains(moves, "e1c1"), c.queenSide);
    }
    // g1 attacked: the king move generates the castling, legality drops it.
    Position position;
    ASSERT_TRUE(position.SetFromFen("4k1r1/8/8/8/8/8/8/4K2R w K -"));
    MoveList pseudo;
    position.GeneratePieceMoves(kKing, pseudo);
    EXPECT_TRUE(Contains(Texts(pseudo), "e1g1"));
    // Castling comes last in the king's list. For e1 = 4 to g1 = 6, wing 1 makes MakeMove take the
    // rook from 4 + 3 = 7 to 4 + 1 = 5.
    EXPECT_EQ(pseudo.moves[pseudo.count - 1], MakeMoveCode(4, 6, kKing, 0, kCastlingMove, 1));
    // Black castles on its own rank.
    const std::vector<std::string> black = Legal("r3k2r/8/8/8/8/8/8/4K3 b kq -", -kKing);
    EXPECT_TRUE(Contains(black, "e8g8"));
    EXPECT_TRUE(Contains(black, "e8c8"));
}

TEST(MoveGeneration, PinnedPieceKeepsTheMovesAlongThePin) {
    // The rook may slide up to and including the pinning rook on e7, but every sideways move would
    // open the e-file to the king.
    EXPECT_EQ(Legal("4k3/4r3/8/8/8/8/4R3/4K3 w - -", kRook),
              (std::vector<std::string>{"e2e3", "e2e4", "e2e5", "e2e6", "e2e7"}));
    // A knight's jump always leaves the line it stands on, so a pinned knight has no legal move.
    EXPECT_TRUE(Legal("4k3/8/8/7b/8/8/4N3/3K4 w - -", kKnight).empty());
    EXPECT_EQ(Legal("4k3/8/8/7b/8/8/4B3/3K4 w - -", kBishop),
              (std::vector<std::string>{"e2f3", "e2g4", "e2h5"}));
}

TEST(AttackTest, OwnKingDoesNotBlockALine) {
    Position position;
    ASSERT_TRUE(position.SetFromFen("k3r3/8/8/8/8/8/4K3/8 w - -"));
    // The first argument names the defending side, so this asks whether Black attacks e1. The
    // white king on e2 stands between the rook and e1 and must be looked through, or stepping back
    // would seem legal.
    EXPECT_TRUE(position.IsSquareAttacked(true, 4));
    EXPECT_TRUE(position.IsInCheck(true));
    // The king may not step back along the file of the checking rook.
    MoveList list;
    position.GenerateLegalMoves(kKing, list);
    EXPECT_FALSE(Contains(Texts(list), "e2e1"));
    EXPECT_FALSE(Contains(Texts(list), "e2e3"));

    ASSERT_TRUE(position.SetFromFen("k3r3/8/8/8/8/8/4N3/K7 w - -"));
    // Another white piece on e2 does shield e1, so only the defender's king is transparent.
    EXPECT_FALSE(position.IsSquareAttacked(true, 4));
    // The attacker's own king blocks like any other piece.
    ASSERT_TRUE(position.SetFromFen("4r3/8/8/4k3/8/8/8/K7 w - -"));
    EXPECT_FALSE(position.IsSquareAttacked(true, 4));
}

TEST(AttackTest, EachKindOfAttacker) {
    struct Case {
        const char* fen;
        // The side whose square is tested; the attackers are of the other colour.
        bool white;
        Square target;
        bool attacked;
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/3p4/4K3 w - -", true, 4, true},    // black pawn d2 takes e1
        {"4k3/8/8/8/8/8/4p3/4K3 w - -", true, 4, false},   // not straight ahead
        {"4k3/8/8/8/8/8/8/4K3 w - -", false, 13, true},    // white king next to f2
        {"4k3/8/8/8/8/8/3P4/4K3 w - -", false, 20, true},  // white pawn d2 takes e3
        {"4k3/8/8/8/8/8/3P4/4K3 w - -", false, 4, false},  // pawns attack forward only
        {"4k3/8/8/8/8/5n2/8/4K3 w - -", true, 4, true},    // knight f3
        {"4k3/8/8/8/8/8/8/q3K3 w - -", true, 3, true},     // queen along the rank
        {"4k3/8/8/8/8/8/8/qN2K3 w - -", true, 3, false},   // blocked
        {"4k3/8/8/b7/8/8/8/4K3 w - -", true, 4, true},     // bishop a5 to e1
        {"4k3/8/8/b7/8/2P5/8/4K3 w - -", true, 4, false},  // blocked on c3
        {"4k3/8/8/8/8/8/8/r3K3 w - -", true, 12, false},   // rook does not turn corners
    };
    for (const Case& c : cases) {
        // The target is part of the trace because one FEN can serve several cases: the white pawn
        // on d2 is tried against both e3 and e1.
        SCOPED_TRACE(std::string(c.fen) + " target " + std::to_string(c.target));
        Position position;
        ASSERT_TRUE(position.SetFromFen(c.fen));
        EXPECT_EQ(position.IsSquareAttacked(c.white, c.target), c.attacked);
    }
}

// The legality test by copy and play, as the rules state it.
std::vector<Move> PlayedLegal(const Position& position, PieceCode code) {
    MoveList candidates;
    position.GeneratePieceMoves(code, candidates);
    std::vector<Move> legal;
    for (int i = 0; i < candidates.count; ++i) {
        // Each candidate needs its own copy, as MakeMove changes the position in place.
        Position after = position;
        after.MakeMove(candidates.moves[i]);
        // The side is read from the untouched position, since MakeMove has already switched it in
        // the copy. The king tested is thus that of the side to move, even when the code belongs
        // to the other colour.
        if (!after.IsInCheck(position.SideToMove())) legal.push_back(candidates.moves[i]);
    }
    return legal;
}

// Random games from positions full of pins, checks, en passant and castling:
// at every position the legal moves of all twelve codes (those of the side
// not to move too), and the reading of every candidate's coordinate text,
// are those that copy and play give; the moves of a code to each square,
// found from that square, are the generated ones that end there, in order.
// The 2nd and the 6th set-up hold pawns about to promote.
TEST(MoveGeneration, ShortcutsGiveWhatCopyAndPlayGives) {
    const char* starts[] = {
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
        "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
        "4k3/8/8/2KPp2r/8/8/8/8 w - e6 0 1",
        "4k3/4r3/8/8/4B3/8/4K3/8 w - - 0 1",
    };
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    int positions = 0;
    for (const char* fen : starts) {
        for (int game = 0; game < 12; ++game) {
            Position position;
            ASSERT_TRUE(position.SetFromFen(fen)) << fen;
            for (int ply = 0; ply < 60; ++ply, ++positions) {
                for (PieceCode code = -kKing; code <= kKing; ++code) {
                    MoveList list;
                    position.GenerateLegalMoves(code, list);
                    const std::vector<Move> expected = PlayedLegal(position, code);
                    ASSERT_EQ(std::vector<Move>(list.moves, list.moves + list.count), expected)
                        << fen << " code " << code << " game " << game << " ply " << ply;
                    MoveList generated;
                    position.GeneratePieceMoves(code, generated);
                    for (Square target = 0; target < 64; ++target) {
                        std::vector<Move> ending;
                        for (int i = 0; i < generated.count; ++i) {
                            if (MoveTo(generated.moves[i]) == target) {
                                ending.push_back(generated.moves[i]);
                            }
                        }
                        MoveList to;
                        position.GenerateMovesTo(code, ~std::uint64_t{0}, target, to);
                        ASSERT_EQ(std::vector<Move>(to.moves, to.moves + to.count), ending)
                            << fen << " code " << code << " to " << target << " ply " << ply;
                    }
                }
                MoveList all;
                GenerateAllLegalMoves(position, all);
                const PieceCode own = position.SideToMove() ? 1 : -1;
                for (PieceCode kind = kPawn; kind <= kKing; ++kind) {
                    MoveList candidates;
                    position.GeneratePieceMoves(own * kind, candidates);
                    const std::vector<Move> legal = PlayedLegal(position, own * kind);
                    for (int i = 0; i < candidates.count; ++i) {
                        const Move m = candidates.moves[i];
                        int fits = 0;
                        for (Move l : legal)
                            fits += MoveFrom(l) == MoveFrom(m) && MoveTo(l) == MoveTo(m) &&
                                    MovePromotion(l) == MovePromotion(m);
                        Move read = 0;
                        EXPECT_EQ(position.ReadSan(MoveText(m), read), fits == 1)
                            << fen << " " << MoveText(m);
                        // A stored move is legal just when the generator
                        // makes it and it leaves no king in check; a code
                        // whose other fields disagree with the board is not.
                        const bool isLegal =
                            std::find(legal.begin(), legal.end(), m) != legal.end();
                        EXPECT_EQ(IsLegalMoveHere(position, m), isLegal)
                            << fen << " " << MoveText(m);
                        EXPECT_FALSE(IsLegalMoveHere(position, m ^ (1u << 20)) &&
                                     std::find(legal.begin(), legal.end(), m ^ (1u << 20)) ==
                                         legal.end())
                            << fen << " " << MoveText(m);
                        if (fits == 1) {
                            EXPECT_EQ(MoveText(read), MoveText(m));
                        }
                    }
                }
                if (all.count == 0) break;
                position.MakeMove(all.moves[next() % all.count]);
            }
        }
    }
    EXPECT_GT(positions, 2000);
}

TEST(MoveList, FifteenQueensFitOneList) {
    Position position;
    // Fifteen queens and a king reach the sixteen pieces SetFromFen accepts for a side. Play
    // allows at most nine queens, but the loader checks only totals, so a list must have room for
    // this too.
    ASSERT_TRUE(position.SetFromFen("QQQQQ3/QQQQ4/8/Q6Q/8/Q6Q/1Q4Q1/k3K3 w - -"));
    MoveList list;
    position.GeneratePieceMoves(kQueen, list);
    EXPECT_GT(list.count, 100);
    EXPECT_LE(list.count, MoveList::kCapacity);
    // Appending beyond the room is refused, not written past the array.
    MoveList full;
    // Five appends too many; the values are mere fillers, as only the count is examined.
    for (int i = 0; i < MoveList::kCapacity + 5; ++i) full.Append(static_cast<Move>(i));
    EXPECT_EQ(full.count, MoveList::kCapacity);
}

}  // namespace
}  // namespace chess
