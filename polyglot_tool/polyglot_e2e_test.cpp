// moxbook-polyglot, run as a user runs it, with polyglot itself as the second
// opinion: for drawn games, polyglot make-book's book put in our order is our
// export byte for byte, and polyglot dump-book reads both alike. Then the
// command line's texts and exit codes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "book/opening_book.h"
#include "chess/position.h"
#include "cli/version.h"
#include "polyglot/polyglot_book.h"
#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace app::test {
namespace {

// An absolute path, so that the search path plays no part and the check in HavePolyglot looks at
// the same file the tests later run.
constexpr const char* kPolyglot = "/usr/games/polyglot";

// X_OK asks whether this user may execute the file; one that exists without that permission counts
// as not installed, and the tests skip instead of failing when they run it.
bool HavePolyglot() { return ::access(kPolyglot, X_OK) == 0; }

// A macro and not a function because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper alone, and the test would go on to run a program that is not
// there.
#define SKIP_WITHOUT_POLYGLOT()                                                  \
    if (!HavePolyglot()) {                                                       \
        GTEST_SKIP() << kPolyglot << " is not installed, the second opinion of " \
                     << "these tests (tools/install-deps.sh test installs it)";  \
    }

// The program runs with `dir` as its working folder, so the tests can name books by bare names and
// look for the results under dir + "/". Messages that quote a file name then hold the short name,
// whatever the scratch folder is called.
RunResult RunPolyglotTool(const std::vector<std::string>& arguments, const std::string& dir) {
    return RunProgram(MOXBOOK_POLYGLOT_EXE, arguments, dir);
}

// Whole texts are compared, not parts of them, so an extra note or a missing newline fails too.
// The checks are EXPECT, so one wrong exit code still shows both outputs.
void ExpectRun(const RunResult& run, int exitCode, const std::string& out, const std::string& err) {
    EXPECT_EQ(run.exitCode, exitCode);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, err);
}

// The bytes of a polyglot book with its entries in our order.
std::string InOurOrder(const std::string& bytes) {
    // Goes through decoded entries, since the order is defined on their fields: load each one,
    // sort, and store them back at 16 bytes apiece.
    std::vector<polyglot::Entry> entries;
    // The bound asks for a whole entry: with 48 bytes `at` takes 0, 16 and 32, and with 50 the
    // last two bytes are not read.
    for (std::size_t at = 0; at + polyglot::kEntrySize <= bytes.size();
         at += polyglot::kEntrySize) {
        entries.push_back(
            polyglot::LoadEntry(reinterpret_cast<const unsigned char*>(bytes.data() + at)));
    }
    // ComesBefore puts lower keys first and, under one key, the heavier move first: with weights
    // 65535 and 60000 at the same key, the first comes before the second even though its move code
    // is the larger one.
    std::sort(entries.begin(), entries.end(), polyglot::ComesBefore);
    // Sized by the input and not by the entries, so the result has the same length as the input;
    // bytes after the last whole entry would come out as zeros.
    std::string sorted(bytes.size(), '\0');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        polyglot::StoreEntry(entries[i], reinterpret_cast<unsigned char*>(sorted.data() + 16 * i));
    }
    return sorted;
}

// The pairs (key, move) of a polyglot book, sorted.
std::vector<std::pair<std::uint64_t, polyglot::MoveCode>> PairsOf(const std::string& bytes) {
    // Weight and learn value are dropped, which lets two books be compared by the moves they hold
    // alone. A pair that occurs twice stays twice, so a doubled entry still makes the lists
    // differ.
    std::vector<std::pair<std::uint64_t, polyglot::MoveCode>> pairs;
    for (std::size_t at = 0; at + polyglot::kEntrySize <= bytes.size();
         at += polyglot::kEntrySize) {
        const polyglot::Entry e =
            polyglot::LoadEntry(reinterpret_cast<const unsigned char*>(bytes.data() + at));
        pairs.emplace_back(e.key, e.move);
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// polyglot dump-book's lines for one colour, without the first line (which
// names the file).
std::string DumpLines(const std::string& dir, const std::string& bin, const char* colour) {
    // The name carries book and colour, as in "ours5.bin.white.txt", so the four dumps of one
    // comparison don't overwrite each other.
    const std::string out = bin + "." + colour + ".txt";
    const RunResult run =
        RunProgram(kPolyglot, {"dump-book", "-bin", bin, "-color", colour, "-out", out}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string text = ReadFileBytes(dir + "/" + out);
    // Two empty dumps would compare as equal and prove nothing, so an empty one is an error here
    // already.
    EXPECT_FALSE(text.empty());
    // Without a newline, find gives npos, and npos + 1 wraps to 0: the whole text is returned. If
    // the only newline is the last character, the cut is at text.size(), which substr accepts,
    // giving an empty string.
    return text.substr(std::min(text.size(), text.find('\n') + 1));
}

// Imports `pgn` (drawn games) into a fresh book to `depth` plies, exports it,
// and compares with polyglot make-book's book of the same games.
void ExpectSameAsMakeBook(const std::string& dir, const std::string& pgn, int depth) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    // The depth is part of the names because one test calls this several times in the same folder;
    // a book left from a smaller depth would otherwise be merged into. "sorted.bin" and "back.bin"
    // carry no depth and are written anew by each call.
    const std::string book = "d" + std::to_string(depth) + ".book";
    const std::string ours = "ours" + std::to_string(depth) + ".bin";
    const std::string theirs = "theirs" + std::to_string(depth) + ".bin";
    ASSERT_EQ(RunTool({book, "-DEPTH", std::to_string(depth), pgn}, dir).exitCode, 0);
    // Taken before the export, so that the comparison after it shows that exporting leaves the
    // book file as it was.
    const std::string bookBytes = ReadFileBytes(dir + "/" + book);
    const RunResult exported = RunPolyglotTool({"export", book, ours}, dir);
    EXPECT_EQ(exported.exitCode, 0);
    EXPECT_EQ(exported.err, "");
    EXPECT_TRUE(SameBytes(bookBytes, ReadFileBytes(dir + "/" + book))) << "export wrote the book";

    // The two programs must select the same moves: -max-ply is the depth of our import, and
    // -min-game 1 keeps moves played in a single game, as an export without --min-count does.
    const RunResult made = RunProgram(kPolyglot,
                                      {"make-book", "-pgn", pgn, "-bin", theirs, "-max-ply",
                                       std::to_string(depth), "-min-game", "1"},
                                      dir);
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    const std::string ourBytes = ReadFileBytes(dir + "/" + ours);
    const std::string sorted = InOurOrder(ReadFileBytes(dir + "/" + theirs));
    // Stops here when the export wrote nothing, since two empty books would pass the comparison
    // below.
    ASSERT_FALSE(ourBytes.empty());
    EXPECT_TRUE(SameBytes(sorted, ourBytes));
    const std::size_t entries = ourBytes.size() / 16;
    // rfind with start 0 looks at the beginning of the text only, so this is a prefix check: the
    // entry count must agree with the file's size, 160 bytes being 10 entries, while the number of
    // positions after it is left open.
    EXPECT_EQ(exported.out.rfind("Exported \"" + book + "\" to \"" + ours +
                                     "\": " + std::to_string(entries) + " entries, ",
                                 0),
              0u)
        << exported.out;

    // dump-book reads a file, so the reordered bytes need one of their own. Both dumps then list
    // books in the same order, and a difference between them is one of content.
    WriteFileBytes(dir + "/sorted.bin", sorted);
    for (const char* colour : {"white", "black"}) {
        EXPECT_EQ(DumpLines(dir, ours, colour), DumpLines(dir, "sorted.bin", colour)) << colour;
    }

    // polyglot's book imported to the same depth, and exported again, gives
    // back its pairs (key, move).
    const std::string back = "back" + std::to_string(depth) + ".book";
    // The import is given make-book's file as it was written, not the sorted copy, so it must cope
    // with that program's own order of moves under a key.
    const RunResult imported =
        RunPolyglotTool({"import", theirs, back, "--depth", std::to_string(depth)}, dir);
    EXPECT_EQ(imported.exitCode, 0);
    EXPECT_EQ(imported.err, "");
    ASSERT_EQ(RunPolyglotTool({"export", back, "back.bin"}, dir).exitCode, 0);
    // Weights are left out of this comparison; what must survive import and export is the set of
    // moves at each position.
    EXPECT_EQ(PairsOf(ReadFileBytes(dir + "/back.bin")), PairsOf(sorted));
}

// The fixture's games transpose, castle both ways, take en passant both
// ways, promote to a queen and a knight, make a double step with no pawn
// beside it, and end before and after the depth.
TEST(PolyglotExportE2e, DrawnGamesGiveMakeBooksEntries) {
    SKIP_WITHOUT_POLYGLOT();
    const std::string dir = ScratchDir();
    // Depth 1 gives a book of the initial position's moves alone, while the larger depths reach
    // further into the games, so the cut is tried at several places along the same lines.
    for (int depth : {1, 5, 10, 40}) {
        ExpectSameAsMakeBook(dir, TESTDATA_DIR "/polyglot/drawn-games.pgn", depth);
    }
}

// 5,000 real opening lines, each made a draw.
TEST(PolyglotExportE2e, FiveThousandDrawnGamesAtDepthFifteen) {
    SKIP_WITHOUT_POLYGLOT();
    const std::string source = SHARED_DATA_DIR "/pgn/openings/bjbraams_chessdb_198350_lines.pgn.xz";
    // The collection and xz are extras of the machine, like polyglot itself: where one is absent
    // the test is skipped with the reason, not failed.
    if (!FileExists(source)) GTEST_SKIP() << source << " is not there";
    if (::access("/usr/bin/xz", X_OK) != 0) GTEST_SKIP() << "xz is not installed";
    const std::string dir = ScratchDir();
    // The first megabyte holds some 12,000 games.
    const RunResult unpacked =
        RunProgram("/bin/sh", {"-c", "xz -dc \"$0\" | head -c 1000000", source}, dir);
    // A pipeline's status is that of its last command, head, so xz being stopped when head closes
    // the pipe after a megabyte does not count as a failure. Too little text shows up later, in
    // the check on the number of games. The path is handed over as "$0", so the shell does not
    // split it at blanks.
    ASSERT_EQ(unpacked.exitCode, 0);
    const std::string& text = unpacked.out;
    // The first 5,000 games, each made a draw: its Result tag and its result
    // token (every game of the file has the tag, and its movetext on one line).
    std::string drawn;
    // Counts Result tags, one per game, and so reaches 5001 when the loop stops at the tag of the
    // game after the last one wanted.
    int games = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        // The megabyte usually ends in the middle of a line; that rest has no newline and is
        // dropped, not taken for a whole line.
        if (end == std::string::npos) break;
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (line.rfind("[Result ", 0) == 0) {
            // Stopping at the 5001st tag, not at the 5000th, lets the movetext of game 5000
            // through, as it follows its own tag.
            if (++games > 5000) break;
            drawn += "[Result \"1/2-1/2\"]\n";
            continue;
        }
        // The leading space makes sure that a whole token is matched. "1. e4 e5 1-0" is written as
        // "1. e4 e5" and then " 1/2-1/2"; a line that ends in "1/2-1/2" matches none of the three
        // and is copied unchanged.
        for (std::string_view result : {" 1-0", " 0-1", " *"}) {
            if (line.size() >= result.size() &&
                line.substr(line.size() - result.size()) == result) {
                // The moves are appended before `line` is pointed at the literal, which outlives
                // the view; the shared code after the loop then adds the new result and the
                // newline.
                line.remove_suffix(result.size());
                drawn.append(line);
                line = " 1/2-1/2";
                break;
            }
        }
        drawn.append(line);
        drawn += '\n';
    }
    // More than 5000 means the loop left at its break and not at the end of the text, so all 5000
    // games are there with their moves.
    ASSERT_GT(games, 5000);
    WriteFileBytes(dir + "/drawn.pgn", drawn);
    // Written to the scratch folder and named without it, as both programs run there.
    ExpectSameAsMakeBook(dir, "drawn.pgn", 15);
}

// A book through the book's own calls: 1. e4 e5, and black's e5 merged at the
// root (as an old book merged a game from a set-up position), with white's
// Nf3 below it.
void MakeBookWithASetUpGame(const std::string& path) {
    // The book is let go when this object ends with the function, which the callers need: they run
    // the tool on the same file straight after. The ASSERTs return from this helper alone, so a
    // caller would go on with a half-made book, though its test is already marked as failed.
    book::OpeningBook book;
    ASSERT_TRUE(book.OpenBook(path, true));
    const chess::Move e4 = Mv("e2e4", chess::kPawn);
    const chess::Move e5 = Mv("e7e5", chess::kPawn);
    const chess::Move nf3 = Mv("g1f3", chess::kKnight);
    // Node 0 is the root. WithChild gives the edge a node below it, and the result is that node's
    // id, which must be above 0 for more moves to be hung there.
    const book::NodeId afterE4 =
        book.MergeEdge(0, book::EdgeUpdate::WithChild(e4, book::kBothSides, true));
    ASSERT_GT(afterE4, 0);
    // An edge whose child is 0 has no node below it, so 0 is a good result here and a negative one
    // the failure.
    ASSERT_TRUE(book.MergeEdge(afterE4, book::EdgeUpdate::To(e5, book::kBothSides, 0, true)) >= 0);
    // At the root white is to move, so black's e7e5 can't be played there. The export has to leave
    // out this edge and also Nf3 below it, although Nf3 by itself would be legal in the initial
    // position.
    const book::NodeId setUp =
        book.MergeEdge(0, book::EdgeUpdate::WithChild(e5, book::kBothSides, true));
    ASSERT_GT(setUp, 0);
    ASSERT_TRUE(book.MergeEdge(setUp, book::EdgeUpdate::To(nf3, book::kBothSides, 0, true)) >= 0);
}

TEST(PolyglotExportE2e, MovesNotLegalWhereTheyStandAreLeftOutWithANote) {
    const std::string dir = ScratchDir();
    MakeBookWithASetUpGame(dir + "/a.book");
    // The book has four edges: e4 and the e5 after it are exported, the e5 at the root is the one
    // move noted, and Nf3 goes with it uncounted. The note is on the error stream and leaves the
    // exit code at 0.
    ExpectRun(RunPolyglotTool({"export", "a.book", "a.bin"}, dir), 0,
              "Exported \"a.book\" to \"a.bin\": 2 entries, 2 positions\n",
              "moxbook-polyglot: note: 1 move that is not legal where it stands was left out, "
              "with the lines below it\n");
    std::vector<polyglot::Entry> entries;
    std::string reason;
    ASSERT_TRUE(polyglot::ReadBookFile(dir + "/a.bin", entries, reason)) << reason;
    chess::Position start;
    chess::Position afterE4;
    afterE4.MakeMove(Mv("e2e4", chess::kPawn));
    // A move code is the from square times 64 plus the to square, with a1 as 0 and h8 as 63: e2 is
    // 12 and e4 is 28, so e2e4 is 12 * 64 + 28 = 796; e7e5, from 52 to 36, is 3364.
    const std::vector<polyglot::Entry> expected = {
        {polyglot::PositionKey(start), 12 << 6 | 28, 1, 0},
        {polyglot::PositionKey(afterE4), 52 << 6 | 36, 1, 0}};
    std::vector<polyglot::Entry> inKeyOrder = expected;
    // Puts the entries in the export's order, so the expectation doesn't depend on which of the
    // two hashed keys is the smaller.
    std::sort(inKeyOrder.begin(), inKeyOrder.end(), polyglot::ComesBefore);
    EXPECT_EQ(entries, inKeyOrder);
}

TEST(PolyglotToolE2e, CommandLineTextsAndExitCodes) {
    const std::string dir = ScratchDir();
    MakeBookWithASetUpGame(dir + "/a.book");
    // These names stand for files the tool must tell apart: one that exists but is no book, and
    // below it a folder in the place of the output.
    WriteFileBytes(dir + "/text.book", "no book at all\n");
    ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0755), 0);
    // Spelled out here and not taken from the program, so a change of the usage text has to be
    // made in the test as well. It is printed after a mistake in the arguments.
    const std::string usage =
        "Usage: moxbook-polyglot export BOOK OUT.bin [--min-count N] [--sides white|black]\n"
        "                                            [--to-move white|black] [--max-ply N]\n"
        "       moxbook-polyglot import IN.bin BOOK [--depth N] [--sides white|black|both]\n"
        "                                           [--nocount] [--all-lines]\n"
        "       moxbook-polyglot --help | -h | --version\n";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;
        std::string err;
    };
    const std::string p = "moxbook-polyglot: ";
    // Exit code 2 is for the command line and 3 for files that can't be used. The last case is a
    // mistake of the command line too, but its message stands alone, without the usage: "./a.book"
    // and "a.book" are different texts for one file, so comparing the names would not find it.
    const Case cases[] = {
        {"NoArguments", {}, 2, "", p + "no command given (export or import)\n" + usage},
        {"UnknownCommand",
         {"convert", "a.book"},
         2,
         "",
         p + "unknown command \"convert\" (export or import)\n" + usage},
        {"UnknownOption",
         {"export", "a.book", "a.bin", "--plies", "3"},
         2,
         "",
         p + "unknown option \"--plies\"\n" + usage},
        {"MissingOutput",
         {"export", "a.book"},
         2,
         "",
         p + "export takes a book file and an output file\n" + usage},
        {"MinCountZero",
         {"export", "a.book", "a.bin", "--min-count", "0"},
         2,
         "",
         p + "--min-count needs a whole number from 1 up, not \"0\"\n" + usage},
        {"SidesBoth",
         {"export", "a.book", "a.bin", "--sides=both"},
         2,
         "",
         p + "--sides needs white or black, not \"both\"\n" + usage},
        {"SidesWithoutValue",
         {"export", "a.book", "a.bin", "--sides"},
         2,
         "",
         p + "--sides needs a value\n" + usage},
        {"Version", {"--version"}, 0, "moxbook-polyglot " + std::string(kVersion) + "\n", ""},
        {"MissingBook",
         {"export", "missing.book", "a.bin"},
         3,
         "",
         p + "cannot open \"missing.book\" for reading: No such file or directory\n"},
        {"NoBook",
         {"export", "text.book", "a.bin"},
         3,
         "",
         p + "\"text.book\" is not a sound book file; moxbook-info --check \"text.book\" "
             "tells why\n"},
        {"OutputIsAFolder", {"export", "a.book", "folder"}, 3, "", p + "\"folder\" is a folder\n"},
        {"OutputIsTheBook",
         {"export", "a.book", "./a.book"},
         2,
         "",
         p + "\"./a.book\" is the book itself; name another output file\n"},
    };
    // Kept from before the loop and compared after each case, so the case that changed the book is
    // the one that is named.
    const std::string book = ReadFileBytes(dir + "/a.book");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRun(RunPolyglotTool(c.arguments, dir), c.exitCode, c.out, c.err);
        // None of these cases may leave an output behind. As a.bin is made by no earlier step of
        // the test either, its mere existence is enough to show a failure.
        EXPECT_FALSE(FileExists(dir + "/a.bin"));
        EXPECT_TRUE(SameBytes(book, ReadFileBytes(dir + "/a.book")));
    }
    // Help that was asked for is no error: it goes to standard output with exit code 0, while the
    // same usage after a mistake goes to the error stream with 2.
    const RunResult help = RunPolyglotTool({"--help"}, dir);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind(usage, 0), 0u);
    EXPECT_NE(help.out.find("\nExit codes:\n  0  done, also with notes"), std::string::npos);
    EXPECT_EQ(help.err, "");

    // A book that another program writes is refused at once.
    book::OpeningBook writer;
    // The book stays open in this process while the tool runs as another one, so the refusal comes
    // from a lock that works between processes. It stands last because the book is held until the
    // test ends.
    ASSERT_TRUE(writer.OpenBook(dir + "/a.book", true));
    ExpectRun(RunPolyglotTool({"export", "a.book", "a.bin"}, dir), 4, "",
              p + "\"a.book\" is being written by another program; try again when it is done\n");
    EXPECT_FALSE(FileExists(dir + "/a.bin"));
}

// The bytes of a polyglot book of `entries`, as they stand.
std::string BinBytes(const std::vector<polyglot::Entry>& entries) {
    // Entries are not sorted here, unlike in InOurOrder, because the import tests need books whose
    // keys are out of order. No entries give an empty string.
    std::string bytes(entries.size() * polyglot::kEntrySize, '\0');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        polyglot::StoreEntry(entries[i], reinterpret_cast<unsigned char*>(bytes.data() + 16 * i));
    }
    return bytes;
}

TEST(PolyglotImportE2e, ImportTextsAndExitCodes) {
    const std::string dir = ScratchDir();
    const std::string p = "moxbook-polyglot: ";
    chess::Position start;
    chess::Position afterE4;
    afterE4.MakeMove(Mv("e2e4", chess::kPawn));
    const std::uint64_t root = polyglot::PositionKey(start);
    const std::uint64_t e4 = polyglot::PositionKey(afterE4);
    // 1. e4 e5, 1. d4; and two entries not legal where they stand: black's
    // e5 at the root, and a1a1.
    std::vector<polyglot::Entry> entries = {{root, 12 << 6 | 28, 2, 0},
                                            {root, 11 << 6 | 27, 1, 0},
                                            {root, 52 << 6 | 36, 1, 0},
                                            {e4, 52 << 6 | 36, 1, 0},
                                            {e4, 0, 1, 0}};
    // Sorts by key alone, as the import insists on keys in order, and stable, so the moves of one
    // position stay as listed above: e4, d4, then the illegal e5.
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const polyglot::Entry& a, const polyglot::Entry& b) { return a.key < b.key; });
    WriteFileBytes(dir + "/in.bin", BinBytes(entries));
    // Five entries less the two illegal ones are three merged moves. The two nodes are the root
    // and the position after 1. e4, the one position reached that has entries of its own.
    ExpectRun(RunPolyglotTool({"import", "in.bin", "new.book"}, dir), 0,
              "Imported \"in.bin\" into \"new.book\": 3 moves merged, book now contains 2 nodes\n",
              p + "note: 2 entries whose move is not legal in their position were skipped\n");
    book::OpeningBook imported;
    ASSERT_TRUE(imported.OpenBookReadOnly(dir + "/new.book"));
    // The weight 2 of e4 has become the edge's count. d4 leads to a position without entries in
    // the file, so its edge has child 0, and both edges are for both sides as no --sides was
    // given.
    const std::vector<book::BookEdge> rootEdges = EdgesOf(imported, 0);
    ASSERT_EQ(rootEdges.size(), 2u);
    EXPECT_EQ(rootEdges[0].move, Mv("e2e4", chess::kPawn));
    EXPECT_EQ(rootEdges[0].count, 2);
    EXPECT_EQ(rootEdges[0].sides, book::kBothSides);
    EXPECT_EQ(rootEdges[1].child, 0);
    // Has to be closed before the later imports into new.book: an open reader is enough to make
    // them end with exit code 4.
    imported.CloseBook();

    // A byte after the last entry is left out with a warning.
    WriteFileBytes(dir + "/trailing.bin", BinBytes(entries) + std::string(1, '\x7f'));
    ExpectRun(RunPolyglotTool({"import", "trailing.bin", "trailing.book"}, dir), 0,
              "Imported \"trailing.bin\" into \"trailing.book\": 3 moves merged, book now "
              "contains 2 nodes\n",
              p + "Warning: 1 trailing byte after the last entry ignored\n" + p +
                  "note: 2 entries whose move is not legal in their position were skipped\n");
    // The stray byte may cost a warning but must not change what is imported, so both books have
    // to be equal to the byte.
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir + "/new.book"), ReadFileBytes(dir + "/trailing.book")));

    // Refused, and BOOK left as it was, or not made.
    WriteFileBytes(dir + "/short.bin", BinBytes(entries).substr(0, 15));
    std::vector<polyglot::Entry> unordered = entries;
    // The first entry now has the key after 1. e4 and the second the key of the initial position,
    // which is smaller. The first drop is thus at entry 2, and that entry begins at byte 16, as
    // the message expected below says.
    std::swap(unordered.front(), unordered.back());
    WriteFileBytes(dir + "/unordered.bin", BinBytes(unordered));
    WriteFileBytes(dir + "/text.book", "no book at all\n");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::string err;
    };
    const std::string usage =
        "Usage: moxbook-polyglot export BOOK OUT.bin [--min-count N] [--sides white|black]\n"
        "                                            [--to-move white|black] [--max-ply N]\n"
        "       moxbook-polyglot import IN.bin BOOK [--depth N] [--sides white|black|both]\n"
        "                                           [--nocount] [--all-lines]\n"
        "       moxbook-polyglot --help | -h | --version\n";
    // Cases with exit code 3 fail on a file and give the message alone; those with 2 fail on the
    // options and add the usage. The option cases name in.bin or new.book, which are good files,
    // so that nothing but the option can be the reason for the refusal.
    const Case cases[] = {
        {"ShorterThanAnEntry",
         {"import", "short.bin", "a.book"},
         3,
         p + "\"short.bin\" is no polyglot book: it is 15 bytes long, shorter than one entry "
             "of 16\n"},
        {"KeysOutOfOrder",
         {"import", "unordered.bin", "a.book"},
         3,
         p + "\"unordered.bin\" is no polyglot book: its keys are out of order at entry 2 "
             "(byte 16)\n"},
        {"MissingInput",
         {"import", "missing.bin", "a.book"},
         3,
         p + "\"missing.bin\" cannot be opened for reading: No such file or directory\n"},
        {"NoFolder",
         {"import", "in.bin", "nodir/a.book"},
         3,
         p + "cannot open or create \"nodir/a.book\" as a book: No such file or directory\n"},
        {"NoBook",
         {"import", "in.bin", "text.book"},
         3,
         p + "\"text.book\" is not a sound book file; moxbook-info --check \"text.book\" tells "
             "why\n"},
        {"DepthZero",
         {"import", "in.bin", "a.book", "--depth", "0"},
         2,
         p + "--depth needs a whole number of plies from 1 up, not \"0\"\n" + usage},
        {"MinCountForImport",
         {"import", "in.bin", "a.book", "--min-count", "2"},
         2,
         p + "--min-count goes with export only\n" + usage},
        {"NoCountForExport",
         {"export", "new.book", "out.bin", "--nocount"},
         2,
         p + "--nocount goes with import only\n" + usage},
        {"SidesOfImport",
         {"import", "in.bin", "a.book", "--sides", "none"},
         2,
         p + "--sides needs white, black or both, not \"none\"\n" + usage},
        {"AllLinesForExport",
         {"export", "new.book", "out.bin", "--all-lines"},
         2,
         p + "--all-lines goes with import only\n" + usage},
        {"ToMoveForImport",
         {"import", "in.bin", "a.book", "--to-move", "white"},
         2,
         p + "--to-move goes with export only\n" + usage},
        {"ToMoveBoth",
         {"export", "new.book", "out.bin", "--to-move=both"},
         2,
         p + "--to-move needs white or black, not \"both\"\n" + usage},
        {"MaxPlyZero",
         {"export", "new.book", "out.bin", "--max-ply", "0"},
         2,
         p + "--max-ply needs a whole number of plies from 1 up, not \"0\"\n" + usage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = ReadFileBytes(dir + "/text.book");
        ExpectRun(RunPolyglotTool(c.arguments, dir), c.exitCode, "", c.err);
        // An import may create its book, so a refusal that came too late would leave an a.book
        // here. The text file is checked as well, because it is the target of one of the cases.
        EXPECT_FALSE(FileExists(dir + "/a.book"));
        EXPECT_EQ(ReadFileBytes(dir + "/text.book"), text);
    }

    // A book that may be read but not written is no damaged book.
    if (::geteuid() != 0) {
        SCOPED_TRACE("read-only book");
        // Mode 0444 takes the right to write from the owner too. Root is let through whatever the
        // mode says, so the case would not be refused there and is run for other users only.
        ASSERT_EQ(::chmod((dir + "/new.book").c_str(), 0444), 0);
        ExpectRun(RunPolyglotTool({"import", "in.bin", "new.book"}, dir), 3, "",
                  p + "cannot open or create \"new.book\" as a book: Permission denied\n");
        // Put back because the next block opens the same file for writing.
        ASSERT_EQ(::chmod((dir + "/new.book").c_str(), 0644), 0);
    }

    // A book that another program holds, to write it or to read it.
    const std::string before = ReadFileBytes(dir + "/new.book");
    // An import is refused beside a reader as well as beside a writer, and with the same words,
    // while the export's message speaks of a book being written.
    for (bool writer : {true, false}) {
        SCOPED_TRACE(writer ? "writer" : "reader");
        book::OpeningBook other;
        ASSERT_TRUE(writer ? other.OpenBook(dir + "/new.book", true)
                           : other.OpenBookReadOnly(dir + "/new.book"));
        ExpectRun(RunPolyglotTool({"import", "in.bin", "new.book"}, dir), 4, "",
                  p + "\"new.book\" is in use by another program; try again when it is done\n");
        // Closed at the end of each round, so the next one starts with a book that nobody else
        // holds.
        other.CloseBook();
        EXPECT_TRUE(SameBytes(before, ReadFileBytes(dir + "/new.book")));
    }
}

// A real book a chess engine's package installs, with a byte after its last
// entry: imported by positions, exported again with the same weights, and a
// fixed point of the round trip.
TEST(PolyglotImportE2e, RealBookOfTheSystemComesBack) {
    const std::string source = "/usr/share/gnuchess/smallbook.bin";
    if (!FileExists(source)) GTEST_SKIP() << source << " is not there";
    const std::string dir = ScratchDir();
    const std::string bytes = ReadFileBytes(source);
    const RunResult imported = RunPolyglotTool({"import", source, "s.book", "--depth", "60"}, dir);
    EXPECT_EQ(imported.exitCode, 0) << imported.err;
    // What is left after the last whole entry: a file of 16n + 1 bytes gives 1, and the warning
    // then has to use the singular. A file that ends evenly skips the check.
    const std::size_t trailing = bytes.size() % polyglot::kEntrySize;
    if (trailing > 0) {
        // A prefix check, since notes on skipped entries may follow the warning.
        EXPECT_EQ(imported.err.rfind("moxbook-polyglot: Warning: " + std::to_string(trailing) +
                                         (trailing == 1 ? " trailing byte" : " trailing bytes") +
                                         " after the last entry ignored\n",
                                     0),
                  0u)
            << imported.err;
    }
    EXPECT_EQ(imported.err.find("line cut"), std::string::npos) << imported.err;
    const RunResult exported = RunPolyglotTool({"export", "s.book", "s.bin"}, dir);
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    // Each pair comes back with the weight the file gave it (its entries
    // summed), as long as no position needed scaling.
    std::map<std::pair<std::uint64_t, polyglot::MoveCode>, std::uint64_t> weights;
    for (std::size_t at = 0; at + polyglot::kEntrySize <= bytes.size();
         at += polyglot::kEntrySize) {
        const polyglot::Entry e =
            polyglot::LoadEntry(reinterpret_cast<const unsigned char*>(bytes.data() + at));
        // The map starts a new pair at 0, so entries that repeat a pair add up: weights 3 and 4
        // for the same key and move give 7. The sum is 64 bits wide because it can pass 65535, the
        // most one entry holds.
        weights[{e.key, e.move}] += e.weight;
    }
    const std::string back = ReadFileBytes(dir + "/s.bin");
    ASSERT_GT(back.size(), 0u);
    // The export says on standard output when it scaled weights or weighed a full count by the
    // moves below. The figures then differ from the file's on purpose, so this comparison is left
    // out, but the round trip below is still checked.
    if (exported.out.find("Weights scaled") == std::string::npos &&
        exported.out.find("Counts at 65535") == std::string::npos) {
        for (std::size_t at = 0; at < back.size(); at += polyglot::kEntrySize) {
            const polyglot::Entry e =
                polyglot::LoadEntry(reinterpret_cast<const unsigned char*>(back.data() + at));
            // The check goes from the export to the source: a pair that was never in the source
            // fails, while entries the import skipped as illegal don't have to appear. find is
            // used because operator[] would add an unknown pair with weight 0.
            const auto found = weights.find({e.key, e.move});
            ASSERT_NE(found, weights.end()) << polyglot::MoveCodeText(e.move);
            EXPECT_EQ(found->second, e.weight) << polyglot::MoveCodeText(e.move);
        }
    }
    ASSERT_EQ(RunPolyglotTool({"import", "s.bin", "t.book", "--depth", "60"}, dir).exitCode, 0);
    ASSERT_EQ(RunPolyglotTool({"export", "t.book", "t.bin"}, dir).exitCode, 0);
    // The first export may differ from the system's book in order or in skipped entries; from
    // there on nothing may change, so a second import and export must give the same bytes.
    EXPECT_TRUE(SameBytes(back, ReadFileBytes(dir + "/t.bin")));
}

// ---------------------------------------------------------------------------
// moxbook-info --fen, beside the export of the same book

// 1. e4 at the largest weight, 65535, with 80000 games below it: the export
// weighs it so and scales the initial position alone, moxbook-info --fen
// marks the figure; --to-move and --max-ply keep the position after 1. e4.
TEST(InfoFenE2e, CappedCountsAreWeighedByTheMovesBelow) {
    const std::string dir = ScratchDir();
    chess::Position start;
    chess::Position afterE4;
    afterE4.MakeMove(Mv("e2e4", chess::kPawn));
    const std::uint64_t root = polyglot::PositionKey(start);
    const std::uint64_t e4 = polyglot::PositionKey(afterE4);
    std::vector<polyglot::Entry> entries = {{root, 12 << 6 | 28, 65535, 0},
                                            {root, 11 << 6 | 27, 60000, 0},
                                            {e4, 50 << 6 | 34, 50000, 0},
                                            {e4, 52 << 6 | 36, 30000, 0}};
    // The import needs the order of keys, and expected[1] and expected.begin() + 2 below rely on
    // the places: e4 and d4 at the initial position, then c5 and e5 after 1. e4, the heavier move
    // first each time.
    std::sort(entries.begin(), entries.end(), polyglot::ComesBefore);
    WriteFileBytes(dir + "/in.bin", BinBytes(entries));
    ASSERT_EQ(RunPolyglotTool({"import", "in.bin", "c.book"}, dir).exitCode, 0);
    // The replies to e4 sum to 50000 + 30000 = 80000, which replaces its full count of 65535. That
    // is too much for an entry, so both moves of the initial position are scaled by 65535 / 80000;
    // after 1. e4 the largest count is 50000 and stays as it is.
    ExpectRun(RunPolyglotTool({"export", "c.book", "c.bin"}, dir), 0,
              "Exported \"c.book\" to \"c.bin\": 4 entries, 2 positions\n"
              "Counts at 65535 weighed by the moves below them: 1 edge\n"
              "Weights scaled down in 1 position whose largest summed count passed 65535 (up to "
              "80000): the largest of each became 65535\n",
              "");
    std::vector<polyglot::Entry> expected = entries;
    // The exact value is 49151.25, and the fraction is dropped. e4 itself comes back to 65535, so
    // its entry needs no change.
    expected[1].weight = 49151;  // 60000 * 65535 / 80000
    std::sort(expected.begin(), expected.end(), polyglot::ComesBefore);
    EXPECT_EQ(ReadFileBytes(dir + "/c.bin"), BinBytes(expected));

    const std::string fen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    // The table shows counts before scaling, so d4 has 60000 here and 49151 in the export. The
    // bytes e2 89 a5 are the sign for "at least" in UTF-8; the literal is split before 80000
    // because a hex escape takes in every hex digit that follows it.
    ExpectRun(
        RunProgram(MOXBOOK_INFO_EXE, {"--fen", fen, "c.book"}, dir), 0,
        "Position " + fen +
            ": 1 line, white to move, 2 moves\n"
            "Move     Sides  Count  Lines\n"
            "e4       both  \xe2\x89\xa5"
            "80000      1\n"
            "d4       both   60000      1\n"
            "\xe2\x89\xa5: a count that reached 65535, the most an edge holds, weighed by the "
            "moves below it\n",
        "");

    // Both spellings of an option are tried, with the value as the next argument and after "=".
    // --max-ply=2 takes nothing away here, as black's replies are the second ply.
    for (const std::vector<std::string>& only :
         {std::vector<std::string>{"--to-move", "black"}, {"--max-ply=2", "--to-move=black"}}) {
        std::vector<std::string> arguments = {"export", "c.book", "black.bin"};
        arguments.insert(arguments.end(), only.begin(), only.end());
        ExpectRun(RunPolyglotTool(arguments, dir), 0,
                  "Exported \"c.book\" to \"black.bin\": 2 entries, 1 position\n", "");
        // The last two entries are those after 1. e4, with their weights untouched. The full count
        // of e4 is not exported in this run, so the output has no lines about weighing or scaling.
        EXPECT_EQ(ReadFileBytes(dir + "/black.bin"),
                  BinBytes(std::vector<polyglot::Entry>(expected.begin() + 2, expected.end())));
    }
    // With one ply only e4 and d4 are written, yet e4 is still weighed by the 80000 games of the
    // replies that are left out: the limit selects entries and doesn't change how they are
    // weighed.
    ExpectRun(RunPolyglotTool({"export", "c.book", "first.bin", "--max-ply", "1"}, dir), 0,
              "Exported \"c.book\" to \"first.bin\": 2 entries, 1 position\n"
              "Counts at 65535 weighed by the moves below them: 1 edge\n"
              "Weights scaled down in 1 position whose largest summed count passed 65535 (up to "
              "80000): the largest of each became 65535\n",
              "");
}

TEST(InfoFenE2e, APositionOverEveryLineThatReachesIt) {
    const std::string dir = ScratchDir();
    ASSERT_EQ(
        RunTool({"a.book", "-DEPTH", "10", TESTDATA_DIR "/polyglot/drawn-games.pgn"}, dir).exitCode,
        0);
    const std::string book = ReadFileBytes(dir + "/a.book");
    // Each run through this helper also checks that moxbook-info left the book as it was, the
    // refused command lines at the end included.
    auto info = [&](const std::vector<std::string>& arguments) {
        RunResult run = RunProgram(MOXBOOK_INFO_EXE, arguments, dir);
        EXPECT_TRUE(SameBytes(book, ReadFileBytes(dir + "/a.book")));
        return run;
    };
    // 1. e4 c5 2. Nf3 (twice) and 1. Nf3 c5 2. e4 meet, whatever the move
    // counters say.
    const std::string met = "rnbqkbnr/pp1ppppp/8/2p5/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 7 30";
    // The count of 3 is summed over the two move orders, 2 games by the first and 1 by the second,
    // and the last column says that 2 lines reach the position.
    ExpectRun(info({"--fen", met, "a.book"}), 0,
              "Position " + met +
                  ": 2 lines, black to move, 1 move\n"
                  "Move     Sides  Count  Lines\n"
                  "d6       both       3      2\n",
              "");
    // The export holds the same: d6 with weight 3 at the position's key.
    ASSERT_EQ(RunPolyglotTool({"export", "a.book", "a.bin"}, dir).exitCode, 0);
    std::vector<polyglot::Entry> entries;
    std::string reason;
    ASSERT_TRUE(polyglot::ReadBookFile(dir + "/a.bin", entries, reason)) << reason;
    chess::Position position;
    ASSERT_TRUE(position.SetFromFen(met));
    // The range runs from `first` up to but not including `last`, so a difference of 1 means that
    // both move orders have become one entry.
    const polyglot::KeyRange range = polyglot::FindKey(entries, polyglot::PositionKey(position));
    ASSERT_EQ(range.last - range.first, 1u);
    EXPECT_EQ(entries[range.first].weight, 3);
    EXPECT_EQ(polyglot::MoveCodeText(entries[range.first].move), "d7d6");

    // An en passant square counts only with a pawn beside: after 1. e4 the
    // FEN's e3 changes nothing; after 1. e4 Nf6 2. e5 d5 it does.
    const std::string e4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq ";
    const std::string e4Table =
        ": 1 line, black to move, 2 moves\n"
        "Move     Sides  Count  Lines\n"
        "c5       both       2      1\n"
        "Nf6      both       1      1\n";
    // After 1. e4 black has no pawn on d4 or f4 that could take on e3, so both FENs give the same
    // key and the same table; just the FEN in the heading differs.
    for (const std::string& fen : {e4 + "e3 0 1", e4 + "- 0 1"}) {
        ExpectRun(info({"--fen=" + fen, "a.book"}), 0, "Position " + fen + e4Table, "");
    }
    const std::string d5 = "rnbqkb1r/ppp1pppp/5n2/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq ";
    // White's pawn on e5 stands beside the one on d5, so the square d6 is part of the key here.
    ExpectRun(info({"--fen", d5 + "d6 0 3", "a.book"}), 0,
              "Position " + d5 +
                  "d6 0 3: 1 line, white to move, 1 move\n"
                  "Move     Sides  Count  Lines\n"
                  "exd6     both       1      1\n",
              "");
    // The same placement without the square is another position, which no line reaches. That is
    // reported with exit code 1, apart from the 2 of a FEN that can't be used.
    ExpectRun(info({"--fen", d5 + "- 0 3", "a.book"}), 1, "",
              "moxbook-info: no line of the book reaches the position \"" + d5 + "- 0 3\"\n");
    // Any run of blanks between the fields, tabs too; the position is shown
    // with single spaces.
    ExpectRun(
        info({"--fen", "\t rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR\tb \t KQkq  e3\t0 1 ",
              "a.book"}),
        0, "Position " + e4 + "e3 0 1" + e4Table, "");
    // A line that ends in the position reaches it too.
    const std::string c4 = "rnbqkbnr/pppppppp/8/8/2P5/8/PP1PPPPP/RNBQKBNR b KQkq - 0 1";
    // No move is stored after 1. c4, but the position is known to the book, so the answer is a
    // heading with "no moves" and exit code 0, not the failure above.
    ExpectRun(info({"--fen", c4, "a.book"}), 0,
              "Position " + c4 + ": 1 line, black to move, no moves\n", "");

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string err;
    };
    // Each FEN has one thing wrong. d3 is a square of the right rank, but no white pawn stands on
    // d4 to have passed it; the rook on e1 checks the king on e8 while white is to move; the
    // second rank of the short placement has seven pawns.
    const Case refused[] = {
        {"NoFen",
         {"--fen", "nonsense", "a.book"},
         "moxbook-info: --fen needs a position in FEN, not \"nonsense\": it needs the "
         "placement, the side to move, the castling rights and the en passant square\n"},
        {"SquareOffTheBoard",
         {"--fen", e4 + "e9 0 1", "a.book"},
         "moxbook-info: --fen needs a position in FEN, not \"" + e4 +
             "e9 0 1\": its en passant square \"e9\" is not - or a square of the third rank\n"},
        {"SquareNotPassed",
         {"--fen", e4 + "d3 0 1", "a.book"},
         "moxbook-info: --fen needs a position in FEN, not \"" + e4 +
             "d3 0 1\": its en passant square \"d3\" is not one a pawn has just passed\n"},
        {"KingsSideBySide",
         {"--fen", "8/8/8/3kK3/8/8/8/8 w - - 0 1", "a.book"},
         "moxbook-info: --fen needs a position in FEN, not \"8/8/8/3kK3/8/8/8/8 w - - 0 1\": "
         "its kings stand side by side\n"},
        {"OtherSideInCheck",
         {"--fen", "4k3/8/8/8/8/8/8/4R2K w - - 0 1", "a.book"},
         "moxbook-info: --fen needs a position in FEN, not \"4k3/8/8/8/8/8/8/4R2K w - - 0 1\": "
         "the side not to move, black, is in check\n"},
        {"MoreAfterTheFields",
         {"--fen", e4 + "- 0 1 x", "a.book"},
         "moxbook-info: --fen needs a position in FEN, not \"" + e4 +
             "- 0 1 x\": there is more after its six fields, from \"x\"\n"},
        {"ShortRank",
         {"--fen", "rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "a.book"},
         "moxbook-info: --fen needs a position in FEN, not \"rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/"
         "RNBQKBNR w KQkq - 0 1\": its placement \"rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR\" "
         "is not eight ranks of eight squares\n"},
        {"NoMoveNumber",
         {"--fen", e4 + "- 0 0", "a.book"},
         "moxbook-info: --fen needs a position in FEN, not \"" + e4 +
             "- 0 0\": its move number \"0\" is not a whole number from 1 up\n"},
        {"FenAndMoves",
         {"--fen", met, "a.book", "e4"},
         "moxbook-info: --fen takes the book file alone, no moves\n"},
        {"FenAndTree",
         {"--tree", "--fen", met, "a.book"},
         "moxbook-info: --fen and --tree don't go together\n"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const RunResult run = info(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        // Only the start of the error text is compared, so more may follow the message; the full
        // text is shown when the check fails.
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    }
}

}  // namespace
}  // namespace app::test
