// A book file given where a PGN file goes is merged into the book being
// written: the built tool run on books it made, on books laid out here and on
// damaged ones, with its exact output and the lines the book holds after it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "book/book_check.h"
#include "book/opening_book.h"
#include "chess/san_text.h"
#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace app::test {
namespace {

using book::BookEdge;

// Every edge of a book, depth first in the order of its lists, a line each:
// the moves from the root, the sides, the count, and "+" for a child node.
void AddLines(book::OpeningBook& book, book::NodeId node, const std::string& line,
              std::string& out) {
    for (const BookEdge& edge : EdgesOf(book, node)) {
        const std::string moves = line + " " + chess::MoveToCoordinates(edge.move);
        out += moves + " " + std::to_string(edge.sides) + " " + std::to_string(edge.count) +
               (edge.child != 0 ? " +\n" : "\n");
        if (edge.child > 0) AddLines(book, edge.child, moves, out);
    }
}

std::string BookLines(const std::string& path) {
    book::OpeningBook book;
    if (!book.OpenBookReadOnly(path)) return "cannot open " + path;
    std::string out;
    AddLines(book, 0, "", out);
    return out;
}

// Success when the two texts are equal; otherwise their first differing line.
testing::AssertionResult SameLines(const std::string& expected, const std::string& actual) {
    if (expected == actual) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    const std::size_t start = expected.rfind('\n', at) == std::string::npos
                                  ? 0
                                  : expected.rfind('\n', at > 0 ? at - 1 : 0) + 1;
    auto lineAt = [start](const std::string& text) {
        const std::size_t end = text.find('\n', start);
        return start >= text.size()
                   ? std::string("(the end)")
                   : text.substr(start, end == std::string::npos ? end : end - start);
    };
    return testing::AssertionFailure() << "first difference: expected \"" << lineAt(expected)
                                       << "\", found \"" << lineAt(actual) << "\"";
}

// The path of `file` as seen from `dir`, where the tool runs.
std::string From(const std::string& dir, const std::filesystem::path& file) {
    return std::filesystem::relative(file, dir).string();
}

std::string ImportLines(const std::string& path, const std::string& sides, int nodesAfter) {
    return "\nImporting " + path + " as " + sides + ".\nBook now contains " +
           std::to_string(nodesAfter) + " nodes\n";
}

class BookMerge : public testing::Test {
protected:
    void SetUp() override { dir_ = ScratchDir(); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Pgn(const std::string& name, const std::string& text) const {
        WriteFileBytes(Path(name), text);
    }
    RunResult Run(const std::vector<std::string>& arguments) const {
        return RunTool(arguments, dir_);
    }
    // Makes `book` with the tool from the arguments after it.
    void Make(const std::string& book, std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), book);
        const RunResult run = Run(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    // Merging the book of `b` into the book of `a` against importing a then
    // b into one book, under the same options.
    void ExpectMergeEqualsImport(const std::vector<std::string>& a,
                                 const std::vector<std::string>& b,
                                 const std::vector<std::string>& options) {
        for (const char* name : {"a.book", "b.book", "both.book"})
            std::filesystem::remove(Path(name));
        Make("a.book", a);
        Make("b.book", b);
        // The options of a's arguments end with them, as for a run of its own.
        std::vector<std::string> both = a;
        for (const char* argument : {"-WB", "-DEPTH", "15"}) both.push_back(argument);
        for (const std::string& argument : options) both.push_back(argument);
        for (const std::string& argument : b) both.push_back(argument);
        Make("both.book", both);
        std::vector<std::string> merge = options;
        merge.push_back("b.book");
        Make("a.book", merge);
        const std::string expected = BookLines(Path("both.book"));
        EXPECT_NE(expected, "");
        EXPECT_TRUE(SameLines(expected, BookLines(Path("a.book"))));
        for (const std::string& problem : book::CheckBookFile(Path("a.book"))) {
            ADD_FAILURE() << problem;
        }
    }

    std::string dir_;
};

// The main property, on the example games: each file's book merged into the
// book of the files before it gives the book that imports them all, line for
// line, with the same sides and counts in the same order; so do the options
// in force for the merge (sides, depth) as for the import.
TEST_F(BookMerge, MergingABookGivesWhatImportingItsGamesGives) {
    std::vector<std::string> files;
    for (const std::string& pgn : ExamplePgnFiles(EXAMPLES_DIR)) files.push_back(From(dir_, pgn));
    ASSERT_GE(files.size(), 3u);
    ExpectMergeEqualsImport({files[0]}, {files[1]}, {});
    ExpectMergeEqualsImport({files[0], files[1]}, {files[2]}, {});
    ExpectMergeEqualsImport({"-W", files[1]}, {"-B", files[2]}, {});
    ExpectMergeEqualsImport({files[2]}, {files[0]}, {"-DEPTH", "6"});
    ExpectMergeEqualsImport({files[0]}, {files[1]}, {"-DEPTH", "1"});
    ExpectMergeEqualsImport({"-DEPTH", "20", files[1]}, {"-DEPTH", "20", files[0]},
                            {"-DEPTH", "20"});
}

// The recipe for imports too big for one process: shards imported side by
// side into books of their own, merged in their order at the end.
TEST_F(BookMerge, ShardsImportedApartAndMergedGiveTheWholeImport) {
    std::vector<std::string> files;
    const std::filesystem::path games = std::filesystem::path(SHARED_DATA_DIR) / "pgn/games";
    for (const char* name :
         {"Capablanca.pgn", "London1851.pgn", "tatamast22.pgn", "WorldChamp1886.pgn"}) {
        if (std::filesystem::exists(games / name)) files.push_back(From(dir_, games / name));
    }
    if (files.size() < 4) GTEST_SKIP() << "the master games of ../shared/data are not there";
    std::vector<std::string> whole = {"whole.book"};
    std::vector<std::string> merge = {"merged.book"};
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string shard = "shard" + std::to_string(i) + ".book";
        Make(shard, {files[i]});
        whole.push_back(files[i]);
        merge.push_back(shard);
    }
    ASSERT_EQ(Run(whole).exitCode, 0);
    const RunResult run = Run(merge);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(SameLines(BookLines(Path("whole.book")), BookLines(Path("merged.book"))));
    EXPECT_TRUE(book::CheckBookFile(Path("merged.book")).empty());
}

// The same on the opening lines of ../shared/data, read compressed: books of
// tens of thousands of lines, over many edge blocks.
TEST_F(BookMerge, MergingEqualsImportingOnTheOpeningLines) {
    const std::filesystem::path openings = std::filesystem::path(SHARED_DATA_DIR) / "pgn/openings";
    const std::filesystem::path two = openings / "2moves_v2.pgn.xz";
    const std::filesystem::path eight = openings / "8moves_v3.pgn.xz";
    if (!std::filesystem::exists(two) || !std::filesystem::exists(eight)) {
        GTEST_SKIP() << "the opening lines of ../shared/data are not there";
    }
    ExpectMergeEqualsImport({"-B", From(dir_, two)}, {"-DEPTH", "8", From(dir_, eight)},
                            {"-DEPTH", "8"});
}

// Sides: those of the source's edge that are also in force; an edge left
// with none is left out with everything below it. Counts add up; with
// -NOCOUNT the target's edges keep theirs and new ones take the source's.
TEST_F(BookMerge, SidesMeetCountsAddAndNoCountKeepsTheTargets) {
    Pgn("w.pgn", "1. e4 e5 2. Nf3 *\n1. e4 c5 *\n1. e4 c5 *\n");
    Pgn("b.pgn", "1. d4 d5 *\n1. e4 e5 *\n");
    Make("source.book", {"-W", "w.pgn", "-B", "b.pgn"});
    // e4 (both, 4) [e5 (both, 2) [Nf3 (white)], c5 (white, 2)]; d4 (black) [d5]
    // For black: d4 and its d5, e4 and e5 with its child node, not Nf3, not c5.

    Make("target.book", {"-DEPTH", "1", "b.pgn"});  // e4 and d4 with empty children
    RunResult run = Run({"target.book", "-B", "source.book"});
    EXPECT_EQ(run.out, BannerLines() + BookReport("target.book", 3, 2) +
                           ImportLines("source.book", "black", 4));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(BookLines(Path("target.book")),
              " d2d4 3 2 +\n"
              " d2d4 d7d5 2 1\n"
              " e2e4 3 5 +\n"
              " e2e4 e7e5 2 2 +\n");

    std::filesystem::remove(Path("target.book"));
    Make("target.book", {"b.pgn"});
    run = Run({"target.book", "-NOCOUNT", "-W", "source.book"});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(BookLines(Path("target.book")),
              " d2d4 3 1 +\n"
              " d2d4 d7d5 3 1\n"
              " e2e4 3 1 +\n"
              " e2e4 e7e5 3 1 +\n"
              " e2e4 e7e5 g1f3 1 1\n"
              " e2e4 c7c5 1 2\n");
}

// Counts stop at 65535, as a move merged that often would; a new edge takes
// the source's count even when it is that high.
TEST_F(BookMerge, CountsStopAtTheLimit) {
    const chess::Move e4 = Mv("e2e4", chess::kPawn);
    const chess::Move d4 = Mv("d2d4", chess::kPawn);
    {
        book::OpeningBook source;
        ASSERT_TRUE(source.OpenBook(Path("source.book"), true));
        ASSERT_TRUE(
            source.MergeEdge(0, book::EdgeUpdate::To(e4, book::kBothSides, 0, true, 65000)) >= 0);
        ASSERT_TRUE(source.MergeEdge(0, book::EdgeUpdate::To(d4, book::kWhite, 0, true, 65535)) >=
                    0);
        book::OpeningBook target;
        ASSERT_TRUE(target.OpenBook(Path("target.book"), true));
        ASSERT_TRUE(target.MergeEdge(0, book::EdgeUpdate::To(e4, book::kBlack, 0, true, 1000)) >=
                    0);
    }
    const RunResult run = Run({"target.book", "source.book", "source.book"});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(BookLines(Path("target.book")),
              " e2e4 3 65535\n"
              " d2d4 1 65535\n");
}

// The book being written is never merged into itself, under whatever name;
// the message says so and the book stays as it was.
TEST_F(BookMerge, ABookIsNotMergedIntoItself) {
    Pgn("g.pgn", "1. e4 e5 *\n");
    Make("a.book", {"g.pgn"});
    const std::string before = ReadFileBytes(Path("a.book"));
    ASSERT_EQ(::link(Path("a.book").c_str(), Path("hard.book").c_str()), 0);
    std::filesystem::create_directory(Path("sub"));
    std::filesystem::create_symlink("../a.book", Path("sub/link.book"));
    for (const char* name : {"a.book", "./a.book", "hard.book", "sub/link.book", "sub/../a.book"}) {
        SCOPED_TRACE(name);
        const RunResult run = Run({"a.book", name});
        EXPECT_EQ(run.out, BannerLines() + BookReport("a.book", 2, 2) +
                               ImportLines(name, "white and black", 2));
        EXPECT_EQ(run.err, std::string("Error: Book file \"") + name +
                               "\" is the book being written: a book cannot be merged into "
                               "itself\n\n");
        EXPECT_EQ(run.exitCode, 6);  // an input refused
        EXPECT_TRUE(SameBytes(before, ReadFileBytes(Path("a.book"))));
    }
}

// A damaged source is refused whole, before the target is touched; the run
// goes on with the next argument. The cases are books laid out by hand, each
// with one fault that a merge would follow into trouble.
TEST_F(BookMerge, ADamagedSourceIsRefusedAndTheTargetUntouched) {
    const chess::Move e4 = Mv("e2e4", chess::kPawn);
    const chess::Move e5 = Mv("e7e5", chess::kPawn);
    struct Damage {
        const char* name;
        void (*lay)(BookImage& image, chess::Move e4, chess::Move e5);
        const char* problem;
    };
    const Damage kDamages[] = {
        {"child-past-the-nodes",
         [](BookImage& image, chess::Move m, chess::Move) {
             image.Link(64, 0, 16);
             image.Node(72, 1, 584);
             image.Edge(584, m, 3, 1, 7);
             image.Link(576, 0, 20);
             image.Chunk(596, 0, 492);
         },
         "node 0: edge 0 leads to node 7, which the book does not have"},
        {"child-is-its-own-parent",
         [](BookImage& image, chess::Move m, chess::Move r) {
             image.Link(64, 0, 24);
             image.Node(72, 1, 584);
             image.Node(80, 1, 596);
             image.Edge(584, m, 3, 1, 1);
             image.Edge(596, r, 3, 1, 1);
             image.Link(576, 0, 32);
             image.Chunk(608, 0, 480);
         },
         "node 1 is reached by more than one edge"},
        {"list-outside-the-edge-blocks",
         [](BookImage& image, chess::Move, chess::Move) {
             image.Link(64, 0, 16);
             image.Node(72, 1, 96);
         },
         "node 0: its list at 96 is in no edge block"},
    };
    Pgn("g.pgn", "1. d4 d5 *\n");
    Make("target.book", {"g.pgn"});
    const std::string before = ReadFileBytes(Path("target.book"));
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        BookImage image;
        damage.lay(image, e4, e5);
        const std::string source = std::string(damage.name) + ".book";
        WriteFileBytes(Path(source), image.Bytes());
        const RunResult run = Run({"target.book", source});
        EXPECT_EQ(run.out, BannerLines() + BookReport("target.book", 2, 2) +
                               ImportLines(source, "white and black", 2));
        EXPECT_EQ(run.err, "Error: Book file \"" + source + "\" is damaged (" + damage.problem +
                               "); nothing merged\n\n");
        EXPECT_EQ(run.exitCode, 6);  // an input that could not be read
        EXPECT_TRUE(SameBytes(before, ReadFileBytes(Path("target.book"))));
    }
}

// A header and nothing after it, or a file that only looks like a book at a
// glance: the first is a damaged book, the second a PGN file.
TEST_F(BookMerge, OnlyTheWholeHeaderMakesABook) {
    Make("target.book", {});
    const std::string before = ReadFileBytes(Path("target.book"));
    WriteFileBytes(Path("short.book"), std::string("MOXBK01\0", 8));
    Pgn("blank.pgn", "MOXBK02 \n\n1. e4 *\n");
    const RunResult run = Run({"target.book", "short.book", "blank.pgn"});
    EXPECT_EQ(run.out, BannerLines() + BookReport("target.book", 1, 2) +
                           ImportLines("short.book", "white and black", 1) +
                           ImportLines("blank.pgn", "white and black", 1));
    EXPECT_EQ(run.err,
              "Error: Book file \"short.book\" is damaged (the file (8 bytes) is too short for "
              "the 64-byte header); nothing merged\n\n"
              "Warning: Line 1: Invalid move: 1. \"MOXBK02\" -- game truncated\n\n");
    EXPECT_TRUE(SameBytes(before, ReadFileBytes(Path("target.book"))));

    // The header tells, not the name.
    Pgn("g.pgn", "1. e4 e5 *\n");
    Make("source.book", {"g.pgn"});
    std::filesystem::copy_file(Path("source.book"), Path("games.pgn"));
    EXPECT_EQ(Run({"target.book", "games.pgn"}).err, "");
    EXPECT_EQ(BookLines(Path("target.book")), BookLines(Path("source.book")));
}

// A source that another program is writing is refused at once, untouched.
TEST_F(BookMerge, ASourceBeingWrittenIsRefused) {
    Pgn("g.pgn", "1. e4 e5 *\n");
    Make("source.book", {"g.pgn"});
    Make("target.book", {});
    book::OpeningBook writer;
    ASSERT_TRUE(writer.OpenBook(Path("source.book"), true));
    const RunResult run = Run({"target.book", "source.book"});
    EXPECT_EQ(run.err,
              "Error: Book file \"source.book\" is being written by another program; nothing "
              "merged\n\n");
    EXPECT_TRUE(SameBytes(NewBookBytes(), ReadFileBytes(Path("target.book"))));
    writer.CloseBook();
    EXPECT_EQ(Run({"target.book", "source.book"}).err, "");
    EXPECT_EQ(BookLines(Path("target.book")), BookLines(Path("source.book")));
}

// Moves that are not legal where they stand, as an old version left them
// when it merged games from set-up positions at the root, or a move code
// that no game gives: each is left out with the lines below it.
TEST_F(BookMerge, MovesNotLegalWhereTheyStandAreLeftOut) {
    const chess::Move promotion =
        chess::MakeMoveCode(52, 60, chess::kPawn, 0, 0, 0, chess::kQueen);  // e7e8q
    {
        book::OpeningBook source;
        ASSERT_TRUE(source.OpenBook(Path("source.book"), true));
        ASSERT_EQ(source.MergeEdge(0, book::EdgeUpdate::WithChild(Mv("e2e4", chess::kPawn),
                                                                  book::kBothSides, true)),
                  1);
        ASSERT_TRUE(source.MergeEdge(1, book::EdgeUpdate::To(Mv("e7e5", chess::kPawn),
                                                             book::kBothSides, 0, true)) >= 0);
        ASSERT_EQ(source.MergeEdge(
                      1, book::EdgeUpdate::WithChild(Mv("e2e4", chess::kPawn), book::kBlack, true)),
                  2);
        ASSERT_TRUE(source.MergeEdge(2, book::EdgeUpdate::To(Mv("d2d4", chess::kPawn), book::kWhite,
                                                             0, true)) >= 0);
        ASSERT_EQ(source.MergeEdge(0, book::EdgeUpdate::WithChild(promotion, book::kWhite, true)),
                  3);
        ASSERT_TRUE(source.MergeEdge(3, book::EdgeUpdate::To(Mv("a7a6", chess::kPawn), book::kBlack,
                                                             0, true)) >= 0);
        // A knight move that says it takes a pawn.
        ASSERT_TRUE(
            (source.MergeEdge(0, book::EdgeUpdate::To(Mv("g1f3", chess::kKnight, chess::kPawn),
                                                      book::kWhite, 0, true)) >= 0));
        ASSERT_TRUE(source.MergeEdge(0, book::EdgeUpdate::To(Mv("d2d4", chess::kPawn), book::kWhite,
                                                             0, true)) >= 0);
    }
    const RunResult run = Run({"target.book", "source.book"});
    EXPECT_EQ(run.out, BannerLines() + BookReport("target.book", 1, 2) +
                           ImportLines("source.book", "white and black", 2));
    EXPECT_EQ(run.err,
              "Warning: 3 moves not legal in their position left out, with the lines below "
              "them\n\n");
    EXPECT_EQ(BookLines(Path("target.book")),
              " e2e4 3 1 +\n"
              " e2e4 e7e5 3 1\n"
              " d2d4 1 1\n");
}

// A move that finds its node full is named, left out with its lines, and
// the rest of the source is merged.
TEST_F(BookMerge, AMoveThatFindsItsNodeFullIsNamedAndTheRestMerged) {
    // The position after these six plies has 45 moves for white.
    const std::string line = "1. Na3 c6 2. e3 Nf6 3. Qg4 Nd5 4. ";
    const char* moves[] = {"b3",  "b4",   "c3",  "c4",  "d3",    "d4",  "f3",  "f4",  "g3",
                           "h3",  "h4",   "e4",  "Nh3", "Nf3",   "Ne2", "Nc4", "Nb5", "Nb1",
                           "Be2", "Bd3",  "Bc4", "Bb5", "Ba6",   "Rb1", "Qh4", "Qh5", "Qg5",
                           "Qg6", "Qxg7", "Qf5", "Qe6", "Qxd7+", "Qf4", "Qe4", "Qd4", "Qc4",
                           "Qb4", "Qa4",  "Qf3", "Qe2", "Qd1",   "Qg3"};
    std::string text;
    for (const char* move : moves) text += line + move + " *\n";
    Pgn("full.pgn", text);
    Pgn("more.pgn", line + "Kd1 Nc3 *\n" + line + "Qg3 *\n" + line + "Ke2 *\n1. e4 *\n");
    Make("target.book", {"full.pgn"});
    Make("source.book", {"more.pgn"});
    const RunResult run = Run({"target.book", "source.book"});
    EXPECT_EQ(run.out, BannerLines() + BookReport("target.book", 7, 2) +
                           ImportLines("source.book", "white and black", 7));
    EXPECT_EQ(run.err,
              "Error: 1. Na3 c6 2. e3 Nf6 3. Qg4 Nd5 4. Kd1 not added: its node holds 42 moves "
              "(the lines below it are left out too)\n"
              "Error: 1. Na3 c6 2. e3 Nf6 3. Qg4 Nd5 4. Ke2 not added: its node holds 42 moves "
              "(the lines below it are left out too)\n\n");
    const std::string lines = BookLines(Path("target.book"));
    EXPECT_NE(lines.find(" b1a3 3 45 +\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(" f6d5 g4g3 3 2\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\n e2e4 3 1\n"), std::string::npos) << lines;
    EXPECT_TRUE(book::CheckBookFile(Path("target.book"), {true}).empty());
}

// Books of both versions merge into books of both versions: each stores the
// moves in its own order.
TEST_F(BookMerge, BooksOfEitherVersionMergeIntoEither) {
    const chess::Move e4 = Mv("e2e4", chess::kPawn);
    const chess::Move c5 = Mv("c7c5", chess::kPawn);
    BookImage old(1);
    old.Link(64, 0, 24);
    old.Node(72, 1, 584);
    old.Edge(584, Version1Stored(e4), 3, 2, 1);
    old.Node(80, 1, 596);
    old.Edge(596, Version1Stored(c5), 2, 1, 0);
    old.Link(576, 0, 32);
    old.Chunk(608, 0, 480);
    WriteFileBytes(Path("old.book"), old.Bytes());
    WriteFileBytes(Path("old-target.book"), NewBookBytes(1));
    Pgn("g.pgn", "1. e4 c5 2. Nf3 *\n");
    Make("new.book", {"g.pgn"});

    EXPECT_EQ(Run({"new.book", "old.book"}).err, "");
    EXPECT_EQ(BookLines(Path("new.book")),
              " e2e4 3 3 +\n"
              " e2e4 c7c5 3 2 +\n"
              " e2e4 c7c5 g1f3 3 1\n");
    EXPECT_EQ(Run({"old-target.book", "new.book"}).err, "");
    EXPECT_EQ(BookLines(Path("old-target.book")), BookLines(Path("new.book")));
    EXPECT_EQ(ReadFileBytes(Path("old-target.book")).substr(0, 8), std::string("MOXBK01\0", 8));
}

}  // namespace
}  // namespace app::test
