// The exit codes of the three programs, end to end: each code a script may
// meet in a plain run, and each program's --help listing every code of the
// table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace app::test {
namespace {

struct ExitCase {
    const char* program;
    std::vector<std::string> arguments;
    int exitCode;
};

TEST(ExitCodes, EachProgramGivesTheCodeOfWhatHappened) {
    const std::string dir = ScratchDir();
    WriteFileBytes(dir + "/g.pgn", "1. e4 e5 *\n");
    WriteFileBytes(dir + "/warn.pgn",
                   "1. e4 Ke7 *\n[FEN \"x\"]\n1. d4 *\n1. c4 (1. d4 *\n[Variant \"Atomic\"]\n1. "
                   "Nf3 *\n");
    WriteFileBytes(dir + "/notes.txt",
                   "not a book, but long enough to be refused as one: "
                   "it has no header of a book at all, none at all.\n");
    ASSERT_EQ(RunTool({"opening.book", "g.pgn"}, dir).exitCode, 0);
    const ExitCase cases[] = {
        {MOXBOOK_EXE, {}, 2},
        {MOXBOOK_EXE, {"opening.book"}, 0},
        // Warnings and errors about games, ignored parameters: 0.
        {MOXBOOK_EXE, {"opening.book", "warn.pgn", "-x", "--depth"}, 0},
        {MOXBOOK_EXE, {"notes.txt", "g.pgn"}, 3},
        // An input that could not be opened or read: 6, the run going on.
        {MOXBOOK_EXE, {"opening.book", "missing.pgn"}, 6},
        {MOXBOOK_EXE, {"opening.book", "missing.pgn", "g.pgn"}, 6},
        {MOXBOOK_EXE, {"opening.book", "g.pgn", "./opening.book"}, 6},  // a self-merge
        {MOXBOOK_INFO_EXE, {"opening.book"}, 0},
        {MOXBOOK_INFO_EXE, {"--check", "opening.book"}, 0},
        {MOXBOOK_INFO_EXE, {"opening.book", "d4"}, 1},
        {MOXBOOK_INFO_EXE, {}, 2},
        {MOXBOOK_INFO_EXE, {"missing.book"}, 3},
        {MOXBOOK_POLYGLOT_EXE, {"export", "opening.book", "a.bin"}, 0},
        {MOXBOOK_POLYGLOT_EXE, {}, 2},
        {MOXBOOK_POLYGLOT_EXE, {"export", "missing.book", "b.bin"}, 3},
        {MOXBOOK_POLYGLOT_EXE, {"import", "missing.bin", "c.book"}, 3},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + testing::PrintToString(c.arguments));
        const RunResult run = RunProgram(c.program, c.arguments, dir);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    }
    // The run goes on after an input that failed: g.pgn is imported.
    const RunResult run = RunTool({"opening.book", "missing.pgn", "g.pgn"}, dir);
    EXPECT_NE(run.out.find("Importing g.pgn as white and black.\nBook now contains 2 nodes\n"),
              std::string::npos)
        << run.out;
}

TEST(ExitCodes, EachProgramsHelpListsEveryCode) {
    const std::string dir = ScratchDir();
    for (const char* program : {MOXBOOK_EXE, MOXBOOK_INFO_EXE, MOXBOOK_POLYGLOT_EXE}) {
        SCOPED_TRACE(program);
        const RunResult run = RunProgram(program, {"--help"}, dir);
        EXPECT_EQ(run.exitCode, 0);
        std::size_t at = run.out.find("\nExit codes:\n");
        ASSERT_NE(at, std::string::npos) << run.out;
        for (int code = 0; code <= 7; ++code) {
            const std::size_t row = run.out.find("\n  " + std::to_string(code) + "  ", at);
            EXPECT_NE(row, std::string::npos) << code;
            if (row != std::string::npos) at = row;
        }
    }
}

}  // namespace
}  // namespace app::test
