// The three programs in an unusual world: standard streams that are closed,
// names planted where the export's temporary file goes, outputs that are
// links, pipes, FIFOs or standard output, a report stream that can't be
// written, a file size limit. Each run goes through /bin/sh, which sets the
// world up ($0 is the program, "$@" its arguments).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "book/opening_book.h"
#include "chess/position.h"
#include "chess/test_support.h"
#include "polyglot/polyglot_book.h"
#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace app::test {
namespace {

RunResult RunShell(const std::string& script, const char* exe,
                   const std::vector<std::string>& arguments, const std::string& dir) {
    std::vector<std::string> all = {"-c", script, exe};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunProgram("/bin/sh", all, dir);
}

// The names in `dir`, sorted, a link as "name -> target", and the process
// id in a temporary file's name as PID.
std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name == ".stdout" || name == ".stderr") continue;
        name = std::regex_replace(name, std::regex("\\.part[0-9]+"), ".partPID");
        if (entry.is_symlink()) name += " -> " + std::filesystem::read_symlink(entry).string();
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every line of `plies` legal moves from the initial position: 9,322 entries
// (149,152 bytes) exported for three plies, more than a pipe holds.
void AddEveryLine(book::OpeningBook& book, book::NodeId node, const chess::Position& position,
                  int plies) {
    chess::MoveList moves;
    chess::GenerateAllLegalMoves(position, moves);
    for (int i = 0; i < moves.count; ++i) {
        const chess::Move move = moves.moves[i];
        if (plies == 1) {
            ASSERT_GE(book.MergeEdge(node, book::EdgeUpdate::To(move, book::kBothSides, 0, true)),
                      0);
            continue;
        }
        const book::NodeId child =
            book.MergeEdge(node, book::EdgeUpdate::WithChild(move, book::kBothSides, true));
        ASSERT_GT(child, 0);
        chess::Position next = position;
        next.MakeMove(move);
        AddEveryLine(book, child, next, plies - 1);
    }
}

// The fixtures, made once: a small book and its export, a big one and its
// export, and a polyglot book with an entry that is not legal (a note on
// standard error when it is imported).
struct Fixtures {
    std::string small;
    std::string smallBin;
    std::string big;
    std::string bigBin;
    std::string in;

    static const Fixtures& Get() {
        static const Fixtures fixtures = Make();
        return fixtures;
    }

private:
    static Fixtures Make() {
        Fixtures f;
        const std::string dir = ScratchDir();
        EXPECT_EQ(RunTool({"a.book", TESTDATA_DIR "/polyglot/drawn-games.pgn"}, dir).exitCode, 0);
        {
            book::OpeningBook book;
            EXPECT_TRUE(book.OpenBook(dir + "/big.book", true));
            AddEveryLine(book, 0, chess::Position(), 3);
        }
        EXPECT_EQ(RunProgram(MOXBOOK_POLYGLOT_EXE, {"export", "a.book", "a.bin"}, dir).exitCode, 0);
        EXPECT_EQ(RunProgram(MOXBOOK_POLYGLOT_EXE, {"export", "big.book", "big.bin"}, dir).exitCode,
                  0);
        f.small = ReadFileBytes(dir + "/a.book");
        f.smallBin = ReadFileBytes(dir + "/a.bin");
        f.big = ReadFileBytes(dir + "/big.book");
        f.bigBin = ReadFileBytes(dir + "/big.bin");
        EXPECT_EQ(f.bigBin.size(), 9322u * 16);
        // 1. e4, and an entry of the initial position whose move (a1a1) is no
        // move.
        const std::uint64_t root = polyglot::PositionKey(chess::Position());
        f.in.resize(32);
        auto* bytes = reinterpret_cast<unsigned char*>(f.in.data());
        polyglot::StoreEntry({root, 12 << 6 | 28, 1, 0}, bytes);
        polyglot::StoreEntry({root, 0, 1, 0}, bytes + 16);
        return f;
    }
};

void PutFixtures(const std::string& dir) {
    const Fixtures& f = Fixtures::Get();
    WriteFileBytes(dir + "/a.book", f.small);
    WriteFileBytes(dir + "/big.book", f.big);
    WriteFileBytes(dir + "/in.bin", f.in);
}

// Each program with each standard stream closed writes the same book, the
// same texts on the streams left open, and ends the same, as with all three
// open (standard input then /dev/null).
TEST(StreamsE2e, AClosedStandardStreamChangesNothing) {
    Fixtures::Get();  // before the scratch folders: it makes one of its own
    struct Program {
        const char* name;
        const char* exe;
        std::vector<std::string> arguments;
        std::string book;  // the book the run opens
    };
    const Program programs[] = {
        // "-" reads standard input; the PGN file's invalid move and the
        // missing file are messages on standard error.
        {"moxbook",
         MOXBOOK_EXE,
         {"t.book", "-", TESTDATA_DIR "/pgn/invalid-move-then-next-game.pgn", "missing.pgn"},
         "t.book"},
        {"moxbook-info", MOXBOOK_INFO_EXE, {"--check", "a.book"}, "a.book"},
        // The report on standard output, the note on standard error.
        {"moxbook-polyglot import", MOXBOOK_POLYGLOT_EXE, {"import", "in.bin", "t.book"}, "t.book"},
        // Standard input as IN.bin: nothing to import.
        {"moxbook-polyglot import /dev/stdin",
         MOXBOOK_POLYGLOT_EXE,
         {"import", "/dev/stdin", "t.book"},
         "t.book"},
    };
    struct Closed {
        const char* name;
        const char* redirection;
        bool outOpen;
        bool errOpen;
    };
    const Closed closedStreams[] = {
        {"standard input", "<&-", true, true},
        {"standard output", ">&-", false, true},
        {"standard error", "2>&-", true, false},
    };
    for (const Program& program : programs) {
        const std::string openDir = ScratchDir() + "/open";
        std::filesystem::create_directories(openDir);
        PutFixtures(openDir);
        const RunResult expected =
            RunShell("exec \"$0\" \"$@\"", program.exe, program.arguments, openDir);
        ASSERT_NE(expected.exitCode, -1) << program.name;
        const std::string book = ReadFileBytes(openDir + "/" + program.book);
        ASSERT_FALSE(book.empty()) << program.name;
        for (const Closed& closed : closedStreams) {
            SCOPED_TRACE(std::string(program.name) + ", " + closed.name + " closed");
            const std::string dir = ScratchDir() + "/closed";
            std::filesystem::create_directories(dir);
            PutFixtures(dir);
            const RunResult run = RunShell(std::string("exec \"$0\" \"$@\" ") + closed.redirection,
                                           program.exe, program.arguments, dir);
            EXPECT_EQ(run.exitCode, expected.exitCode);
            EXPECT_EQ(run.out, closed.outOpen ? expected.out : "");
            EXPECT_EQ(run.err, closed.errOpen ? expected.err : "");
            EXPECT_TRUE(SameBytes(book, ReadFileBytes(dir + "/" + program.book)));
            std::filesystem::remove_all(dir);
        }
    }
}

// The export's output by what it finally is, and the import's report.
TEST(StreamsE2e, TheExportsOutputAndTheReportStream) {
    const Fixtures& f = Fixtures::Get();
    const std::string p = "moxbook-polyglot: ";
    const std::string smallReport = "Exported \"a.book\" to \"OUT\": 67 entries, 58 positions\n";
    auto report = [&](const std::string& out) {
        return std::regex_replace(smallReport, std::regex("OUT"), out);
    };
    struct Case {
        const char* name;
        std::string script;  // sets the world up, then runs the program
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;
        std::string err;
        std::vector<std::string> listing;  // besides the fixtures
        std::string file;                  // a file whose bytes are checked ...
        std::string bytes;                 // ... and these bytes
    };
    const std::string run = "exec \"$0\" \"$@\"";
    // The program's exit code when its standard output is a pipe that is
    // closed after 10 bytes.
    const std::string intoPipe =
        "s=$( { { timeout 60 \"$0\" \"$@\"; echo $? >&3; } | head -c 10 >/dev/null; } 3>&1 ); "
        "exit $s";
    const Case cases[] = {
        // Names planted at the temporary name are left alone, never written.
        {"PlantedHardLink",
         "ln a.book out.bin.part$$ && " + run,
         {"export", "a.book", "out.bin"},
         0,
         report("out.bin"),
         "",
         {"out.bin", "out.bin.partPID"},
         "out.bin",
         f.smallBin},
        {"PlantedSymbolicLink",
         "ln -s a.book out.bin.part$$ && " + run,
         {"export", "a.book", "out.bin"},
         0,
         report("out.bin"),
         "",
         {"out.bin", "out.bin.partPID -> a.book"},
         "out.bin",
         f.smallBin},
        // A link stays a link; its target is replaced.
        {"OutputIsALink",
         "printf old >real.bin && ln -s real.bin out.bin && " + run,
         {"export", "a.book", "out.bin"},
         0,
         report("out.bin"),
         "",
         {"out.bin -> real.bin", "real.bin"},
         "real.bin",
         f.smallBin},
        {"OutputIsALinkToNothing",
         "ln -s real.bin out.bin && " + run,
         {"export", "a.book", "out.bin"},
         0,
         report("out.bin"),
         "",
         {"out.bin -> real.bin", "real.bin"},
         "real.bin",
         f.smallBin},
        // Standard output takes the entries; the report goes to standard error.
        {"Dash", run, {"export", "a.book", "-"}, 0, f.smallBin, report("-"), {}, "", ""},
        {"DevStdoutRedirected",
         run + " >so.bin",
         {"export", "a.book", "/dev/stdout"},
         0,
         "",
         report("/dev/stdout"),
         {"so.bin"},
         "so.bin",
         f.smallBin},
        // A reader that leaves ends the export with a write failure.
        {"FifoWhoseReaderLeaves",
         "mkfifo ff && { head -c 10 ff >/dev/null & } && exec timeout 60 \"$0\" \"$@\"",
         {"export", "big.book", "ff"},
         3,
         "",
         p + "Error: Failed to write \"ff\": Broken pipe\n",
         {"ff"},
         "",
         ""},
        {"PipeWhoseReaderLeaves",
         intoPipe,
         {"export", "big.book", "/dev/stdout"},
         3,
         "",
         p + "Error: Failed to write \"/dev/stdout\": Broken pipe\n",
         {},
         "",
         ""},
        {"DashIntoPipeWhoseReaderLeaves",
         intoPipe,
         {"export", "big.book", "-"},
         3,
         "",
         p + "Error: Failed to write \"-\": Broken pipe\n",
         {},
         "",
         ""},
        // A write that fails leaves the old output and no temporary file.
        {"WriteFails",
         "printf old >out.bin && trap '' XFSZ && ulimit -f 8 && " + run,
         {"export", "big.book", "out.bin"},
         3,
         "",
         p + "Error: Failed to write \"out.bin\": File too large\n",
         {"out.bin"},
         "out.bin",
         "old"},
        {"NoFolder",
         run,
         {"export", "a.book", "nodir/out.bin"},
         3,
         "",
         p + "Error: Failed to write \"nodir/out.bin\": No such file or directory\n",
         {},
         "",
         ""},
        // The report stream is checked.
        {"ExportReportToAFullDisk",
         run + " >/dev/full",
         {"export", "a.book", "out.bin"},
         5,
         "",
         p + "Error: Failed to write standard output: No space left on device\n",
         {"out.bin"},
         "out.bin",
         f.smallBin},
        {"ImportReportToAFullDisk",
         run + " >/dev/full",
         {"import", "in.bin", "t.book"},
         5,
         "",
         p + "note: 1 entry whose move is not legal in its position was skipped\n" + p +
             "Error: Failed to write standard output: No space left on device\n",
         {"t.book"},
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = ScratchDir() + "/" + c.name;
        std::filesystem::create_directories(dir);
        PutFixtures(dir);
        const RunResult result = RunShell(c.script, MOXBOOK_POLYGLOT_EXE, c.arguments, dir);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(SameBytes(c.out, result.out));
        EXPECT_EQ(result.err, c.err);
        std::vector<std::string> listing = {"a.book", "big.book", "in.bin"};
        listing.insert(listing.end(), c.listing.begin(), c.listing.end());
        std::sort(listing.begin(), listing.end());
        EXPECT_EQ(Listing(dir), listing);
        if (!c.file.empty()) {
            EXPECT_TRUE(SameBytes(c.bytes, ReadFileBytes(dir + "/" + c.file)));
        }
        EXPECT_TRUE(SameBytes(f.small, ReadFileBytes(dir + "/a.book")));
        EXPECT_TRUE(SameBytes(f.big, ReadFileBytes(dir + "/big.book")));
    }
}

}  // namespace
}  // namespace app::test
