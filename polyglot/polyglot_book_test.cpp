#include "polyglot/polyglot_book.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chess/position.h"
#include "chess/rules.h"
#include "chess/test_support.h"

namespace polyglot {
namespace {

// The position after the moves from the initial one (SAN, or coordinates
// such as "e2e4", which SAN reading takes too).
chess::Position Played(const std::string& moves) {
    std::string refused;
    const chess::Position position = chess::PlaySan(moves, refused);
    EXPECT_EQ(refused, "") << moves;
    return position;
}

// The published test positions of the key, each reached by its moves and set
// up from its FEN. The en passant rows show that the square counts only
// when a pawn of the side to move stands beside the pawn that moved.
struct KeyCase {
    const char* moves;
    const char* fen;
    std::uint64_t key;
};
const KeyCase kKeyCases[] = {
    {"", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0x463b96181691fc9c},
    {"e2e4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", 0x823c9b50fd114196},
    {"e2e4 d7d5", "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 2",
     0x0756b94461c50fb0},
    {"e2e4 d7d5 e4e5", "rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 2",
     0x662fafb965db29d4},
    {"e2e4 d7d5 e4e5 f7f5", "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
     0x22a48b5a8e47ff78},
    {"e2e4 d7d5 e4e5 f7f5 e1e2", "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPPKPPP/RNBQ1BNR b kq - 0 3",
     0x652a607ca3f242c1},
    {"e2e4 d7d5 e4e5 f7f5 e1e2 e8f7", "rnbq1bnr/ppp1pkpp/8/3pPp2/8/8/PPPPKPPP/RNBQ1BNR w - - 0 4",
     0x00fdd303c946bdd9},
    {"a2a4 b7b5 h2h4 b5b4 c2c4", "rnbqkbnr/p1pppppp/8/8/PpP4P/8/1P1PPPP1/RNBQKBNR b KQkq c3 0 3",
     0x3c8123ea7b067637},
    {"a2a4 b7b5 h2h4 b5b4 c2c4 b4c3 a1a3",
     "rnbqkbnr/p1pppppp/8/8/P6P/R1p5/1P1PPPP1/1NBQKBNR b Kkq - 0 4", 0x5c3f9b829b279560},
};

TEST(PositionKey, PublishedTestPositions) {
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(std::string("after \"") + c.moves + "\"");
        EXPECT_EQ(PositionKey(Played(c.moves)), c.key);
        chess::Position fromFen;
        ASSERT_TRUE(fromFen.SetFromFen(c.fen));
        EXPECT_EQ(PositionKey(fromFen), c.key);
    }
}

TEST(PositionKey, EnPassantFileOnlyWithAPawnBeside) {
    // 1. e4: no black pawn beside e4, so no file; 1. e4 d5 2. e5 f5: the e5
    // pawn stands beside f5.
    EXPECT_EQ(chess::KeyEnPassantFile(Played("e2e4")), -1);
    EXPECT_EQ(chess::KeyEnPassantFile(Played("e2e4 d7d5 e4e5 f7f5")), 5);
    // A pawn beside on the other colour's side of the board does not count,
    // nor does one of the wrong colour; the a- and h-files have one neighbour.
    EXPECT_EQ(chess::KeyEnPassantFile(Played("h2h4 a7a6 h4h5 g7g5")), 6);
    EXPECT_EQ(chess::KeyEnPassantFile(Played("g2g4 a7a6 g4g5 h7h5")), 7);
    EXPECT_EQ(chess::KeyEnPassantFile(Played("a2a4 b7b6 a4a5 h7h6 b2b4")), -1);
    // A pinned pawn beside still counts: legality does not matter.
    chess::Position pinned;
    ASSERT_TRUE(pinned.SetFromFen("8/8/8/8/k2Pp2R/8/8/4K3 b - d3 0 1"));
    EXPECT_EQ(chess::KeyEnPassantFile(pinned), 3);
}

// Every legal move of each position, coded and decoded again, is itself;
// codes that stand for no legal move are refused.
TEST(MoveCode, EveryLegalMoveRoundTrips) {
    const char* fens[] = {
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq a3 0 1",
        "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
        "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N w - - 0 1",
        "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    };
    for (const char* fen : fens) {
        SCOPED_TRACE(fen);
        chess::Position position;
        ASSERT_TRUE(position.SetFromFen(fen));
        int decoded = 0;
        for (int kind = chess::kPawn; kind <= chess::kKing; ++kind) {
            const chess::PieceCode code = position.SideToMove() ? kind : -kind;
            chess::MoveList list;
            list.Clear();
            position.GenerateLegalMoves(code, list);
            for (int i = 0; i < list.count; ++i) {
                chess::Move back = 0;
                ASSERT_TRUE(DecodeMove(position, EncodeMove(list.moves[i]), back))
                    << MoveCodeText(EncodeMove(list.moves[i]));
                EXPECT_EQ(back, list.moves[i]);
                ++decoded;
            }
        }
        EXPECT_GT(decoded, 0);
    }
}

struct CodeCase {
    const char* name;
    const char* fen;
    const char* move;  // SAN in `fen`
    MoveCode code;
    const char* text;
};
const CodeCase kCodeCases[] = {
    {"PawnPush", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e4", 12 << 6 | 28,
     "e2e4"},
    {"WhiteShortIsKingTakesRook", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "O-O", 4 << 6 | 7,
     "e1h1"},
    {"WhiteLongIsKingTakesRook", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "O-O-O", 4 << 6 | 0,
     "e1a1"},
    {"BlackShort", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "O-O", 60 << 6 | 63, "e8h8"},
    {"BlackLong", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "O-O-O", 60 << 6 | 56, "e8a8"},
    {"KnightPromotion", "4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a8=N", 1 << 12 | 48 << 6 | 56, "a7a8n"},
    {"QueenPromotionCapture", "1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1", "axb8=Q", 4 << 12 | 48 << 6 | 57,
     "a7b8q"},
    {"EnPassant", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "exd6", 36 << 6 | 43, "e5d6"},
    // A rook on e1 going to h1 is an ordinary move.
    {"RookToTheCorner", "4k3/8/8/8/8/8/8/K3R3 w - - 0 1", "Rh1", 4 << 6 | 7, "e1h1"},
};

TEST(MoveCode, CodesOfTheSpecialMoves) {
    for (const CodeCase& c : kCodeCases) {
        SCOPED_TRACE(c.name);
        chess::Position position;
        ASSERT_TRUE(position.SetFromFen(c.fen));
        chess::Move move = 0;
        ASSERT_TRUE(position.ReadSan(c.move, move));
        EXPECT_EQ(EncodeMove(move), c.code);
        EXPECT_EQ(MoveCodeText(c.code), c.text);
        chess::Move back = 0;
        ASSERT_TRUE(DecodeMove(position, c.code, back));
        EXPECT_EQ(back, move);
    }
}

TEST(MoveCode, RefusesCodesOfNoLegalMove) {
    struct Refused {
        const char* fen;
        MoveCode code;
    };
    const Refused cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
         52 << 6 | 36},  // e7e5: black's
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 20 << 6 | 28},  // e3e4: empty
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 4 << 6 | 7},  // e1h1: blocked
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0},           // a1a1
        {"r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1", 4 << 6 | 7},            // no castling right left
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", 4 << 6 | 6},         // e1g1 is no castling code
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", 48 << 6 | 56},             // a promotion without piece
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", 5 << 12 | 48 << 6 | 56},   // no such promotion piece
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", 1 << 15 | 12 << 6 | 28},  // bit 15 set
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.fen + std::string(" ") + MoveCodeText(c.code));
        chess::Position position;
        ASSERT_TRUE(position.SetFromFen(c.fen));
        chess::Move move = 0;
        EXPECT_FALSE(DecodeMove(position, c.code, move));
    }
}

TEST(Entries, BigEndianBytesAndOrder) {
    const Entry entry{0x0102030405060708, 0x090A, 0x0B0C, 0x0D0E0F10};
    unsigned char bytes[kEntrySize];
    StoreEntry(entry, bytes);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], i + 1) << i;
    EXPECT_EQ(LoadEntry(bytes), entry);

    std::vector<Entry> entries = {{2, 5, 1, 0}, {1, 9, 3, 0}, {2, 3, 7, 0},
                                  {2, 4, 1, 0}, {1, 2, 3, 0}, {0, 1, 1, 0}};
    std::sort(entries.begin(), entries.end(), ComesBefore);
    const std::vector<Entry> expected = {{0, 1, 1, 0}, {1, 2, 3, 0}, {1, 9, 3, 0},
                                         {2, 3, 7, 0}, {2, 4, 1, 0}, {2, 5, 1, 0}};
    EXPECT_EQ(entries, expected);
    const KeyRange two = FindKey(entries, 2);
    EXPECT_EQ(two.first, 3u);
    EXPECT_EQ(two.last, 6u);
    const KeyRange none = FindKey(entries, 3);
    EXPECT_EQ(none.first, none.last);
}

std::string TempPath(const char* name) { return testing::TempDir() + "/polyglot_" + name; }

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BookFile, WritesAndReadsBack) {
    const std::string path = TempPath("written.bin");
    const std::vector<Entry> entries = {{1, 2, 3, 4}, {1, 5, 6, 0}, {0xFFFFFFFFFFFFFFFF, 7, 8, 9}};
    std::string reason;
    platform::OutputFile output;
    ASSERT_TRUE(output.Open(path));
    ASSERT_TRUE(WriteBookFile(output, entries));
    EXPECT_EQ(ReadBytes(path).size(), 48u);
    std::vector<Entry> back;
    ASSERT_TRUE(ReadBookFile(path, back, reason)) << reason;
    EXPECT_EQ(back, entries);
    // An empty file is a book without entries.
    ASSERT_TRUE(output.Open(path));
    ASSERT_TRUE(WriteBookFile(output, {}));
    ASSERT_TRUE(ReadBookFile(path, back, reason));
    EXPECT_TRUE(back.empty());
    std::remove(path.c_str());
}

// Bytes after the last whole entry are left out and counted; a file
// shorter than one entry, or with its keys out of order, is refused.
TEST(BookFile, ReadsUpToTheLastWholeEntry) {
    const std::string path = TempPath("trailing.bin");
    const std::vector<Entry> entries = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    std::string reason;
    platform::OutputFile output;
    ASSERT_TRUE(output.Open(path));
    ASSERT_TRUE(WriteBookFile(output, entries));
    const std::string whole = ReadBytes(path);
    for (std::size_t extra : {1u, 4u, 15u}) {
        SCOPED_TRACE(extra);
        WriteBytes(path, whole + std::string(extra, '\xff'));
        std::vector<Entry> back;
        std::size_t trailing = 0;
        ASSERT_TRUE(ReadBookFile(path, back, reason, &trailing)) << reason;
        EXPECT_EQ(back, entries);
        EXPECT_EQ(trailing, extra);
    }
    std::remove(path.c_str());
}

TEST(BookFile, RefusesWhatIsNoBook) {
    const std::string path = TempPath("refused.bin");
    std::string bytes(33, '\0');
    bytes[0] = 1;  // the first key is above the second
    struct Case {
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {std::string(15, '\0'),
         "is no polyglot book: it is 15 bytes long, shorter than one entry of 16"},
        {std::string(1, '\0'),
         "is no polyglot book: it is 1 byte long, shorter than one entry of 16"},
        {bytes, "is no polyglot book: its keys are out of order at entry 2 (byte 16)"},
    };
    for (const Case& c : cases) {
        WriteBytes(path, c.bytes);
        std::vector<Entry> entries = {{1, 1, 1, 1}};
        std::string reason;
        EXPECT_FALSE(ReadBookFile(path, entries, reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_TRUE(entries.empty());
    }
    std::vector<Entry> entries;
    std::string reason;
    EXPECT_FALSE(ReadBookFile(TempPath("missing.bin"), entries, reason));
    EXPECT_EQ(reason.rfind("cannot be opened for reading: ", 0), 0u) << reason;
    std::remove(path.c_str());
}

}  // namespace
}  // namespace polyglot
