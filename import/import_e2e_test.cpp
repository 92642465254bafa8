// Imports end to end: the built tool run on small PGN files, with its exact
// output, error text, exit code and the book it leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "book/book_check.h"
#include "book/opening_book.h"
#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace app::test {
namespace {

using book::BookEdge;

const chess::Move kE4 = Mv("e2e4", chess::kPawn);
const chess::Move kE5 = Mv("e7e5", chess::kPawn);
const chess::Move kC5 = Mv("c7c5", chess::kPawn);
const chess::Move kD4 = Mv("d2d4", chess::kPawn);
const chess::Move kNf3 = Mv("g1f3", chess::kKnight);
const chess::Move kNc6 = Mv("b8c6", chess::kKnight);

// What standard output holds for one PGN file argument.
std::string ImportLines(const std::string& path, const std::string& sides, int nodesAfter) {
    return "\nImporting " + path + " as " + sides + ".\nBook now contains " +
           std::to_string(nodesAfter) + " nodes\n";
}

std::string WarningLine(const std::string& argument) {
    return "Warning: Invalid parameter \"" + argument + "\" ignored\n";
}

// A scratch folder with a book and the PGN files of one test.
class ImportRun : public testing::Test {
protected:
    void SetUp() override { dir_ = ScratchDir(); }
    // Whatever a test imported, the book it leaves is sound.
    void TearDown() override {
        book_.CloseBook();
        const std::string path = dir_ + "/opening.book";
        if (!FileExists(path)) return;
        for (const std::string& problem : book::CheckBookFile(path)) ADD_FAILURE() << problem;
    }
    void Pgn(const std::string& name, const std::string& text) {
        WriteFileBytes(dir_ + "/" + name, text);
    }
    RunResult Run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "opening.book");
        return RunTool(arguments, dir_);
    }
    std::string BookBytes() { return ReadFileBytes(dir_ + "/opening.book"); }
    // The book after the run, open for inspection.
    book::OpeningBook& Book() {
        book_.CloseBook();
        EXPECT_TRUE(book_.OpenBook(dir_ + "/opening.book", true));
        return book_;
    }
    // Expects the run to have created the book and imported each file in turn.
    void ExpectImports(const RunResult& run, const std::string& importLines,
                       const std::string& err = "", int exitCode = 0) {
        EXPECT_EQ(run.out, BannerLines() + BookReport("opening.book", 1, 2) + importLines);
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(run.exitCode, exitCode);
    }

    std::string dir_;
    book::OpeningBook book_;
};

void ExpectEdge(const BookEdge& edge, chess::Move move, int sides, int count, bool hasChild) {
    EXPECT_EQ(edge.move, move);
    EXPECT_EQ(edge.sides, sides);
    EXPECT_EQ(edge.count, count);
    EXPECT_EQ(edge.child != 0, hasChild);
}

// The import's job is the book: a standard output that is closed (a reader
// that has seen enough, as `| head -n 1`) or full stops nothing, and nothing
// more is said about it. Every file is imported as with a writable output.
TEST_F(ImportRun, AnOutputThatCannotBeWrittenStopsNothing) {
    // Each file warns: standard error is still written.
    Pgn("a.pgn", "1. e4 e5 2. Ke3 *\n");
    Pgn("b.pgn", "1. d4 d5 2. Kd3 *\n");
    Pgn("c.pgn", "1. c4 c5 2. Kc3 *\n");
    const std::vector<std::string> arguments = {"opening.book", "a.pgn", "-W", "b.pgn", "c.pgn"};
    const RunResult written = RunTool(arguments, dir_);
    ASSERT_EQ(written.exitCode, 0);
    ASSERT_NE(written.err, "");
    const std::string book = BookBytes();
    for (const bool brokenPipe : {true, false}) {
        SCOPED_TRACE(brokenPipe ? "closed pipe" : "/dev/full");
        std::filesystem::remove(dir_ + "/opening.book");
        const RunResult run =
            RunProgramWithUnwritableOutput(MOXBOOK_EXE, arguments, dir_, brokenPipe);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, written.err);
        EXPECT_TRUE(SameBytes(book, BookBytes()));
    }
}

TEST_F(ImportRun, FilesWithoutGamesLeaveTheBookEmpty) {
    Pgn("empty.pgn", "");
    Pgn("blank.pgn", "\n\n   \n\t\n");
    Pgn("comment.pgn", "; nothing but a comment\n{ and another one }\n");
    const RunResult run = Run({"empty.pgn", "blank.pgn", "comment.pgn"});
    ExpectImports(run, ImportLines("empty.pgn", "white and black", 1) +
                           ImportLines("blank.pgn", "white and black", 1) +
                           ImportLines("comment.pgn", "white and black", 1));
    EXPECT_TRUE(SameBytes(NewBookBytes(), BookBytes()));
}

TEST_F(ImportRun, GameWithoutMovesChangesNothing) {
    Pgn("nomoves.pgn", "[Event \"Forfeit\"]\n[Result \"1-0\"]\n\n1-0\n\n[Event \"Empty\"]\n\n*\n");
    ExpectImports(Run({"nomoves.pgn"}), ImportLines("nomoves.pgn", "white and black", 1));
    EXPECT_TRUE(SameBytes(NewBookBytes(), BookBytes()));
}

TEST_F(ImportRun, DepthZeroOrBelowAddsNothingButStillCollectsMessages) {
    Pgn("bad.pgn", "[Event \"A\"]\n\n1. e4 e5 *\n\n[Event \"B\"]\n\n1. e4 e5\n2. Ke3 *\n");
    const std::string warning = "Warning: Line 8: Invalid move: 2. \"Ke3\" -- game truncated\n\n";
    const RunResult run = Run({"-DEPTH", "0", "bad.pgn"});
    ExpectImports(run, ImportLines("bad.pgn", "white and black", 1), warning);
    EXPECT_TRUE(SameBytes(NewBookBytes(), BookBytes()));
}

TEST_F(ImportRun, DepthOneGivesOneEdgePerFirstMove) {
    Pgn("games.pgn", "1. e4 e5 *\n\n1. d4 *\n\n1. e4 c5 2. Nf3 *\n");
    ExpectImports(Run({"-depth", "1", "games.pgn"}),
                  ImportLines("games.pgn", "white and black", 2));
    book::OpeningBook& book = Book();
    const std::vector<BookEdge> root = EdgesOf(book, 0);
    ASSERT_EQ(root.size(), 2u);
    ExpectEdge(root[0], kE4, 3, 2, true);
    ExpectEdge(root[1], kD4, 3, 1, false);
    EXPECT_EQ(root[0].child, 1);
    EXPECT_TRUE(EdgesOf(book, 1).empty());
}

TEST_F(ImportRun, SharedFirstMoveIsCountedTwice) {
    Pgn("games.pgn", "1. e4 e5 *\n1. e4 c5 *\n");
    ExpectImports(Run({"games.pgn"}), ImportLines("games.pgn", "white and black", 2));
    book::OpeningBook& book = Book();
    const std::vector<BookEdge> root = EdgesOf(book, 0);
    ASSERT_EQ(root.size(), 1u);
    ExpectEdge(root[0], kE4, 3, 2, true);
    const std::vector<BookEdge> replies = EdgesOf(book, root[0].child);
    ASSERT_EQ(replies.size(), 2u);
    ExpectEdge(replies[0], kE5, 3, 1, false);
    ExpectEdge(replies[1], kC5, 3, 1, false);
}

TEST_F(ImportRun, SameFileAgainDoublesCountsOrWithNoCountLeavesThem) {
    Pgn("games.pgn", "1. e4 e5 2. Nf3 *\n1. e4 c5 *\n1. d4 *\n");
    ASSERT_EQ(Run({"games.pgn"}).exitCode, 0);
    const std::string once = BookBytes();

    RunResult run = Run({"-NOCOUNT", "games.pgn"});
    EXPECT_EQ(run.out, BannerLines() + BookReport("opening.book", 3, 2) +
                           ImportLines("games.pgn", "white and black", 3));
    EXPECT_TRUE(SameBytes(once, BookBytes()));  // same sides, no counts: not a bit changes

    run = Run({"games.pgn"});
    EXPECT_EQ(run.out, BannerLines() + BookReport("opening.book", 3, 2) +
                           ImportLines("games.pgn", "white and black", 3));
    EXPECT_EQ(BookBytes().size(), once.size());
    book::OpeningBook& book = Book();
    const std::vector<BookEdge> root = EdgesOf(book, 0);
    ASSERT_EQ(root.size(), 2u);
    ExpectEdge(root[0], kE4, 3, 4, true);
    ExpectEdge(root[1], kD4, 3, 2, false);
    const std::vector<BookEdge> replies = EdgesOf(book, root[0].child);
    ASSERT_EQ(replies.size(), 2u);
    ExpectEdge(replies[0], kE5, 3, 2, true);
    ExpectEdge(replies[1], kC5, 3, 2, false);
    ExpectEdge(EdgesOf(book, replies[0].child).at(0), kNf3, 3, 2, false);
}

TEST_F(ImportRun, NoCountAppliesOnlyToTheFilesAfterIt) {
    Pgn("games.pgn", "1. e4 e5 2. Nf3 *\n1. e4 c5 *\n");
    ASSERT_EQ(Run({"games.pgn"}).exitCode, 0);
    const std::string once = BookBytes();
    std::filesystem::remove(dir_ + "/opening.book");

    const RunResult run = Run({"games.pgn", "-NOCOUNT", "games.pgn", "games.pgn"});
    ExpectImports(run, ImportLines("games.pgn", "white and black", 3) +
                           ImportLines("games.pgn", "white and black", 3) +
                           ImportLines("games.pgn", "white and black", 3));
    EXPECT_TRUE(SameBytes(once, BookBytes()));

    std::filesystem::remove(dir_ + "/opening.book");
    ASSERT_EQ(Run({"games.pgn", "games.pgn"}).exitCode, 0);
    const std::vector<BookEdge> root = EdgesOf(Book(), 0);
    ASSERT_EQ(root.size(), 1u);
    ExpectEdge(root[0], kE4, 3, 4, true);
}

TEST_F(ImportRun, LongerGameGivesTheEndingEdgeAChild) {
    Pgn("short.pgn", "1. e4 e5 *\n");
    Pgn("longer.pgn", "1. e4 e5 2. Nf3 *\n");
    ExpectImports(Run({"short.pgn", "longer.pgn"}),
                  ImportLines("short.pgn", "white and black", 2) +
                      ImportLines("longer.pgn", "white and black", 3));
    book::OpeningBook& book = Book();
    const std::vector<BookEdge> replies = EdgesOf(book, 1);
    ASSERT_EQ(replies.size(), 1u);
    ExpectEdge(replies[0], kE5, 3, 2, true);
    EXPECT_EQ(replies[0].child, 2);
    const std::vector<BookEdge> third = EdgesOf(book, 2);
    ASSERT_EQ(third.size(), 1u);
    ExpectEdge(third[0], kNf3, 3, 1, false);
}

TEST_F(ImportRun, VariationIsMergedFromItsOwnNode) {
    Pgn("var.pgn", "1. e4 e5 (1... c5 2. Nf3) 2. Nf3 Nc6 *\n");
    ExpectImports(Run({"var.pgn"}), ImportLines("var.pgn", "white and black", 5));
    book::OpeningBook& book = Book();
    // Depth first: e4 -> 1, e5 -> 2, Nf3 -> 3, then the variation's c5 -> 4.
    ASSERT_EQ(EdgesOf(book, 0).size(), 1u);
    const std::vector<BookEdge> replies = EdgesOf(book, 1);
    ASSERT_EQ(replies.size(), 2u);
    ExpectEdge(replies[0], kE5, 3, 1, true);
    ExpectEdge(replies[1], kC5, 3, 1, true);
    EXPECT_EQ(replies[0].child, 2);
    EXPECT_EQ(replies[1].child, 4);
    ExpectEdge(EdgesOf(book, 2).at(0), kNf3, 3, 1, true);
    ExpectEdge(EdgesOf(book, 3).at(0), kNc6, 3, 1, false);
    ASSERT_EQ(EdgesOf(book, 4).size(), 1u);
    ExpectEdge(EdgesOf(book, 4)[0], kNf3, 3, 1, false);
}

TEST_F(ImportRun, TruncatedGameKeepsItsMovesAndWarnsAfterTheFile) {
    Pgn("cut.pgn",
        "[Event \"Cut\"]\n\n1. e4 e5 2. Nf3 Qxe1 3. Bc4 *\n\n"
        "[Event \"Next\"]\n\n1. d4 d5 *\n");
    const std::string err = "Warning: Line 3: Invalid move: 2... \"Qxe1\" -- game truncated\n\n";
    ExpectImports(Run({"cut.pgn"}), ImportLines("cut.pgn", "white and black", 4), err);
    book::OpeningBook& book = Book();
    const std::vector<BookEdge> root = EdgesOf(book, 0);
    ASSERT_EQ(root.size(), 2u);
    ExpectEdge(root[0], kE4, 3, 1, true);
    ExpectEdge(root[1], kD4, 3, 1, true);
    ExpectEdge(EdgesOf(book, 2).at(0), kNf3, 3, 1, false);  // Nf3 ended the kept moves

    // On a console the warning comes between the import line and the result line.
    std::filesystem::remove(dir_ + "/opening.book");
    EXPECT_EQ(RunToolCombined({"opening.book", "cut.pgn"}, dir_),
              BannerLines() + BookReport("opening.book", 1, 2) +
                  "\nImporting cut.pgn as white and black.\n" + err +
                  "Book now contains 4 nodes\n");
}

// The 43 games of the full-list test: each plays a different white move in
// the position after 1. Na3 c6 2. e3 Nf6 3. Qg4 Nd5, which has 45.
std::string FortyThreeMovesAtOneNode() {
    const char* moves[] = {"b3",  "b4",   "c3",  "c4",  "d3",    "d4",  "f3",  "f4",  "g3",
                           "h3",  "h4",   "e4",  "Nh3", "Nf3",   "Ne2", "Nc4", "Nb5", "Nb1",
                           "Be2", "Bd3",  "Bc4", "Bb5", "Ba6",   "Rb1", "Qh4", "Qh5", "Qg5",
                           "Qg6", "Qxg7", "Qf5", "Qe6", "Qxd7+", "Qf4", "Qe4", "Qd4", "Qc4",
                           "Qb4", "Qa4",  "Qf3", "Qe2", "Qd1",   "Qg3", "Kd1"};
    std::string text;
    for (const char* move : moves) {
        text += std::string("1. Na3 c6 2. e3 Nf6 3. Qg4 Nd5 4. ") + move + " *\n\n";
    }
    return text;
}

// A move that a full node cannot take stops its game's merge there, with the
// line the game ended on; what fit stays, and the next game is imported.
TEST_F(ImportRun, FortyThirdMoveAtANodeStopsItsGameOnly) {
    // The 44th game's main line does not fit either, and its variation, next
    // in the merge, is left out with it; its result stands two lines on.
    Pgn("full.pgn", FortyThreeMovesAtOneNode() +
                        "1. Na3 c6 2. e3 Nf6 3. Qg4 Nd5 4. Qh3\n(4. b3 a6)\n*\n\n1. e4 e5 *\n");
    Pgn("after.pgn", "1. e4 *\n");
    const RunResult run = Run({"full.pgn", "after.pgn"});
    ExpectImports(run,
                  ImportLines("full.pgn", "white and black", 8) +
                      ImportLines("after.pgn", "white and black", 8),
                  "Error: Line 85: Failed to add game tree to file\n"
                  "Error: Line 89: Failed to add game tree to file\n\n");
    book::OpeningBook& book = Book();
    // The 43rd and 44th games raised the counts of their first six moves
    // before their seventh found no room; no node was made for it.
    const std::vector<BookEdge> root = EdgesOf(book, 0);
    ASSERT_EQ(root.size(), 2u);
    ExpectEdge(root[0], Mv("b1a3", chess::kKnight), 3, 44, true);
    ExpectEdge(root[1], kE4, 3, 2, true);
    const std::vector<BookEdge> full = EdgesOf(book, 6);
    ASSERT_EQ(full.size(), 42u);
    ExpectEdge(full[0], Mv("b2b3", chess::kPawn), 3, 1, false);
    EXPECT_EQ(full[41].move, Mv("g4g3", chess::kQueen));
}

// A game from a set-up position is read and checked, warned about on the
// line a bad start position would be named on, and not merged: the root
// keeps its room for games from the initial position, which merge as usual,
// also when their FEN gives other move counters.
TEST_F(ImportRun, GamesFromASetUpPositionStayOutOfTheBook) {
    std::string text;
    const char* queenMoves[] = {"Qb4", "Qc4", "Qf4", "Qg4", "Qh4", "Qd1", "Qd2", "Qd3",
                                "Qd6", "Qd7", "Qc3", "Qb2", "Qe5", "Qf6", "Qg7", "Qc5",
                                "Qb6", "Qe3", "Qf2", "Qg1", "Kg1", "Kg2", "Kh2"};
    for (const char* move : queenMoves) {
        text += "[Event \"Set up\"]\n[FEN \"k7/8/8/8/3Q4/8/8/7K w - - 0 1\"]\n\n1. ";
        text += move;
        text += " *\n\n";
    }
    text += "[FEN \"k7/8/8/8/3Q4/8/8/7K w - - 0 1\"]\n1. Qd5 Kb8 2. Qxa9 *\n\n";
    text += "[FEN \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 7 30\"]\n1. d4 *\n\n";
    text += "1. e4 e5 *\n";
    Pgn("setup.pgn", text);
    std::string err;
    for (int game = 0; game < 23; ++game) {
        err += "Warning: Line " + std::to_string(4 + 5 * game) +
               ": Game from a set-up position not added\n";
    }
    err +=
        "Warning: Line 117: Invalid move: 2. \"Qxa9\" -- game truncated\n"
        "Warning: Line 117: Game from a set-up position not added\n\n";
    ExpectImports(Run({"setup.pgn"}), ImportLines("setup.pgn", "white and black", 2), err);
    book::OpeningBook& book = Book();
    const std::vector<BookEdge> root = EdgesOf(book, 0);
    ASSERT_EQ(root.size(), 2u);
    ExpectEdge(root[0], kD4, 3, 1, false);
    ExpectEdge(root[1], kE4, 3, 1, true);
    ExpectEdge(EdgesOf(book, 1).at(0), kE5, 3, 1, false);

    book.CloseBook();

    // A bad start position still ends the file, on the same line.
    Pgn("bad.pgn", "[Event \"Set up\"]\n[FEN \"K7/8/8/8/3Q4/8/8/7K w - - 0 1\"]\n\n1. Qb4 *\n");
    const RunResult run = Run({"bad.pgn"});
    EXPECT_EQ(run.err, "Error: Line 4: Invalid start position\n\n");
}

TEST_F(ImportRun, AcceptedOptionsPrintNothingAndTakeEffect) {
    // Ten plies; depth 8 keeps eight of them, each followed by another move.
    Pgn("ten.pgn", "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 *\n");
    const RunResult run =
        Run({"-W", "/w", "-Wb", "/BW", "-b", "/B", "-Depth", "8", "/NOCOUNT", "ten.pgn"});
    ExpectImports(run, ImportLines("ten.pgn", "black", 9));
    book::OpeningBook& book = Book();
    const std::vector<BookEdge> root = EdgesOf(book, 0);
    ASSERT_EQ(root.size(), 1u);
    ExpectEdge(root[0], kE4, book::kBlack, 1, true);
    EXPECT_TRUE(EdgesOf(book, 8).empty());
}

TEST_F(ImportRun, InvalidOptionsAreAnsweredAndIgnored) {
    Pgn("g.pgn", "1. e4 *\n");
    const std::string absolute = dir_ + "/g.pgn";
    const RunResult run = Run({"--", "--w", "-white", "-x", "-" + absolute, "-W-", "g.pgn"});
    EXPECT_EQ(run.out, BannerLines() + BookReport("opening.book", 1, 2) + WarningLine("--") +
                           WarningLine("--w") + WarningLine("-white") + WarningLine("-x") +
                           WarningLine("-" + absolute) + WarningLine("-W-") +
                           ImportLines("g.pgn", "white and black", 1));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
    ExpectEdge(EdgesOf(Book(), 0).at(0), kE4, 3, 1, false);
}

TEST_F(ImportRun, DepthAsTheLastArgumentIsInvalid) {
    Pgn("g.pgn", "1. e4 e5 *\n");
    const RunResult run = Run({"-DEPTH", "1", "g.pgn", "-DEPTH"});
    ExpectImports(run, ImportLines("g.pgn", "white and black", 2) + WarningLine("-DEPTH"));
}

// A game with a bad FEN, one with an unclosed variation and a crazyhouse
// game among a thousand good ones: the book of the good games, one message
// for each bad game, exit code 0; the same on one thread and on many.
TEST_F(ImportRun, BadGamesAmongAThousandCostOnlyThemselves) {
    static const char* const kMoves[] = {"e4", "d4", "c4", "Nf3", "g3", "b3", "f4", "Nc3"};
    static const char* const kReplies[] = {"e5", "d5", "c5", "Nf6", "g6", "e6", "c6", "b6"};
    std::string good[4];
    for (int i = 0; i < 1000; ++i) {
        std::string game = "[Event \"G" + std::to_string(i) + "\"]\n\n1. " + kMoves[i % 8] + " " +
                           kReplies[(i / 8) % 8] + " 2. a3 h6 " + (i % 3 == 0 ? "(2... a6) " : "") +
                           "*\n\n";
        good[i * 4 / 1000] += game;
    }
    const std::string badFen = "[Event \"bad\"]\n[FEN \"8/8/8 w\"]\n\n1. e4 e5 2. Qh5 *\n\n";
    const std::string unclosed = "[Event \"open\"]\n\n1. d4 (1. h4 h5 2. Rh3\n\n";
    const std::string crazyhouse =
        "[Event \"zh\"]\n[Variant \"Crazyhouse\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bc4 B@d4 0-1\n\n";
    Pgn("good.pgn", good[0] + good[1] + good[2] + good[3]);
    const std::string mixed =
        good[0] + badFen + good[1] + unclosed + good[2] + crazyhouse + good[3];
    Pgn("mixed.pgn", mixed);
    ASSERT_EQ(Run({"good.pgn"}).exitCode, 0);
    const std::string goodBook = BookBytes();
    // Lines: each good game takes 4; the bad ones follow the 250th, 500th
    // and 750th.
    const std::string messages =
        "Error: Line 1004: Invalid start position\n"
        "Error: Line 2010: Missing ')' after variation\n"
        "Warning: Line 3013: Invalid move: 3... \"B\" -- game truncated\n"
        "Warning: Line 3013: Game of variant \"Crazyhouse\" not added\n"
        "\n";
    std::filesystem::remove(dir_ + "/opening.book");
    const RunResult threaded = Run({"mixed.pgn"});
    EXPECT_EQ(threaded.exitCode, 0);
    EXPECT_EQ(threaded.err, messages);
    EXPECT_TRUE(SameBytes(goodBook, BookBytes()));
    std::filesystem::remove(dir_ + "/opening.book");
    const RunResult single = RunToolWithInput({"opening.book", "-"}, dir_, mixed, true);
    EXPECT_EQ(single.exitCode, 0);
    EXPECT_EQ(single.err, messages);
    EXPECT_TRUE(SameBytes(goodBook, BookBytes()));
}

// The crazyhouse game of the shared collection: read with the messages of
// any game (its first drop refused as a move), nothing of it merged.
TEST_F(ImportRun, TheSharedCrazyhouseGameAddsNothing) {
    const std::filesystem::path source = std::filesystem::path(SHARED_DATA_DIR) / "pgn" / "quirks" /
                                         "knightvuillaume-jannlee-zh-lichess.pgn";
    if (!std::filesystem::exists(source)) GTEST_SKIP() << "no shared data at " << source;
    const RunResult run = Run({source.string()});
    ExpectImports(run, ImportLines(source.string(), "white and black", 1),
                  "Warning: Line 17: Invalid move: 9... \"@\" -- game truncated\n"
                  "Warning: Line 17: Game of variant \"Crazyhouse\" not added\n\n");
    EXPECT_TRUE(SameBytes(NewBookBytes(), BookBytes()));
}

// A depth is digits alone; any other value is warned about, changes
// nothing and is read as the argument it is. The GNU long forms are other
// spellings of the options, taking effect where they stand.
TEST_F(ImportRun, DepthValuesAndLongForms) {
    // Three plies: 3 nodes at depth 2 or more, 2 at depth 1, 1 at depth 0.
    Pgn("g.pgn", "1. e4 e5 2. Nf3 *\n");
    const std::string both = "white and black";
    const std::string missing10abc =
        "Failed to open PGN book file: 10abc: No such file or directory\n\n";
    const auto invalidDepth = [](const std::string& value) {
        return "Warning: Invalid depth \"" + value + "\" ignored\n";
    };
    struct Case {
        std::vector<std::string> arguments;
        std::string out;  // after the book report
        std::string err;
        int exitCode;
    };
    const Case cases[] = {
        {{"-DEPTH", "g.pgn"}, invalidDepth("g.pgn") + ImportLines("g.pgn", both, 3), "", 0},
        {{"-DEPTH", "-W", "g.pgn"}, invalidDepth("-W") + ImportLines("g.pgn", "white", 3), "", 0},
        {{"-DEPTH", "-3", "g.pgn"},
         invalidDepth("-3") + WarningLine("-3") + ImportLines("g.pgn", both, 3),
         "",
         0},
        {{"-DEPTH", "10abc", "g.pgn"},
         invalidDepth("10abc") + ImportLines("10abc", both, 1) + ImportLines("g.pgn", both, 3),
         missing10abc,
         6},
        {{"/depth", "", "g.pgn"},
         invalidDepth("") + ImportLines("", both, 1) + ImportLines("g.pgn", both, 3),
         "Failed to open PGN book file: : No such file or directory\n\n",
         6},
        {{"-DEPTH", "0", "g.pgn"}, ImportLines("g.pgn", both, 1), "", 0},
        {{"-DEPTH", "1", "g.pgn"}, ImportLines("g.pgn", both, 2), "", 0},
        {{"--depth", "1", "g.pgn"}, ImportLines("g.pgn", both, 2), "", 0},
        {{"--depth=1", "g.pgn"}, ImportLines("g.pgn", both, 2), "", 0},
        {{"--depth=0", "--depth", "1", "g.pgn"}, ImportLines("g.pgn", both, 2), "", 0},
        {{"--depth", "-B", "g.pgn"}, invalidDepth("-B") + ImportLines("g.pgn", "black", 3), "", 0},
        {{"--depth=x", "g.pgn"}, invalidDepth("x") + ImportLines("g.pgn", both, 3), "", 0},
        {{"--depth=", "g.pgn"}, invalidDepth("") + ImportLines("g.pgn", both, 3), "", 0},
        {{"--depth=1", "--depth=1x", "g.pgn"},
         invalidDepth("1x") + ImportLines("g.pgn", both, 2),
         "",
         0},
        // As the last argument, an invalid parameter as ever.
        {{"g.pgn", "--depth"}, ImportLines("g.pgn", both, 3) + WarningLine("--depth"), "", 0},
        {{"g.pgn", "-DEPTH"}, ImportLines("g.pgn", both, 3) + WarningLine("-DEPTH"), "", 0},
        {{"--white", "g.pgn", "--black", "g.pgn", "--both", "--nocount", "g.pgn"},
         ImportLines("g.pgn", "white", 3) + ImportLines("g.pgn", "black", 3) +
             ImportLines("g.pgn", both, 3),
         "",
         0},
        // Long forms are written in lower case; others are invalid.
        {{"--Depth", "1", "g.pgn"},
         WarningLine("--Depth") + ImportLines("1", both, 1) + ImportLines("g.pgn", both, 3),
         "Failed to open PGN book file: 1: No such file or directory\n\n",
         6},
        {{"--wb", "--w", "g.pgn"},
         WarningLine("--wb") + WarningLine("--w") + ImportLines("g.pgn", both, 3),
         "",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        std::filesystem::remove(dir_ + "/opening.book");
        ExpectImports(Run(c.arguments), c.out, c.err, c.exitCode);
    }
    // The long forms make the very book the short ones make.
    std::string games;
    for (const char* line : {"1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 6. Re1 b5 *",
                             "1. d4 Nf6 2. c4 e6 3. Nc3 Bb4 4. e3 O-O 5. Bd3 d5 6. Nf3 c5 *"}) {
        games += std::string(line) + "\n\n";
    }
    Pgn("long.pgn", games);
    const auto bookOf = [&](const std::vector<std::string>& arguments) {
        std::filesystem::remove(dir_ + "/opening.book");
        EXPECT_EQ(Run(arguments).exitCode, 0);
        return BookBytes();
    };
    const std::string shortForms =
        bookOf({"-W", "-DEPTH", "10", "long.pgn", "-NOCOUNT", "long.pgn"});
    EXPECT_TRUE(SameBytes(
        shortForms, bookOf({"--white", "--depth", "10", "long.pgn", "--nocount", "long.pgn"})));
    EXPECT_TRUE(SameBytes(shortForms,
                          bookOf({"--white", "--depth=10", "long.pgn", "--nocount", "long.pgn"})));
    EXPECT_FALSE(SameBytes(shortForms, bookOf({"-W", "long.pgn", "-NOCOUNT", "long.pgn"})));
}

TEST_F(ImportRun, OptionsAfterTheLastFileOnlyWarn) {
    Pgn("g.pgn", "1. e4 *\n");
    const RunResult run = Run({"g.pgn", "-W", "-q", "-NOCOUNT", "/NoCount", "-z"});
    ExpectImports(
        run, ImportLines("g.pgn", "white and black", 1) + WarningLine("-q") + WarningLine("-z"));
}

TEST_F(ImportRun, SideOptionsHoldUntilChanged) {
    Pgn("a.pgn", "1. e4 *\n");
    Pgn("b.pgn", "1. d4 *\n");
    Pgn("c.pgn", "1. e4 *\n");
    const RunResult run = Run({"-W", "a.pgn", "-B", "b.pgn", "c.pgn"});
    ExpectImports(run, ImportLines("a.pgn", "white", 1) + ImportLines("b.pgn", "black", 1) +
                           ImportLines("c.pgn", "black", 1));
    const std::vector<BookEdge> root = EdgesOf(Book(), 0);
    ASSERT_EQ(root.size(), 2u);
    ExpectEdge(root[0], kE4, book::kWhite | book::kBlack, 2, false);
    ExpectEdge(root[1], kD4, book::kBlack, 1, false);
}

TEST_F(ImportRun, UnopenablePgnFileIsReportedAndTheRunGoesOn) {
    Pgn("g.pgn", "1. e4 *\n");
    std::filesystem::create_directory(dir_ + "/folder.pgn");
    const RunResult run = Run({"missing.pgn", "folder.pgn", "g.pgn"});
    ExpectImports(run,
                  ImportLines("missing.pgn", "white and black", 1) +
                      ImportLines("folder.pgn", "white and black", 1) +
                      ImportLines("g.pgn", "white and black", 1),
                  "Failed to open PGN book file: missing.pgn: No such file or directory\n\n"
                  "Failed to open PGN book file: folder.pgn: Is a directory\n\n",
                  6);
    EXPECT_EQ(EdgesOf(Book(), 0).size(), 1u);

    std::filesystem::remove(dir_ + "/opening.book");
    EXPECT_EQ(RunToolCombined({"opening.book", "missing.pgn"}, dir_),
              BannerLines() + BookReport("opening.book", 1, 2) +
                  "\nImporting missing.pgn as white and black.\n"
                  "Failed to open PGN book file: missing.pgn: No such file or directory\n\n"
                  "Book now contains 1 nodes\n");
}

// Reading /proc/self/mem from its start fails (EIO), the way a damaged disk
// or a lost network share would; the reader's error reaches the user rather
// than the import finishing as if the file had ended.
TEST_F(ImportRun, PgnFileThatCannotBeReadIsAnError) {
    const std::string unreadable =
        std::filesystem::path("/proc/self/mem").lexically_relative(dir_).string();
    Pgn("g.pgn", "1. e4 *\n");
    const RunResult run = Run({unreadable, "g.pgn"});
    ExpectImports(
        run,
        ImportLines(unreadable, "white and black", 1) + ImportLines("g.pgn", "white and black", 1),
        "Error: Line 1: Failed to read the PGN file\n\n", 6);
}

// A line far longer than any stack of calls per ply would survive.
TEST_F(ImportRun, HundredThousandPlyGameWithHugeDepth) {
    std::string text = "[Event \"Knights shuffle\"]\n\n";
    const char* shuffle[] = {"Nf3", "Nf6", "Ng1", "Ng8"};
    constexpr int kPlies = 100000;
    for (int ply = 0; ply < kPlies; ++ply) {
        if (ply % 2 == 0) text += std::to_string(ply / 2 + 1) + ". ";
        text += shuffle[ply % 4];
        text += ply % 16 == 15 ? "\n" : " ";
    }
    text += "*\n";
    Pgn("long.pgn", text);
    const RunResult run = Run({"-DEPTH", "1000000", "long.pgn"});
    ExpectImports(run, ImportLines("long.pgn", "white and black", kPlies));
    book::OpeningBook& book = Book();
    EXPECT_EQ(book.GetNodeCount(), kPlies);
    const std::vector<BookEdge> last = EdgesOf(book, kPlies - 1);
    ASSERT_EQ(last.size(), 1u);
    ExpectEdge(last[0], Mv("f6g8", chess::kKnight), 3, 1, false);
}

TEST(Examples, BundledGamesImportWithoutAWarning) {
    const std::string dir = ScratchDir();
    std::vector<std::string> arguments = {"opening.book"};
    std::string expectedLines;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
        if (entry.path().extension() == ".pgn") {
            arguments.push_back(std::filesystem::relative(entry.path(), dir).string());
            ++files;
        }
    }
    ASSERT_GT(files, 0) << "no examples in " << EXAMPLES_DIR;
    const RunResult run = RunTool(arguments, dir);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.find("Warning"), std::string::npos) << run.out;
    book::OpeningBook book;
    ASSERT_TRUE(book.OpenBook(dir + "/opening.book", true));
    EXPECT_GT(book.GetNodeCount(), 100);
}

}  // namespace
}  // namespace app::test

namespace app::test {
namespace {

// The public master-game files, when they are there: every file imports, the
// tool ends normally, each message is a whole warning or error line, and the
// book is sound.
TEST(SharedData, MasterGamesImportIntoASoundBook) {
    const std::filesystem::path games = std::filesystem::path(SHARED_DATA_DIR) / "pgn/games";
    std::error_code error;
    if (!std::filesystem::is_directory(games, error)) {
        GTEST_SKIP() << "no public data at " << games;
    }
    const std::string dir = ScratchDir();
    std::vector<std::string> arguments = {"opening.book"};
    for (const auto& entry : std::filesystem::directory_iterator(games)) {
        if (entry.path().extension() == ".pgn") {
            arguments.push_back(std::filesystem::relative(entry.path(), dir).string());
        }
    }
    std::sort(arguments.begin() + 1, arguments.end());
    const RunResult run = RunTool(arguments, dir);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.find("Warning: Invalid parameter"), std::string::npos);
    std::size_t start = 0;
    while (start < run.err.size()) {
        const std::size_t end = run.err.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "unfinished line in: " << run.err;
        const std::string line = run.err.substr(start, end - start);
        EXPECT_TRUE(line.empty() || line.rfind("Warning: Line ", 0) == 0 ||
                    line.rfind("Error: ", 0) == 0)
            << line;
        start = end + 1;
    }
    book::CheckOptions options;
    options.allowUnreachedNodes = true;  // a refused 43rd move leaves its new node behind
    for (const std::string& problem : book::CheckBookFile(dir + "/opening.book", options)) {
        ADD_FAILURE() << problem;
    }
    book::OpeningBook book;
    ASSERT_TRUE(book.OpenBook(dir + "/opening.book", true));
    EXPECT_GT(book.GetNodeCount(), 5000);
}

}  // namespace
}  // namespace app::test
