// Reading move texts, compared with the reading that the full legal move
// generation gives: every legal move of the side to move, kept when it fits
// the parsed text. Random legal games from set-ups full of pins, checks,
// en passant, promotions and castling (and from the perft tables when they
// are there), with texts of every kind at each position: the standard ones,
// over- and under-specified ones, coordinates, other spellings, and texts
// that name no legal move.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "chess/position.h"
#include "chess/san_text.h"
#include "chess/test_support.h"

namespace chess {
namespace {

// The legal moves of the side to move that fit the parsed text, counted
// among `legal` (every legal move, in generation order); the last fitting
// one goes to `move`.
int CountFittingLegal(const Position& position, const MoveList& legal, char piece,
                      SquareSpec origin, SquareSpec target, char promotion, Move& move) {
    const PieceCode code = Position::PieceCodeOfLetter(position.SideToMove(), piece);
    const int promotionKind = promotion == 0 ? 0 : Position::PieceCodeOfLetter(true, promotion);
    int fitting = 0;
    for (int i = 0; i < legal.count; ++i) {
        const Move m = legal.moves[i];
        if (code == 0 || position.PieceAt(MoveFrom(m)) != code) continue;
        if (RankOf(target) >= 0 && RankOf(target) != MoveTo(m) / 8) continue;
        if (FileOf(target) >= 0 && FileOf(target) != MoveTo(m) % 8) continue;
        if (RankOf(origin) >= 0 && RankOf(origin) != MoveFrom(m) / 8) continue;
        if (FileOf(origin) >= 0 && FileOf(origin) != MoveFrom(m) % 8) continue;
        if (MovePromotion(m) != promotionKind) continue;
        move = m;
        ++fitting;
    }
    return fitting;
}

// ReadSan's rules over that count: the one fitting move, with "bb5" a
// bishop move and "bc3" a bishop move when no b-pawn move fits.
bool ReadByGeneration(const Position& position, const MoveList& legal, std::string_view text,
                      Move& move) {
    char piece = 0;
    SquareSpec origin = kNoSpec;
    SquareSpec target = kNoSpec;
    char promotion = 0;
    if (!position.ParseSan(text, piece, origin, target, promotion)) return false;
    if (piece == 'P' && text.substr(0, 2) == "bb") {
        piece = 'B';
        origin = kNoSpec;
    }
    const int fitting = CountFittingLegal(position, legal, piece, origin, target, promotion, move);
    if (fitting != 0) return fitting == 1;
    if (piece == 'P' && text[0] == 'b' && origin == FileSpec(1) && target >= 0 && target <= 63) {
        const std::string bishopText = "B" + std::string(text.substr(1));
        if (!position.ParseSan(bishopText, piece, origin, target, promotion)) return false;
        return CountFittingLegal(position, legal, piece, origin, target, promotion, move) == 1;
    }
    return false;
}

std::string SquareText(Square s) {
    return {static_cast<char>('a' + s % 8), static_cast<char>('1' + s / 8)};
}

// Texts worth reading at `position`: every legal move written in several
// ways, every pseudo-legal move (the illegal ones among them left by pins
// and checks), each piece letter to every square, pawn captures and
// promotions to every square, castling forms, and some that are no move.
std::vector<std::string> TextsFor(const Position& position, const MoveList& legal) {
    static constexpr char kLetters[] = " PNBRQK";
    std::vector<std::string> texts;
    for (int i = 0; i < legal.count; ++i) {
        const Move m = legal.moves[i];
        const std::string san = MoveToSan(position, m);
        texts.push_back(san);
        std::string bare = san;
        while (!bare.empty() && (bare.back() == '+' || bare.back() == '#')) bare.pop_back();
        texts.push_back(bare + "+");
        texts.push_back(bare + "#");
        texts.push_back(bare + "++");
        const std::string letter(1, kLetters[MovePiece(m)]);
        const std::string capture = MoveCaptured(m) != 0 ? "x" : "";
        const std::string from = SquareText(MoveFrom(m));
        const std::string to = SquareText(MoveTo(m));
        texts.push_back(letter + from + capture + to);  // fully specified
        texts.push_back(letter + from.substr(0, 1) + to);
        texts.push_back(letter + from.substr(1, 1) + capture + to);
        texts.push_back(letter + to);  // no origin, no capture sign
        texts.push_back(from + to);
        texts.push_back(MoveText(m));
        if (MovePromotion(m) != 0) {
            const char promoted = kLetters[MovePromotion(m)];
            texts.push_back(to + std::string(1, promoted));  // "e8Q"
            texts.push_back(to + "=" + std::string(1, static_cast<char>(promoted + 32)));
            texts.push_back(to);  // a promotion without its piece
        }
        if (MovePiece(m) != kPawn) {
            texts.push_back(std::string(1, static_cast<char>(letter[0] + 32)) + to);  // "nf3"
        }
    }
    const PieceCode own = position.SideToMove() ? 1 : -1;
    for (int kind = kPawn; kind <= kKing; ++kind) {
        MoveList pseudo;
        position.GeneratePieceMoves(own * kind, pseudo);
        for (int i = 0; i < pseudo.count; ++i) {
            texts.push_back(MoveText(pseudo.moves[i]));
            texts.push_back(std::string(1, kLetters[kind]) + SquareText(MoveTo(pseudo.moves[i])));
        }
    }
    for (Square s = 0; s < 64; ++s) {
        const std::string to = SquareText(s);
        for (const char* letter : {"", "N", "B", "R", "Q", "K", "P"}) texts.push_back(letter + to);
        for (int file = s % 8 - 1; file <= s % 8 + 1; file += 2) {
            if (file < 0 || file > 7) continue;
            const std::string pawn(1, static_cast<char>('a' + file));
            texts.push_back(pawn + "x" + to);
            if (s / 8 == 0 || s / 8 == 7) {
                texts.push_back(pawn + "x" + to + "=Q");
                texts.push_back(pawn + "x" + to + "N");
            }
        }
        if (s / 8 == 0 || s / 8 == 7) {
            for (const char* promotion : {"=Q", "=R", "=B", "=N", "=K", "Q"}) {
                texts.push_back(to + promotion);
            }
        }
        texts.push_back("N" + to + "=Q");
    }
    for (const char* text :
         {"O-O", "O-O-O", "0-0",    "0-0-0", "o-o+", "O-O-O#", "Kg1", "Kc1",  "Kg8",
          "Kc8", "Ke1g1", "Ke8c8",  "",      "x",    "e",      "N",   "Nx",   "e9",
          "i4",  "Qh",    "Rab",    "N1",    "b",    "bb5",    "bc3", "bxc3", "Bc3",
          "bb4", "bxa3",  "e4e5e6", "Nf3!",  "Z4",   "exd",    "axb"}) {
        texts.push_back(text);
    }
    return texts;
}

// Plays random legal games from `fen`, comparing the two readings of every
// text at every position; the number of texts read goes to `read`.
void CompareOverRandomGames(const std::string& fen, unsigned seed, int games, int plies,
                            long& read) {
    std::mt19937 random(seed);
    for (int game = 0; game < games; ++game) {
        Position position;
        ASSERT_TRUE(position.SetFromFen(fen)) << fen;
        for (int ply = 0; ply < plies; ++ply) {
            MoveList legal;
            GenerateAllLegalMoves(position, legal);
            for (const std::string& text : TextsFor(position, legal)) {
                Move expected = 0;
                Move got = 0;
                const bool expectedRead = ReadByGeneration(position, legal, text, expected);
                const bool gotRead = position.ReadSan(text, got);
                ASSERT_EQ(gotRead, expectedRead)
                    << '"' << text << "\" from " << fen << ", game " << game << " ply " << ply;
                if (gotRead) {
                    ASSERT_EQ(MoveText(got), MoveText(expected)) << '"' << text << '"';
                    ASSERT_EQ(got, expected) << '"' << text << '"';
                }
                ++read;
            }
            if (legal.count == 0) break;
            position.MakeMove(legal.moves[random() % static_cast<unsigned>(legal.count)]);
        }
    }
}

TEST(ReadSan, AgreesWithFullGenerationAcrossRandomGames) {
    const char* starts[] = {
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
        "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
        // En passant that would uncover the king along the rank, and along
        // a diagonal; one that takes the pawn giving check.
        "8/8/8/K1pP3r/8/8/8/7k w - c6 0 1",
        "8/8/8/8/1k1Pp3/8/8/4K1B1 b - d3 0 1",
        "8/8/8/2k5/3Pp3/8/8/7K b - d3 0 1",
        // Pinned pieces on every line, checks to block or take.
        "4k3/4r3/8/8/4B3/8/4K3/8 w - - 0 1",
        "3qk3/8/1b6/2N5/8/4R3/2PB4/r3K2r w - - 0 1",
        "4k3/8/8/1q6/8/3N4/4K3/8 w - - 0 1",
        // Knights, rooks and queens that two or three can reach the same square.
        "4k3/8/2N1N3/1N5N/8/1N5N/2N1N3/4K3 w - - 0 1",
        "4k3/8/8/8/Q6Q/8/8/Q3K2Q w - - 0 1",
        "R6R/8/8/3k4/8/8/8/R3K2R w KQ - 0 1",
        // Promotions, with captures beside.
        "1n1r4/2P1P3/8/8/8/8/3p1p2/k1K1N3 w - - 0 1",
        "1n1r4/2P1P3/8/8/8/8/3p1p2/k1K1N3 b - - 0 1",
    };
    long read = 0;
    unsigned seed = 2901;
    for (const char* fen : starts) {
        CompareOverRandomGames(fen, seed++, 4, 60, read);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(read, 500000) << read;
}

TEST(ReadSan, AgreesWithFullGenerationFromThePerftTables) {
    std::vector<PerftCase> cases;
    const std::string path = std::string(MOXBOOK_SHARED_DATA) + "/perft/tricky.perft";
    if (!ReadPerftFile(path, cases)) GTEST_SKIP() << path << " is absent";
    long read = 0;
    unsigned seed = 29;
    for (const PerftCase& c : cases) {
        if (c.id.rfind("xfen", 0) == 0) continue;  // Chess960 castling: not ours
        Position position;
        bool dropped = false;
        if (!SetFromTableFen(position, c.fen, dropped) || dropped) continue;
        CompareOverRandomGames(c.fen, seed++, 2, 30, read);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace chess
