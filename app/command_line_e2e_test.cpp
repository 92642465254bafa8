// The command line end to end: which arguments are options and which are PGN
// files, with exact output, error text, exit code, the book and the files a
// run leaves.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/e2e_support.h"
#include "app/test_support.h"

namespace app::test {
namespace {

// Runs the built tool in a scratch folder and compares its output, error text, exit code and book
// bytes with expected values, so any change of wording in the tool must be matched here. The
// expected output is put together from pieces: the banner, the book report, then one import
// passage per PGN argument. Most tests go through MakeBook, which deletes the old book, runs the
// tool and reads the new book back into memory. A reference run is made first in this way, and
// runs with other spellings, names or input channels must equal it byte for byte. Tests that call
// the tool directly delete the book themselves where a run must start from nothing.
std::string ImportLines(const std::string& path, const std::string& sides, int nodesAfter) {
    return "\nImporting " + path + " as " + sides + ".\nBook now contains " +
           std::to_string(nodesAfter) + " nodes\n";
}

// Two games: five nodes at the default depth, fewer when cut.
constexpr const char* kGames = "[Event \"A\"]\n\n1. e4 e5 2. Nf3 Nc6 *\n\n1. d4 d5 *\n";

// The book that a run of `arguments` (after the book) makes from nothing, in
// a folder of its own holding games.pgn.
struct Made {
    // Both members are copies held in memory, so an earlier result stays usable after a later
    // MakeBook in the same folder has deleted and rebuilt the file.
    RunResult run;
    std::string book;
};
Made MakeBook(const std::string& dir, const std::vector<std::string>& arguments) {
    // Without this, a second call in the same folder would add its games to the book of the first.
    // Removing a file that does not exist is no error, so the first call needs no special case.
    std::filesystem::remove(dir + "/opening.book");
    // The book must come first, as the tool takes its first argument for the book when others
    // follow. The name is relative because the tool runs inside `dir`.
    std::vector<std::string> all = {"opening.book"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    Made made;
    made.run = RunTool(all, dir);
    made.book = ReadFileBytes(dir + "/opening.book");
    return made;
}

TEST(AbsolutePaths, AreFilesUnlessTheyNameAnOption) {
    const std::string dir = ScratchDir();
    WriteFileBytes(dir + "/games.pgn", kGames);
    const std::string absolute = dir + "/games.pgn";
    // The cases below mean something only if the path begins with the character that can also
    // begin an option.
    ASSERT_EQ(absolute[0], '/');
    const Made relative = MakeBook(dir, {"games.pgn"});
    const Made cutRelative = MakeBook(dir, {"-W", "-DEPTH", "2", "games.pgn"});
    ASSERT_EQ(relative.run.exitCode, 0);
    // If the options made no difference to the book, the comparisons below could not tell an
    // option that was obeyed from one that was ignored.
    ASSERT_NE(relative.book, cutRelative.book);

    struct Case {
        std::vector<std::string> arguments;
        std::string importLines;
        // A reference, so it must be bound to something that outlives the table, here the two runs
        // above. Its book is what gets compared; the output is checked through `importLines`.
        const Made& same;  // the book and messages these arguments must give
    };
    // The rows cover a path alone, slash options in upper, lower and mixed case, and slash options
    // mixed with a path. In the last row /W follows /wB and the import is expected as white alone,
    // so the later option decides.
    const Case cases[] = {
        {{absolute}, ImportLines(absolute, "white and black", 5), relative},
        {{"/W", "/DEPTH", "2", absolute}, ImportLines(absolute, "white", 4), cutRelative},
        {{"/w", "/depth", "2", "games.pgn"}, ImportLines("games.pgn", "white", 4), cutRelative},
        {{"/Depth", "2", "/wB", "/W", absolute}, ImportLines(absolute, "white", 4), cutRelative},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const Made made = MakeBook(dir, c.arguments);
        EXPECT_EQ(made.run.out, BannerLines() + BookReport("opening.book", 1, 2) + c.importLines);
        EXPECT_EQ(made.run.err, "");
        EXPECT_EQ(made.run.exitCode, 0);
        EXPECT_TRUE(SameBytes(c.same.book, made.book));
    }
}

TEST(AbsolutePaths, ThatNameNoFileGiveTheMessageOfAFileNotOpened) {
    const std::string dir = ScratchDir();
    WriteFileBytes(dir + "/games.pgn", kGames);
    const std::string missing = dir + "/missing.pgn";
    struct Case {
        std::vector<std::string> arguments;
        std::string file;    // the argument taken for a PGN file
        std::string reason;  // why it could not be opened
    };
    const Case cases[] = {
        {{missing}, missing, "No such file or directory"},
        {{"/"}, "/", "Is a directory"},
        {{"/z"}, "/z", "No such file or directory"},
        {{"-W", "/DEPTH"}, "/DEPTH", "No such file or directory"},  // no value follows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Made made = MakeBook(dir, c.arguments);
        const std::string sides = c.arguments.front() == "-W" ? "white" : "white and black";
        EXPECT_EQ(made.run.out, BannerLines() + BookReport("opening.book", 1, 2) +
                                    ImportLines(c.file, sides, 1));
        EXPECT_EQ(made.run.err, "Failed to open PGN book file: " + c.file + ": " + c.reason + "\n\n");
        EXPECT_EQ(made.run.exitCode, 0);
        EXPECT_TRUE(SameBytes(NewBookBytes(), made.book));
    }
}

}  // namespace
}  // namespace app::test
