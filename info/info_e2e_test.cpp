// moxbook-info, run as a user runs it: exact standard output, standard error
// and exit code, on a small book made through the book's own calls, on copies
// of it with one kind of damage each, and on locked books. Every run checks
// that the book's bytes are the same afterwards.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "book/opening_book.h"
#include "chess/move.h"
#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace app::test {
namespace {

using InfoRun = RunResult;

// Runs the program in `dir`, so the book names in the arguments, and in the expected messages, are
// relative and stay the same wherever the scratch directory lies. The tests on missing books, on a
// pipe and on runs that open no book call this straight, because they have no book bytes to
// compare.
InfoRun RunInfo(const std::vector<std::string>& arguments, const std::string& dir) {
    return RunProgram(MOXBOOK_INFO_EXE, arguments, dir);
}

// moxbook-info on the book `name` in `dir`, which must not change by a byte.
InfoRun RunOnBook(const std::string& dir, const std::string& name,
                  std::vector<std::string> arguments) {
    // The bytes are read before and after the run, so a changed length is caught as well as a
    // changed byte. The check is an EXPECT, since an ASSERT can't stand in a function that returns
    // a value, and the caller still gets the run to judge.
    const std::string before = ReadFileBytes(dir + "/" + name);
    InfoRun run = RunInfo(arguments, dir);
    EXPECT_TRUE(SameBytes(before, ReadFileBytes(dir + "/" + name))) << "the run wrote the book";
    return run;
}

// Compares the three results on their own, so one failing run shows its wrong code and its wrong
// text together. The texts must match to the last newline; pass "" for a stream that must stay
// silent.
void ExpectRun(const InfoRun& run, int exitCode, const std::string& out, const std::string& err) {
    EXPECT_EQ(run.exitCode, exitCode);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, err);
}

// A move is made from its squares and the piece that moves, which the coordinates alone don't
// tell.
const chess::Move kE4 = Mv("e2e4", chess::kPawn);
const chess::Move kD4 = Mv("d2d4", chess::kPawn);
const chess::Move kC5 = Mv("c7c5", chess::kPawn);
const chess::Move kE5 = Mv("e7e5", chess::kPawn);
const chess::Move kE6 = Mv("e7e6", chess::kPawn);
const chess::Move kNf3 = Mv("g1f3", chess::kKnight);

// The small book of these tests, made through the book's own calls:
//   node 0: e4 (both, 3, node 1), d4 (white, 1, no node)
//   node 1, after e4: c5 (black, 1), e5 (both, 2, node 2), e6 (black, 1)
//   node 2, after e4 e5: Nf3 (white, 1)
void MakeSmallBook(const std::string& path) {
    // The writer closes when this function returns. That has to happen before moxbook-info runs,
    // since a book still held by a writer is refused with exit code 4.
    book::OpeningBook book;
    ASSERT_TRUE(book.OpenBook(path, true));
    // The ids are asserted because the edges below name their child nodes as plain numbers: the
    // root is node 0 already, so the first new node has to be 1 and the second 2. The order of
    // these calls also settles the byte positions that the damage tests write to, so a changed or
    // moved call means new positions there.
    ASSERT_EQ(book.NewNode(), 1);
    // Three merges of the same move add up to one edge with count 3, and the sides stay "both" as
    // White and Black are added to it.
    ASSERT_TRUE(book.MergeEdge(0, book::EdgeUpdate::To(kE4, book::kBothSides, 1, true)) >= 0);
    ASSERT_TRUE(book.MergeEdge(0, book::EdgeUpdate::To(kE4, book::kWhite, 1, true)) >= 0);
    ASSERT_TRUE(book.MergeEdge(0, book::EdgeUpdate::To(kE4, book::kBlack, 1, true)) >= 0);
    // Child 0 stands for no node, which the tables show as "-"; the root is never the child of an
    // edge.
    ASSERT_TRUE(book.MergeEdge(0, book::EdgeUpdate::To(kD4, book::kWhite, 0, true)) >= 0);
    ASSERT_TRUE(book.MergeEdge(1, book::EdgeUpdate::To(kC5, book::kBlack, 0, true)) >= 0);
    ASSERT_EQ(book.NewNode(), 2);
    // Black first and White second join into "both" with count 2. This edge stands between c5 and
    // e6 in the list, so a table sorted by count and a tree in book order show it in different
    // places.
    ASSERT_TRUE(book.MergeEdge(1, book::EdgeUpdate::To(kE5, book::kBlack, 2, true)) >= 0);
    ASSERT_TRUE(book.MergeEdge(1, book::EdgeUpdate::To(kE5, book::kWhite, 2, true)) >= 0);
    ASSERT_TRUE(book.MergeEdge(1, book::EdgeUpdate::To(kE6, book::kBlack, 0, true)) >= 0);
    ASSERT_TRUE(book.MergeEdge(2, book::EdgeUpdate::To(kNf3, book::kWhite, 0, true)) >= 0);
}

// Its layout, as the store's rules place it (positions in the file):
//   node records 72 {2, 596}, 80 {3, 644}, 88 {1, 620}; node block freeOffset 32
//   596 [e4, d4], 620 [Nf3], 644 [c5, e5, e6]
//   free chunks: offset 56 (632, 12 bytes) -> 8 (584, 12) -> 104 (680, 408)
constexpr const char* kSmall = "small.book";

// Returns the full path for reading the file's bytes in the test itself; the program is given the
// bare name `kSmall` instead, as it runs inside `dir`.
std::string SmallBookIn(const std::string& dir) {
    const std::string path = dir + "/" + kSmall;
    MakeSmallBook(path);
    return path;
}

// The whole usage text, compared letter for letter: after the reason on standard error for a bad
// command line, and as the beginning of the --help output. A change to the program's usage has to
// be made here too.
const char* const kUsageText =
    "Usage: moxbook-info BOOK                         the book's size and space figures\n"
    "       moxbook-info BOOK MOVE...                 the moves the book has after MOVE...\n"
    "       moxbook-info --tree BOOK [MOVE...] [--depth N]\n"
    "                                                 the book as an indented tree\n"
    "       moxbook-info --fen FEN BOOK               the moves the book has in that position\n"
    "       moxbook-info --check BOOK                 check the book's structure\n"
    "       moxbook-info --json ...                   any of these as one JSON document\n"
    "       moxbook-info --serve BOOK [--port N] [--bind ADDR]\n"
    "                                                 explore the book in a web browser\n"
    "       moxbook-info --help | -h                  more about these\n"
    "       moxbook-info --version                    the version\n";

TEST(InfoSummary, FiguresOfTheSmallBook) {
    const std::string dir = ScratchDir();
    SmallBookIn(dir);
    // The figures follow from the layout above. The three free chunks hold 12 + 12 + 408 = 432
    // bytes; the edge block has 512 - 8 = 504 bytes of payload, which leaves 72 in use, just the 6
    // edges of 12 bytes. 72 / 504 is 14.3%. The file is the 64-byte header and two blocks of 512,
    // so 1088 bytes.
    ExpectRun(RunOnBook(dir, kSmall, {kSmall}), 0,
              "Book: small.book\n"
              "Format version: 2\n"
              "Nodes: 3\n"
              "Node blocks: 1\n"
              "Edge blocks: 1\n"
              "Edges: 6\n"
              "Free chunks: 3\n"
              "Free bytes: 432\n"
              "File size: 1088 bytes\n"
              "Edge payload in use: 72 of 504 bytes (14.3%)\n",
              "");
}

TEST(InfoSummary, VersionOneBook) {
    const std::string dir = ScratchDir();
    // The image is put together by hand, byte position by byte position. The node block at 64 has
    // freeOffset 16, its 8-byte head and one 8-byte record. The edge block at 576 has its first
    // free chunk at offset 20, which is position 596, right behind the one edge at 584. That chunk
    // takes the rest of the payload, 504 - 12 = 492 bytes.
    BookImage image(1);
    image.Link(64, 0, 16);
    image.Node(72, 1, 584);
    image.Link(576, 0, 20);
    image.Edge(584, Version1Stored(kE4), 3, 1, 0);
    image.Chunk(596, 0, 492);
    WriteFileBytes(dir + "/v1.book", image.Bytes());
    ExpectRun(RunOnBook(dir, "v1.book", {"v1.book"}), 0,
              "Book: v1.book\n"
              "Format version: 1\n"
              "Nodes: 1\n"
              "Node blocks: 1\n"
              "Edge blocks: 1\n"
              "Edges: 1\n"
              "Free chunks: 1\n"
              "Free bytes: 492\n"
              "File size: 1088 bytes\n"
              "Edge payload in use: 12 of 504 bytes (2.4%)\n",
              "");
    // The stored move has its squares exchanged: read back, it is e4.
    ExpectRun(RunOnBook(dir, "v1.book", {"v1.book", "e4"}), 0,
              "After 1. e4: the line ends here, the book has no node after it\n", "");
    // The tree goes through the same conversion of the stored move as the lookup above, so both
    // must name it e4.
    ExpectRun(RunOnBook(dir, "v1.book", {"--tree", "v1.book"}), 0, "1. e4 (both, 1)\n", "");
}

TEST(InfoMoves, TablesSortedByCountTiesInBookOrder) {
    const std::string dir = ScratchDir();
    SmallBookIn(dir);
    // e5 comes first for its count of 2. c5 and e6 both have 1 and keep the order of the list, c5
    // before e6, though e5 stands between them in the book.
    const std::string afterE4 =
        "After 1. e4: node 1, black to move, 3 moves\n"
        "Move     Sides  Count  Child\n"
        "e5       both       2      2\n"
        "c5       black      1      -\n"
        "e6       black      1      -\n";
    // SAN, coordinates and a loose SAN all name the same move.
    for (const char* e4 : {"e4", "e2e4", "Pe4", "e4+"}) {
        SCOPED_TRACE(e4);
        ExpectRun(RunOnBook(dir, kSmall, {kSmall, e4}), 0, afterE4, "");
    }
    ExpectRun(RunOnBook(dir, kSmall, {kSmall, "e4", "e5"}), 0,
              "After 1. e4 e5: node 2, white to move, 1 move\n"
              "Move     Sides  Count  Child\n"
              "Nf3      white      1      -\n",
              "");
    // Move numbers, as copied from a game, are passed over.
    for (const std::vector<std::string>& numbered :
         {std::vector<std::string>{kSmall, "1.", "e4", "1...", "e5"},
          {kSmall, "1.e4", "1...e5"},
          {kSmall, "1.e4", "e5", "2."}}) {
        // The number may be an argument of its own or joined to its move, and a number at the end
        // with no move behind it, as in "2.", adds nothing to the line.
        ExpectRun(RunOnBook(dir, kSmall, numbered), 0,
                  "After 1. e4 e5: node 2, white to move, 1 move\n"
                  "Move     Sides  Count  Child\n"
                  "Nf3      white      1      -\n",
                  "");
    }
    // Move numbers alone stay in the initial position.
    for (const std::vector<std::string>& numbers :
         {std::vector<std::string>{kSmall, "1."}, {kSmall, "1.", "2..."}}) {
        // With no move left after the numbers are dropped, the line is empty and the root's table
        // is shown rather than the summary: naming a number is enough to ask for moves.
        ExpectRun(RunOnBook(dir, kSmall, numbers), 0,
                  "Initial position: node 0, white to move, 2 moves\n"
                  "Move     Sides  Count  Child\n"
                  "e4       both       3      1\n"
                  "d4       white      1      -\n",
                  "");
    }
    // Nf3 is in the book, so following it succeeds with exit code 0 although its edge has no
    // child. Asking for one more move after it is what fails, with exit code 1.
    ExpectRun(RunOnBook(dir, kSmall, {kSmall, "e4", "e5", "Nf3"}), 0,
              "After 1. e4 e5 2. Nf3: the line ends here, the book has no node after it\n", "");
    ExpectRun(RunOnBook(dir, kSmall, {kSmall, "d4"}), 0,
              "After 1. d4: the line ends here, the book has no node after it\n", "");
}

TEST(InfoMoves, NodeWithoutEdges) {
    const std::string dir = ScratchDir();
    {
        // The inner scope ends the writer, and with it the lock, before the program is run on the
        // file.
        book::OpeningBook book;
        ASSERT_TRUE(book.OpenBook(dir + "/bare.book", true));
        ASSERT_EQ(book.NewNode(), 1);
        // d4 leads to a node that exists and has an empty list. This is told apart from an edge
        // with no child: the report names node 1 and says "no moves", without a table head, where
        // the other case says that the line ends.
        ASSERT_TRUE(book.MergeEdge(0, book::EdgeUpdate::To(kD4, book::kBothSides, 1, true)) >= 0);
    }
    ExpectRun(RunOnBook(dir, "bare.book", {"bare.book", "d4"}), 0,
              "After 1. d4: node 1, black to move, no moves\n", "");
}

TEST(InfoMoves, MovesNotLegalOrNotInTheBook) {
    const std::string dir = ScratchDir();
    SmallBookIn(dir);
    // The rows tell three failures apart: a move that isn't legal in the position reached, a legal
    // move that the node doesn't have, and a legal move where the line has no node to look in. The
    // number in the message counts moves and leaves out move numbers, so in "1. e4 e5 2. Ke3" the
    // king's move is move 3, though it is the fifth argument after the book.
    const struct {
        std::vector<std::string> moves;
        const char* err;
    } cases[] = {
        {{"Nf3"}, "moxbook-info: move 1, \"Nf3\", is not in the book in the initial position\n"},
        {{"e4", "d5"}, "moxbook-info: move 2, \"d5\", is not in the book after 1. e4\n"},
        {{"e4", "e5", "Ke3"},
         "moxbook-info: move 3, \"Ke3\", is not a legal move after 1. e4 e5 (or is ambiguous)\n"},
        {{"e5"},
         "moxbook-info: move 1, \"e5\", is not a legal move in the initial position (or is "
         "ambiguous)\n"},
        {{"xyz"},
         "moxbook-info: move 1, \"xyz\", is not a legal move in the initial position (or is "
         "ambiguous)\n"},
        {{"d4", "d5"},
         "moxbook-info: move 2, \"d5\", is not in the book: the book's line ends after 1. d4\n"},
        {{"1.", "e4", "e5", "2.", "Ke3"},
         "moxbook-info: move 3, \"Ke3\", is not a legal move after 1. e4 e5 (or is ambiguous)\n"},
        {{"0-0"},
         "moxbook-info: move 1, \"0-0\", is not a legal move in the initial position (or is "
         "ambiguous)\n"},
        {{"e4", "e5", "Nf3", "Nc6"},
         "moxbook-info: move 4, \"Nc6\", is not in the book: the book's line ends after 1. e4 "
         "e5 2. Nf3\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {kSmall};
        arguments.insert(arguments.end(), c.moves.begin(), c.moves.end());
        SCOPED_TRACE(c.err);
        ExpectRun(RunOnBook(dir, kSmall, arguments), 1, "", c.err);
        // The same line is tried again with --tree before the book's name. The moves are followed
        // before any of the tree is written, so the message and the exit code are the same and
        // standard output stays empty.
        arguments.insert(arguments.begin(), "--tree");
        ExpectRun(RunOnBook(dir, kSmall, arguments), 1, "", c.err);
    }
}

// An old book that merged a game from a set-up position at its root: the
// moves are not legal there, so they show in coordinates, and so does every
// move below them.
TEST(InfoMoves, MovesOfSetUpGamesShowInCoordinates) {
    const std::string dir = ScratchDir();
    // Squares count from a1 = 0 along the ranks, so 52 is e7 (6 * 8 + 4) and 60 is e8 (7 * 8 + 4).
    // In the initial position no white pawn stands on e7, which makes this move one that can't be
    // legal at the root.
    const chess::Move promotion = chess::MakeMoveCode(52, 60, chess::kPawn, 0, 0, 0, chess::kQueen);
    {
        book::OpeningBook book;
        ASSERT_TRUE(book.OpenBook(dir + "/setup.book", true));
        ASSERT_TRUE(book.MergeEdge(0, book::EdgeUpdate::To(kE4, book::kBothSides, 0, true)) >= 0);
        ASSERT_EQ(book.NewNode(), 1);
        ASSERT_TRUE(book.MergeEdge(0, book::EdgeUpdate::To(promotion, book::kWhite, 1, true)) >= 0);
        // a7a6 would be legal for Black after an ordinary first move. It still shows in
        // coordinates, because the position after e7e8q isn't known and so nothing below it can be
        // written in SAN.
        ASSERT_TRUE(book.MergeEdge(1, book::EdgeUpdate::To(Mv("a7a6", chess::kPawn), book::kBlack,
                                                           0, true)) >= 0);
    }
    ExpectRun(RunOnBook(dir, "setup.book", {"--tree", "setup.book"}), 0,
              "1. e4 (both, 1)\n"
              "1. e7e8q (white, 1)\n"
              "  1... a7a6 (black, 1)\n",
              "");
    // Coordinates are matched to the stored move without regard to case, which is the way to
    // follow a move that has no SAN here.
    for (const char* text : {"e7e8q", "E7E8Q"}) {
        ExpectRun(RunOnBook(dir, "setup.book", {"setup.book", text}), 0,
                  "After 1. e7e8q: node 1, black to move, 1 move\n"
                  "Move     Sides  Count  Child\n"
                  "a7a6     black      1      -\n",
                  "");
    }
    ExpectRun(RunOnBook(dir, "setup.book", {"setup.book", "e7e8q", "a7a6"}), 0,
              "After 1. e7e8q a7a6: the line ends here, the book has no node after it\n", "");
    // SAN can't be resolved once the position is unknown, so "a6" finds nothing although a7a6 is
    // there. The message says it is not in the book; it can't say whether the move is legal.
    ExpectRun(RunOnBook(dir, "setup.book", {"setup.book", "e7e8q", "a6"}), 1, "",
              "moxbook-info: move 2, \"a6\", is not in the book after 1. e7e8q\n");
}

TEST(InfoTree, DepthFirstInBookOrder) {
    const std::string dir = ScratchDir();
    SmallBookIn(dir);
    const std::string whole =
        "1. e4 (both, 3)\n"
        "  1... c5 (black, 1)\n"
        "  1... e5 (both, 2)\n"
        "    2. Nf3 (white, 1)\n"
        "  1... e6 (black, 1)\n"
        "1. d4 (white, 1)\n";
    ExpectRun(RunOnBook(dir, kSmall, {"--tree", kSmall}), 0, whole, "");
    // The depth counts plies, not full moves: 3 reaches e4 e5 Nf3, the longest line here, and so
    // changes nothing. Options may stand behind the book's name as well as before it.
    ExpectRun(RunOnBook(dir, kSmall, {kSmall, "--tree", "--depth", "3"}), 0, whole, "");
    // A depth of 2 leaves out Nf3, the third ply, but still shows e5 with its own count; nothing
    // marks that the line goes on. The "=" form and the form with a separate number mean the same.
    ExpectRun(RunOnBook(dir, kSmall, {"--tree", "--depth=2", kSmall}), 0,
              "1. e4 (both, 3)\n"
              "  1... c5 (black, 1)\n"
              "  1... e5 (both, 2)\n"
              "  1... e6 (black, 1)\n"
              "1. d4 (white, 1)\n",
              "");
    ExpectRun(RunOnBook(dir, kSmall, {"--tree", kSmall, "--depth", "1"}), 0,
              "1. e4 (both, 3)\n"
              "1. d4 (white, 1)\n",
              "");
    // A tree below a line of moves starts again without indentation, but the move numbers go on
    // from the line, so Black's replies begin with "1...".
    ExpectRun(RunOnBook(dir, kSmall, {"--tree", kSmall, "e4"}), 0,
              "1... c5 (black, 1)\n"
              "1... e5 (both, 2)\n"
              "  2. Nf3 (white, 1)\n"
              "1... e6 (black, 1)\n",
              "");
    // With no node to start from there is no tree to write; the same sentence as for a lookup
    // takes its place, and the run still succeeds.
    ExpectRun(RunOnBook(dir, kSmall, {"--tree", kSmall, "d4"}), 0,
              "After 1. d4: the line ends here, the book has no node after it\n", "");
}

// A book that moxbook made from a PGN file shows its games again, in SAN.
TEST(InfoTree, BookMadeByMoxbook) {
    const std::string dir = ScratchDir();
    // The program runs in `dir`, so the path of the PGN file is made relative to that directory,
    // not to the one the tests were started in.
    const std::string pgn = std::filesystem::relative(
        std::filesystem::path(TESTDATA_DIR) / "info/three-games.pgn", dir);
    ASSERT_EQ(RunProgram(MOXBOOK_EXE, {"games.book", pgn}, dir).exitCode, 0);
    ExpectRun(RunOnBook(dir, "games.book", {"--tree", "games.book"}), 0,
              "1. e4 (both, 2)\n"
              "  1... e5 (both, 2)\n"
              "    2. Nf3 (both, 1)\n"
              "      2... Nc6 (both, 1)\n"
              "        3. Bb5 (both, 1)\n"
              "          3... a6 (both, 1)\n"
              "            4. Bxc6 (both, 1)\n"
              "              4... dxc6 (both, 1)\n"
              "                5. O-O (both, 1)\n"
              "                  5... f6 (both, 1)\n"
              "    2. Qh5 (both, 1)\n"
              "      2... Nc6 (both, 1)\n"
              "        3. Bc4 (both, 1)\n"
              "          3... Nf6 (both, 1)\n"
              "            4. Qxf7# (both, 1)\n"
              "1. Nf3 (both, 1)\n"
              "  1... d5 (both, 1)\n"
              "    2. d4 (both, 1)\n"
              "      2... Nf6 (both, 1)\n"
              "        3. Nbd2 (both, 1)\n",
              "");
    // New nodes are numbered in the order the games were merged. The first game made nodes 1 to 9,
    // one for each move but its last, and Nf3 got 3; the second shares e4 and e5 with it and made
    // its first new node, 10, at Qh5.
    ExpectRun(RunOnBook(dir, "games.book", {"games.book", "e4", "e5"}), 0,
              "After 1. e4 e5: node 2, white to move, 2 moves\n"
              "Move     Sides  Count  Child\n"
              "Nf3      both       1      3\n"
              "Qh5      both       1     10\n",
              "");
    // The tree above has 20 lines, one for each edge. The last move of each of the three games has
    // no child node, so 17 edges lead to a node, and with the root that makes 18 nodes.
    ExpectRun(RunOnBook(dir, "games.book", {"--check", "games.book"}), 0,
              "games.book: sound, 18 nodes, 20 edges\n", "");
}

// A long line: the walk keeps its own stack, and the indentation follows.
TEST(InfoTree, LongLine) {
    const std::string dir = ScratchDir();
    {
        book::OpeningBook book;
        ASSERT_TRUE(book.OpenBook(dir + "/long.book", true));
        // Knights out and back, 400 plies.
        const chess::Move cycle[] = {Mv("g1f3", chess::kKnight), Mv("g8f6", chess::kKnight),
                                     Mv("f3g1", chess::kKnight), Mv("f6g8", chess::kKnight)};
        book::NodeId node = 0;
        for (int ply = 0; ply < 400; ++ply) {
            // A node is made for each ply but the last, whose edge gets child 0 and ends the line.
            // The knights are back home after every four plies, yet the repeated positions get
            // nodes of their own, so no edge links back and the tree has no loop to cut short. At
            // 42 edges to a block, the 400 edges also need at least 10 edge blocks.
            const book::NodeId next = ply + 1 < 400 ? book.NewNode() : 0;
            ASSERT_TRUE(book.MergeEdge(node, book::EdgeUpdate::To(cycle[ply % 4], book::kBothSides,
                                                                  next, true)) >= 0);
            node = next;
        }
    }
    const InfoRun run = RunOnBook(dir, "long.book", {"--tree", "long.book"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 400);
    EXPECT_EQ(run.out.rfind("1. Nf3 (both, 1)\n  1... Nf6 (both, 1)\n    2. Ng1 (both, 1)\n", 0),
              0u);
    // Ply 400 is Black's 200th move, and 399 % 4 = 3 picks Ng8 from the cycle. The first line has
    // no indentation, so the last has 2 * 399 spaces. The newline in front makes the number of
    // spaces exact; without it a line with more of them would match too.
    EXPECT_NE(run.out.find("\n" + std::string(2 * 399, ' ') + "200... Ng8 (both, 1)\n"),
              std::string::npos);
}

TEST(InfoCheck, SoundBooks) {
    const std::string dir = ScratchDir();
    SmallBookIn(dir);
    ExpectRun(RunOnBook(dir, kSmall, {"--check", kSmall}), 0,
              "small.book: sound, 3 nodes, 6 edges\n", "");
    {
        book::OpeningBook book;
        // Opening a path that has no file yet makes a complete book with an empty root, hence 1
        // node and 0 edges.
        ASSERT_TRUE(book.OpenBook(dir + "/new.book", true));
    }
    ExpectRun(RunOnBook(dir, "new.book", {"new.book", "--check"}), 0,
              "new.book: sound, 1 node, 0 edges\n", "");
    // A node that no edge reaches, as a killed or refused merge leaves one.
    {
        book::OpeningBook book;
        ASSERT_TRUE(book.OpenBook(dir + "/" + kSmall, true));
        // The book already has nodes 0 to 2, so the new ones are 3 and 4. They are counted in the
        // total of 5 nodes, and the note about them leaves the verdict "sound" and the exit code 0
        // as they are.
        ASSERT_EQ(book.NewNode(), 3);
        ASSERT_EQ(book.NewNode(), 4);
    }
    ExpectRun(RunOnBook(dir, kSmall, {"--check", kSmall}), 0,
              "Note: 2 nodes are reached by no edge, left by an interrupted run or a refused "
              "merge; harmless\n"
              "small.book: sound, 5 nodes, 6 edges\n",
              "");
}

// One kind of damage per row, made on a copy of the small book.
struct Damage {
    // Also the name of the test for this row, so it has to be unique and made of letters, digits
    // and underscores.
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything. It may change
    // the length of `bytes` as well as their values.
    void (*make)(std::string& bytes);
    // The one line --check prints for this damage, without its indentation. The output is compared
    // whole, so the bytes changed by a row must lead to this problem and no second one.
    const char* problem;
};

// Writes the low byte first, as the book stores its numbers. `at` throws if a position lies past
// the end, so a stale position fails the test instead of writing outside the string.
void Put16(std::string& bytes, std::size_t pos, unsigned value) {
    bytes.at(pos) = static_cast<char>(value & 0xff);
    bytes.at(pos + 1) = static_cast<char>((value >> 8) & 0xff);
}
void Put32(std::string& bytes, std::size_t pos, std::uint32_t value) {
    Put16(bytes, pos, value & 0xffff);
    Put16(bytes, pos + 2, value >> 16);
}

// A block begins with the position of the next one (4 bytes); offset 4 holds freeOffset in a node
// block. A node record is an edge count and a list position, so 72 and 76 belong to node 0, 80 and
// 84 to node 1, 88 and 92 to node 2. An edge has its move at byte 0 and its child at byte 8: 628
// is the child of Nf3 at 620. A free chunk has its next offset, then its size. 504 / 12 = 42 edges
// fit a block, so 43 is too many.
const Damage kDamages[] = {
    {"ChainOffTheBlockGrid", [](std::string& b) { Put32(b, 64, 100); },
     "node chain: block 64 links to 100, which is not a block position"},
    {"ChainPastTheEnd", [](std::string& b) { Put32(b, 576, 1088); },
     "edge chain: block 576 links to 1088, past the end of the file (1088 bytes)"},
    {"ChainLinksBack", [](std::string& b) { Put32(b, 576, 64); },
     "edge chain: block 576 links back to 64"},
    {"BlockInBothChains",
     [](std::string& b) {
         // Adds a third block of zeros at 1088, which is on the grid (64 + 2 * 512) and inside the
         // longer file. Both links are then good by themselves, and what is left to find is that
         // the two chains share the block.
         b.append(512, '\0');
         Put32(b, 64, 1088);
         Put32(b, 576, 1088);
     },
     "block 1088 is in both chains"},
    {"Truncated", [](std::string& b) { b.resize(1000); },
     "edge chain: the file (1000 bytes) is too short for its first block at 576"},
    {"NodeCountOffSlot", [](std::string& b) { Put16(b, 68, 13); },
     "the last node block 64 has freeOffset 13, which is no slot boundary"},
    {"TooManyEdges", [](std::string& b) { Put32(b, 72, 43); }, "node 0 has 43 edges"},
    {"ListInNodeBlock", [](std::string& b) { Put32(b, 76, 80); },
     "node 0: its list at 80 is in no edge block"},
    {"ListLeavesPayload", [](std::string& b) { Put32(b, 84, 1076); },
     "node 1: its list of 3 edges at 1076 leaves the payload of block 576"},
    {"ListOffGrid", [](std::string& b) { Put32(b, 92, 626); },
     "node 2: its list at 626 is off the 12-byte grid"},
    {"FreeListLoops", [](std::string& b) { Put16(b, 680, 104); },
     "edge block 576: free chunk at offset 104 overlaps another (the list loops?)"},
    {"FreeChunkSize", [](std::string& b) { Put16(b, 682, 400); },
     "edge block 576: free chunk at offset 104 has size 400"},
    {"ListOverFreeChunk", [](std::string& b) { Put32(b, 92, 584); },
     "node 2: its list at 584 overlaps a free chunk"},
    {"ListsOverlap", [](std::string& b) { Put32(b, 92, 608); },
     "node 2: its list at 608 overlaps the list of node 0"},
    {"ChildNotInBook", [](std::string& b) { Put32(b, 628, 7); },
     "node 2: edge 0 leads to node 7, which the book does not have"},
    {"NodeReachedTwice", [](std::string& b) { Put32(b, 628, 1); },
     "node 1 is reached by more than one edge"},
    {"MoveTwice", [](std::string& b) { Put32(b, 608, 0x0001031c); },
     "node 0: move 0x0001031c appears twice in its list"},
};

// A file without a book header is no book at all, not a damaged one.
TEST(InfoCheck, FilesWithoutABookHeaderAreNoBookAndExit3) {
    const std::string dir = ScratchDir();
    std::string badMagic = ReadFileBytes(SmallBookIn(dir));
    // Changes the last digit of the magic, which makes it a version the program doesn't know; the
    // rest of the file stays a sound book.
    badMagic[6] = '3';
    // A polyglot book: 16-byte entries from the first byte.
    std::string polyglot;
    // The length is given because the entry contains zero bytes, at which a string made from the
    // literal alone would end. Eight entries make 128 bytes, more than the 64-byte header, so the
    // file passes the length check and is refused for its first bytes.
    const std::string entry("\x46\x3b\x96\x18\x1e\xc9\x70\x6d\x03\x1c\x00\x05\0\0\0\0", 16);
    for (int i = 0; i < 8; ++i) polyglot += entry;
    const struct {
        const char* name;
        std::string bytes;
        const char* problem;
    } cases[] = {
        {"bad-magic.book", badMagic,
         "the header does not begin with MOXBK01 or MOXBK02 and a 0 byte"},
        {"polyglot.bin", polyglot,
         "the header does not begin with MOXBK01 or MOXBK02 and a 0 byte"},
        {"empty.book", "", "the file (0 bytes) is too short for the 64-byte header"},
        {"short.book", badMagic.substr(0, 63),
         "the file (63 bytes) is too short for the 64-byte header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir + "/" + c.name, c.bytes);
        ExpectRun(
            RunOnBook(dir, c.name, {"--check", c.name}), 3, "",
            std::string("moxbook-info: \"") + c.name + "\" is no book file: " + c.problem + "\n");
        // Without --check the reason is not told; the message names the command that tells it.
        // Both commands end with 3, which keeps these files apart from a damaged book, where
        // --check ends with 1.
        ExpectRun(RunOnBook(dir, c.name, {c.name}), 3, "",
                  std::string("moxbook-info: \"") + c.name +
                      "\" is not a sound book file; moxbook-info --check \"" + c.name +
                      "\" tells why\n");
    }
}

class InfoCheckDamage : public testing::TestWithParam<Damage> {};

TEST_P(InfoCheckDamage, ListsTheProblemAndExits1) {
    const std::string dir = ScratchDir();
    std::string bytes = ReadFileBytes(SmallBookIn(dir));
    // The damage is done to bytes in memory and written under another name, so the small book
    // itself stays sound.
    GetParam().make(bytes);
    WriteFileBytes(dir + "/damaged.book", bytes);
    ExpectRun(RunOnBook(dir, "damaged.book", {"--check", "damaged.book"}), 1,
              std::string("damaged.book: problems found:\n  ") + GetParam().problem + "\n", "");
    // The other commands end too, with exit 0 where the damage lies off their
    // path, and say nothing on standard output when the book is refused.
    for (const std::vector<std::string>& command : {std::vector<std::string>{"damaged.book"},
                                                    {"damaged.book", "e4"},
                                                    {"--tree", "damaged.book"}}) {
        const InfoRun run = RunOnBook(dir, "damaged.book", command);
        // A run that a signal ended has exit code -1, so the lower bound catches a crash on
        // damaged data. The upper bound rules out 4 and 5, the codes for a locked book and for
        // output that can't be written.
        EXPECT_GE(run.exitCode, 0);
        EXPECT_LE(run.exitCode, 3);
        if (run.exitCode == 3) {
            EXPECT_EQ(run.out, "");
        }
    }
}

// The third argument names each test after its row, so a failure shows the kind of damage instead
// of an index.
INSTANTIATE_TEST_SUITE_P(Kinds, InfoCheckDamage, testing::ValuesIn(kDamages),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(InfoDamage, ReadingCommandsSayTheBookIsDamaged) {
    const std::string dir = ScratchDir();
    std::string bytes = ReadFileBytes(SmallBookIn(dir));
    const std::string damaged =
        "moxbook-info: \"damaged.book\" is damaged; moxbook-info --check \"damaged.book\" lists "
        "the problems\n";
    const std::string refused =
        "moxbook-info: \"damaged.book\" is not a sound book file; moxbook-info --check "
        "\"damaged.book\" tells why\n";

    // After e4 e5, Nf3 leads back to node 1: the tree shows it once and ends.
    std::string loop = bytes;
    // Node 1 is on the path already (e4 leads to it). The tree writes the edge with a mark,
    // doesn't go down again, and goes on with e6 and d4; the exit code and the message on standard
    // error come at the end.
    Put32(loop, 628, 1);
    WriteFileBytes(dir + "/damaged.book", loop);
    ExpectRun(RunOnBook(dir, "damaged.book", {"--tree", "damaged.book"}), 1,
              "1. e4 (both, 3)\n"
              "  1... c5 (black, 1)\n"
              "  1... e5 (both, 2)\n"
              "    2. Nf3 (white, 1) [node 1 again, shown above]\n"
              "  1... e6 (black, 1)\n"
              "1. d4 (white, 1)\n",
              damaged);

    // A child the book does not have.
    std::string child = bytes;
    // The book has nodes 0 to 2. The tree can still show the edge that names node 7, but following
    // Nf3 as a move has nowhere to go and writes no report. Each case starts from the sound
    // `bytes`, so the damages don't add up.
    Put32(child, 628, 7);
    WriteFileBytes(dir + "/damaged.book", child);
    const InfoRun tree = RunOnBook(dir, "damaged.book", {"--tree", "damaged.book", "e4", "e5"});
    ExpectRun(tree, 1, "2. Nf3 (white, 1) [node 7 is not in the book]\n", damaged);
    ExpectRun(RunOnBook(dir, "damaged.book", {"damaged.book", "e4", "e5", "Nf3"}), 1, "", damaged);

    // A free list that loops: the figures so far, then the damage.
    std::string freeLoop = bytes;
    // The chunk at offset 104 is the last in the list and now names itself as the next. The walk
    // has counted all three chunks, 12 + 12 + 408 bytes, when it meets 104 again, so the figures
    // are the right ones although the exit code is 1.
    Put16(freeLoop, 680, 104);
    WriteFileBytes(dir + "/damaged.book", freeLoop);
    const InfoRun summary = RunOnBook(dir, "damaged.book", {"damaged.book"});
    EXPECT_EQ(summary.exitCode, 1);
    EXPECT_NE(summary.out.find("Free chunks: 3\nFree bytes: 432\n"), std::string::npos);
    EXPECT_EQ(summary.err, damaged);

    // A record with too many edges, on the path followed.
    std::string record = bytes;
    // This is node 1's edge count. The root can still be read, so the tree shows e4 with a mark in
    // place of its replies, and then d4; the lookup of e4 needs node 1 itself and shows nothing.
    Put32(record, 80, 43);
    WriteFileBytes(dir + "/damaged.book", record);
    ExpectRun(RunOnBook(dir, "damaged.book", {"damaged.book", "e4"}), 1, "", damaged);
    ExpectRun(RunOnBook(dir, "damaged.book", {"--tree", "damaged.book"}), 1,
              "1. e4 (both, 3) [node 1 cannot be read]\n"
              "1. d4 (white, 1)\n",
              damaged);

    // A list that lies in the node block: not read as edges.
    std::string list = bytes;
    // This is the position of the root's list, so every line of moves is cut off at its start and
    // the tree is empty.
    Put32(list, 76, 80);
    WriteFileBytes(dir + "/damaged.book", list);
    ExpectRun(RunOnBook(dir, "damaged.book", {"--tree", "damaged.book"}), 1, "", damaged);
    ExpectRun(RunOnBook(dir, "damaged.book", {"damaged.book", "e4"}), 1, "", damaged);
    const InfoRun figures = RunOnBook(dir, "damaged.book", {"damaged.book"});
    EXPECT_EQ(figures.exitCode, 1);
    // The summary passes over the root's two edges and counts those of the nodes it can read: 3 of
    // node 1 and 1 of node 2.
    EXPECT_NE(figures.out.find("\nEdges: 4\n"), std::string::npos) << figures.out;
    EXPECT_EQ(figures.err, damaged);

    // A broken chain: the book is refused by every reading command.
    std::string chain = bytes;
    // The edge block now links to the node block. The chains are followed when the book is opened,
    // so this one never opens and the exit code is 3, not the 1 of damage met while reading.
    Put32(chain, 576, 64);
    WriteFileBytes(dir + "/damaged.book", chain);
    for (const std::vector<std::string>& command : {std::vector<std::string>{"damaged.book"},
                                                    {"damaged.book", "e4"},
                                                    {"--tree", "damaged.book"}}) {
        ExpectRun(RunOnBook(dir, "damaged.book", command), 3, "", refused);
    }
}

TEST(InfoOpen, MissingFilesAndFilesThatAreNoBook) {
    const std::string dir = ScratchDir();
    // A pipe is refused at once: opening it for reading would wait for a writer.
    ASSERT_EQ(::mkfifo((dir + "/pipe.book").c_str(), 0600), 0);
    // Called without the byte comparison, as reading the pipe from the test would wait for a
    // writer as well.
    ExpectRun(RunInfo({"pipe.book"}, dir), 3, "",
              "moxbook-info: \"pipe.book\" is not a sound book file; moxbook-info --check "
              "\"pipe.book\" tells why\n");
    ExpectRun(RunInfo({"--check", "pipe.book"}, dir), 3, "",
              "moxbook-info: \"pipe.book\" is not a plain file\n");
    for (const std::vector<std::string>& command : {std::vector<std::string>{"missing.book"},
                                                    {"missing.book", "e4"},
                                                    {"--tree", "missing.book"},
                                                    {"--check", "missing.book"}}) {
        ExpectRun(RunInfo(command, dir), 3, "",
                  "moxbook-info: cannot open \"missing.book\" for reading: No such file or "
                  "directory\n");
        // A lookup must not leave an empty book behind under a mistyped name, which an open for
        // writing would do.
        EXPECT_FALSE(FileExists(dir + "/missing.book"));
    }
    // The text has 18 bytes, the number the --check message below gives.
    WriteFileBytes(dir + "/notes.txt", "not a book at all\n");
    ExpectRun(RunOnBook(dir, "notes.txt", {"notes.txt"}), 3, "",
              "moxbook-info: \"notes.txt\" is not a sound book file; moxbook-info --check "
              "\"notes.txt\" tells why\n");
    ExpectRun(RunOnBook(dir, "notes.txt", {"--check", "notes.txt"}), 3, "",
              "moxbook-info: \"notes.txt\" is no book file: the file (18 bytes) is too short "
              "for the 64-byte header\n");
}

// A book that a writer holds is refused at once, by every command.
TEST(InfoOpen, RefusesABookBeingWritten) {
    const std::string dir = ScratchDir();
    SmallBookIn(dir);
    book::OpeningBook writer;
    // The writer lives in the test's own process and the program in another, so the lock is seen
    // between processes. --check is refused like the rest, since a book in the middle of a change
    // could look damaged.
    ASSERT_TRUE(writer.OpenBook(dir + "/" + kSmall, true));
    for (const std::vector<std::string>& command : {std::vector<std::string>{kSmall},
                                                    {kSmall, "e4"},
                                                    {"--tree", kSmall},
                                                    {"--check", kSmall}}) {
        ExpectRun(RunOnBook(dir, kSmall, command), 4, "",
                  "moxbook-info: \"small.book\" is being written by another program; try again "
                  "when it is done\n");
    }
    // Closing gives up the lock at once, without waiting for `writer` to go out of scope, so the
    // next run can read the book.
    writer.CloseBook();
    EXPECT_EQ(RunOnBook(dir, kSmall, {kSmall}).exitCode, 0);
}

TEST(InfoUsage, BadCommandLinesExit2WithTheUsageOnStandardError) {
    const std::string dir = ScratchDir();
    SmallBookIn(dir);
    // Most rows name a book that is there and sound, so the command line alone is what is refused.
    // Among the edge cases, "-3" is taken as the value of --depth and not as an unknown option,
    // "8o" and "2x" show that a number with letters behind it is no number, and 65536 is one above
    // the largest port.
    const struct {
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {{}, "no book file named"},
        {{"--tree"}, "no book file named"},
        {{"--bogus", kSmall}, "unknown option \"--bogus\""},
        {{kSmall, "-x"}, "unknown option \"-x\""},
        {{"--tree", "--check", kSmall}, "--tree and --check don't go together"},
        {{"--depth", "3", kSmall}, "--depth goes with --tree only"},
        {{"--tree", kSmall, "--depth"}, "--depth needs a number of plies"},
        {{"--tree", kSmall, "--depth", "0"},
         "--depth needs a whole number of plies from 1 up, not \"0\""},
        {{"--tree", kSmall, "--depth=2x"},
         "--depth needs a whole number of plies from 1 up, not \"2x\""},
        {{"--tree", kSmall, "--depth", "-3"},
         "--depth needs a whole number of plies from 1 up, not \"-3\""},
        {{"--check", kSmall, "e4"}, "--check takes the book file alone, no moves"},
        {{"--serve", "--json", kSmall}, "--serve and --json don't go together"},
        {{"--serve", "--tree", kSmall}, "--serve and --tree don't go together"},
        {{"--serve", kSmall, "e4"}, "--serve takes the book file alone, no moves"},
        {{"--port", "80", kSmall}, "--port goes with --serve only"},
        {{"--bind=::", kSmall}, "--bind goes with --serve only"},
        {{"--serve", kSmall, "--port"}, "--port needs a port number"},
        {{"--serve", kSmall, "--port", "65536"},
         "--port needs a port number from 0 to 65535, not \"65536\""},
        {{"--serve", kSmall, "--port=8o"},
         "--port needs a port number from 0 to 65535, not \"8o\""},
        {{"--serve", kSmall, "--bind="}, "--bind needs an address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ExpectRun(RunOnBook(dir, kSmall, c.arguments), 2, "",
                  std::string("moxbook-info: ") + c.reason + "\n" + kUsageText);
    }
}

TEST(InfoUsage, HelpGoesToStandardOutput) {
    const std::string dir = ScratchDir();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-h"}, {"--tree", "x.book", "--help"}}) {
        // x.book doesn't exist, and the run still ends with 0: --help is answered before a book is
        // opened, wherever it stands among the arguments. The text begins with the usage and goes
        // on with more, so its start is compared and the list of exit codes looked for.
        const InfoRun run = RunInfo(arguments, dir);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.substr(0, std::string(kUsageText).size()), kUsageText);
        EXPECT_NE(run.out.find("\nExit codes:\n  0  done; --check: the book is sound\n"),
                  std::string::npos);
    }
}

TEST(InfoUsage, VersionGoesToStandardOutputAndOpensNothing) {
    const std::string dir = ScratchDir();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"}, {"--check", "missing.book", "--version"}}) {
        const InfoRun run = RunInfo(arguments, dir);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
        // Has to be changed together with the program's version.
        EXPECT_EQ(run.out, "moxbook-info 1.4\n");
    }
    // No book is made in this test, so a file found here could come from the run alone.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// "--" ends the options, so a book whose name begins with "-" can be named.
TEST(InfoUsage, DoubleDashEndsTheOptions) {
    const std::string dir = ScratchDir();
    MakeSmallBook(dir + "/-odd.book");
    // Without "--" the name would be read as an unknown option and the run would end with 2.
    EXPECT_EQ(RunOnBook(dir, "-odd.book", {"--check", "--", "-odd.book"}).out,
              "-odd.book: sound, 3 nodes, 6 edges\n");
}

// A report that cannot be written (standard output on a full disk) is an
// error with exit code 5, for every command that writes one; a run that
// failed before it had a report keeps its own code. A closed pipe ends the
// program by SIGPIPE, as it does other filters.
TEST(InfoOutput, AReportThatCannotBeWrittenExits5) {
    const std::string dir = ScratchDir();
    std::string bytes = ReadFileBytes(SmallBookIn(dir));
    // 50 is above the 42 edges that fit a block, so --check has problems to report.
    bytes[72] = 50;  // the root's edge count
    WriteFileBytes(dir + "/damaged.book", bytes);
    const std::string failed =
        "moxbook-info: Error: Failed to write standard output: No space left on device\n";
    // Code 5 takes the place of 0 and of the 1 for problems found, since in both cases a report
    // was lost. Runs whose message goes to standard error have nothing to write on standard output
    // and keep their codes 1, 2 and 3.
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        std::string err;
    } cases[] = {
        {{kSmall}, 5, failed},
        {{kSmall, "e4"}, 5, failed},
        {{"--tree", kSmall}, 5, failed},
        {{"--check", kSmall}, 5, failed},
        {{"--help"}, 5, failed},
        {{"--version"}, 5, failed},
        // The problems found (exit code 1) are a report lost too.
        {{"--check", "damaged.book"}, 5, failed},
        // A move not in the book is told on standard error alone.
        {{kSmall, "e4", "e5", "Nf3", "Nc6"},
         1,
         "moxbook-info: move 4, \"Nc6\", is not in the book: the book's line ends after 1. e4 "
         "e5 2. Nf3\n"},
        {{"--tree", kSmall, "--depth", "x"}, 2, ""},
        {{"missing.book"},
         3,
         "moxbook-info: cannot open \"missing.book\" for reading: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        // With false as the last argument standard output is a full device; with true, as below,
        // it is a pipe that nobody reads.
        const RunResult run =
            RunProgramWithUnwritableOutput(MOXBOOK_INFO_EXE, c.arguments, dir, false);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // The row for code 2 leaves `err` empty, because the usage text follows the reason; the
        // beginning of the message is enough here, as the usage tests compare all of it.
        if (c.exitCode == 2) {
            EXPECT_EQ(run.err.find("moxbook-info: "), 0u) << run.err;  // the usage follows
        } else {
            EXPECT_EQ(run.err, c.err);
        }
    }
    const RunResult piped =
        RunProgramWithUnwritableOutput(MOXBOOK_INFO_EXE, {"--tree", kSmall}, dir, true);
    // -1 stands for a program ended by a signal, which leaves no exit code. Nothing is on standard
    // error, because the program ends in the write itself and doesn't get to its error message.
    EXPECT_EQ(piped.exitCode, -1);
    EXPECT_EQ(piped.err, "");
}

}  // namespace
}  // namespace app::test
