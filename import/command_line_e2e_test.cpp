// The command line end to end: which arguments are options and which are PGN
// files, with exact output, error text, exit code, the book and the files a
// run leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace app::test {
namespace {

// Runs the tool on small or generated PGN inputs and compares its output, error text, exit code
// and the resulting book bytes with expected values. Expected output is built from shared banner,
// usage and report helpers plus the import and help text spelled out here. MakeBook starts from no
// book, runs the tool in a scratch folder and keeps both the result and the book's bytes, so runs
// can be compared after the file is replaced. Tests that feed standard input, or that name another
// book, call the runners directly and delete the old book themselves where a fresh one matters.
std::string ImportLines(const std::string& path, const std::string& sides, int nodesAfter) {
    return "\nImporting " + path + " as " + sides + ".\nBook now contains " +
           std::to_string(nodesAfter) + " nodes\n";
}

// Two games: five nodes at the default depth, fewer when cut.
constexpr const char* kGames = "[Event \"A\"]\n\n1. e4 e5 2. Nf3 Nc6 *\n\n1. d4 d5 *\n";

// The book that a run of `arguments` (after the book) makes from nothing, in
// a folder of its own holding games.pgn.
struct Made {
    RunResult run;
    // The bytes are held in memory, so a Made stays usable as a reference after a later MakeBook
    // in the same folder deletes the file.
    std::string book;
};
// Puts the book's name before `arguments`, as the tool takes its first argument for the book. The
// exit code is not checked here, so that runs expected to fail can go through it too; callers
// check it.
Made MakeBook(const std::string& dir, const std::vector<std::string>& arguments) {
    // Without this the run would merge into the book of the run before it, and node counts and
    // bytes would depend on the order of calls. A book that does not exist yet is no error to
    // remove.
    std::filesystem::remove(dir + "/opening.book");
    std::vector<std::string> all = {"opening.book"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    Made made;
    made.run = RunTool(all, dir);
    made.book = ReadFileBytes(dir + "/opening.book");
    return made;
}

// The lines that --help adds after the usage text.
std::string HelpLines() {
    // Compared character for character, so a change to the tool's help text, even in spacing or
    // line breaks, has to be made here as well.
    return "\n"
           "A <pgn file> named - is read from standard input. An argument that begins\n"
           "with / is an option only when it names one (/W, /DEPTH 8); any other, such\n"
           "as /home/me/games.pgn, is a <pgn file>. Files compressed with gzip, bzip2,\n"
           "xz or zstd are known by their first bytes and decompressed as they are read.\n"
           "A <pgn file> that is a book file is merged into the book with the options in\n"
           "force, as the games that made it would be.\n"
           "\n"
           "The options have GNU long forms too: --white (-W), --black (-B), --both\n"
           "(-WB or -BW), --depth N or --depth=N (-DEPTH N) and --nocount (-NOCOUNT).\n"
           "A depth is digits alone; any other value is warned about, changes nothing,\n"
           "and is read as the next argument.\n"
           "\n"
           "Exit codes:\n"
           "  0  done, also with game warnings\n"
           "  1  reserved (start-up)\n"
           "  2  usage: no book file named\n"
           "  3  the book not opened, not a book, or in use\n"
           "  4  the book could not be written (storage failure, cut short, growth\n"
           "     refused by the system): no later file is imported; or it met its size\n"
           "     limit of 2147483647 bytes: later files are still read, as far as the\n"
           "     book takes them\n"
           "  5  (not used)\n"
           "  6  an input could not be opened or read to its end (later files are\n"
           "     still imported)\n"
           "  7  out of memory\n"
           "When several apply, the code is that of the event that ended the run; a run\n"
           "that reached its end gives 4 if the size limit was met, else 6 if an input\n"
           "failed, else 0.\n"
           "\n"
           "  moxbook --help      This text (also -h or -?); no book is opened\n"
           "  moxbook --version   The version\n"
           "\n"
           "More in the manual: man moxbook (and man moxbook-info, the tool that looks\n"
           "into a book).\n";
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order; sorting lets callers compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HelpAndVersion, AloneTheyAnswerAndOpenNothing) {
    const std::string dir = ScratchDir();
    const struct {
        std::string argument;
        std::string out;
    } cases[] = {
        {"--help", BannerLines() + UsageLines() + HelpLines()},
        {"-h", BannerLines() + UsageLines() + HelpLines()},
        {"-?", BannerLines() + UsageLines() + HelpLines()},
        {"--version", "moxbook 1.4\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const RunResult run = RunTool({c.argument}, dir);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exitCode, 0);
        // The scratch folder is still empty, so answering created no book, neither under the
        // argument's name nor under another.
        EXPECT_EQ(FilesIn(dir), std::vector<std::string>{});
    }
    // A book of that name is not even looked at.
    WriteFileBytes(dir + "/--help", "not a book");
    // By the help text a file that is not a book gives exit code 3. Code 0 and unchanged bytes
    // show that the argument was taken as an option and not as a book name.
    const RunResult run = RunTool({"--help"}, dir);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(ReadFileBytes(dir + "/--help"), "not a book");
}

TEST(HelpAndVersion, WithMoreArgumentsTheFirstIsTheBook) {
    const std::string dir = ScratchDir();
    WriteFileBytes(dir + "/games.pgn", kGames);
    for (const std::string argument : {"--help", "-h", "-?", "--version"}) {
        SCOPED_TRACE(argument);
        const RunResult run = RunTool({argument, "games.pgn"}, dir);
        EXPECT_EQ(run.out, BannerLines() + BookReport(argument, 1, 2) +
                               ImportLines("games.pgn", "white and black", 5));
        EXPECT_EQ(run.exitCode, 0);
        // A book file with the option's name was made. The list must be in sorted order: '-' comes
        // before 'g', so the argument stands first.
        EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{argument, "games.pgn"}));
        // Leaves only games.pgn for the next round, whose exact listing would otherwise contain
        // this book too.
        std::filesystem::remove(dir + "/" + argument);
    }
    // A help option after the book is an invalid option, as it always was.
    const RunResult run = RunTool({"opening.book", "--help"}, dir);
    EXPECT_EQ(run.out, BannerLines() + BookReport("opening.book", 1, 2) +
                           "Warning: Invalid parameter \"--help\" ignored\n");
    EXPECT_EQ(run.exitCode, 0);
}

TEST(AbsolutePaths, AreFilesUnlessTheyNameAnOption) {
    const std::string dir = ScratchDir();
    WriteFileBytes(dir + "/games.pgn", kGames);
    const std::string absolute = dir + "/games.pgn";
    // The cases below test arguments that begin with a slash, so the scratch folder itself must
    // have an absolute path.
    ASSERT_EQ(absolute[0], '/');
    const Made relative = MakeBook(dir, {"games.pgn"});
    const Made cutRelative = MakeBook(dir, {"-W", "-DEPTH", "2", "games.pgn"});
    ASSERT_EQ(relative.run.exitCode, 0);
    // If both books were equal, a case whose options were ignored could still match, and the
    // comparisons below would prove nothing.
    ASSERT_NE(relative.book, cutRelative.book);

    struct Case {
        std::vector<std::string> arguments;
        std::string importLines;
        // Refers to `relative` or `cutRelative`, locals that outlive the table.
        const Made& same;  // the book and messages these arguments must give
    };
    // Options match in either letter case, and the last choice of sides wins: in the fourth case
    // /wB chooses both, then /W narrows it to white, so the import line says "white" with 4 nodes,
    // as for -W -DEPTH 2.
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
    // A slash argument that names no option is tried as a file, and the system's own reason shows
    // which path was opened. /DEPTH is an option only with a value after it; as the last argument
    // it becomes a file name, while the -W before it still applies.
    const Case cases[] = {
        {{missing}, missing, "No such file or directory"},
        {{"/"}, "/", "Is a directory"},
        {{"/z"}, "/z", "No such file or directory"},
        {{"-W", "/DEPTH"}, "/DEPTH", "No such file or directory"},  // no value follows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Made made = MakeBook(dir, c.arguments);
        // Looks only at whether the first argument is -W, which is enough for this table; a case
        // that sets the sides in another way needs this extended.
        const std::string sides = c.arguments.front() == "-W" ? "white" : "white and black";
        EXPECT_EQ(made.run.out,
                  BannerLines() + BookReport("opening.book", 1, 2) + ImportLines(c.file, sides, 1));
        EXPECT_EQ(made.run.err,
                  "Failed to open PGN book file: " + c.file + ": " + c.reason + "\n\n");
        EXPECT_EQ(made.run.exitCode, 6);
        // The failed input leaves a valid new book behind, with the single node that the import
        // line reports.
        EXPECT_TRUE(SameBytes(NewBookBytes(), made.book));
    }
}

// Games enough for several chunks of the reading threads (about 400 KB),
// with an invalid move far into the text, whose warning names its line.
std::string ManyGames() {
    static const char* const kFirst[] = {"e4", "d4", "c4", "Nf3", "b3", "g3"};
    static const char* const kReply[] = {"Nf6", "d5", "c5", "e6", "g6", "b6", "e5"};
    std::string text;
    for (int i = 0; i < 6000; ++i) {
        text += "[Event \"Game " + std::to_string(i) + "\"]\n[Result \"*\"]\n\n1. " +
                kFirst[i % 6] + " " + kReply[i / 6 % 7] + (i == 4321 ? " 2. Ke3" : " 2. a3") +
                " { comment " + std::to_string(i * 7919 % 100003) + " } *\n\n";
    }
    return text;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so `to` may contain `from`, as when "games.pgn"
    // becomes "games.pgn.gz"; starting at the same place again would never end. `from` must not be
    // empty, since an empty string is found at every position.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(StandardInput, DashReadsItOncePerAppearanceOnOneThreadOrSeveral) {
    const std::string dir = ScratchDir();
    const std::string text = ManyGames();
    WriteFileBytes(dir + "/games.pgn", text);
    const Made fromFile = MakeBook(dir, {"-DEPTH", "3", "games.pgn"});
    ASSERT_EQ(fromFile.run.exitCode, 0);
    // Makes sure there is a warning to compare; its line number must come out the same from
    // standard input and with either number of processors.
    ASSERT_NE(fromFile.run.err.find("Invalid move"), std::string::npos) << fromFile.run.err;
    for (const bool oneProcessor : {false, true}) {
        SCOPED_TRACE(oneProcessor ? "one processor" : "all processors");
        // The runner with input does not go through MakeBook, so the book of the previous round
        // has to go first.
        std::filesystem::remove(dir + "/opening.book");
        // The second "-" meets the end of the input at once: no games.
        const RunResult run = RunToolWithInput({"opening.book", "-DEPTH", "3", "-", "-B", "-"}, dir,
                                               text, oneProcessor);
        const std::string& out = fromFile.run.out;
        // From the last node count to the end of the output. The second "-" adds no games, so the
        // same count must be printed again after it.
        const std::string lastLine = out.substr(out.rfind("Book now contains"));
        // The first import keeps the default sides because -B comes after it; only the second "-"
        // is imported as black. Its empty input is no failure, so the exit code stays 0.
        EXPECT_EQ(run.out, ReplaceAll(out, "Importing games.pgn", "Importing -") +
                               "\nImporting - as black.\n" + lastLine);
        EXPECT_EQ(run.err, fromFile.run.err);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(SameBytes(fromFile.book, ReadFileBytes(dir + "/opening.book")));
    }
}

bool HaveTool(const std::string& tool) {
    // The shell's `command -v` succeeds only when it finds the command; its output is discarded so
    // that it does not mix with the test's.
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// `text` compressed by the command-line `tool` (run as `tool -c -q file`).
std::string Compressed(const std::string& dir, const std::string& tool, const std::string& text) {
    const std::string plain = dir + "/compress-in";
    const std::string packed = dir + "/compress-out";
    WriteFileBytes(plain, text);
    const std::string command = tool + " -c -q '" + plain + "' > '" + packed + "'";
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void. After a failure the function still returns whatever was written.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::string bytes = ReadFileBytes(packed);
    std::filesystem::remove(plain);
    std::filesystem::remove(packed);
    return bytes;
}

// Compressed data is known by its first bytes, whatever the name, and on
// standard input too: the same book and messages as the plain text.
TEST(CompressionByContent, AnyNameAndStandardInputGiveWhatThePlainFileGives) {
    const std::string dir = ScratchDir();
    const std::string text = ManyGames();
    WriteFileBytes(dir + "/games.pgn", text);
    const Made plain = MakeBook(dir, {"games.pgn"});
    ASSERT_EQ(plain.run.exitCode, 0);
    const std::pair<std::string, std::string> formats[] = {
        {"gzip", ".gz"}, {"bzip2", ".bz2"}, {"xz", ".xz"}, {"zstd", ".zst"}};
    for (const auto& [tool, ending] : formats) {
        SCOPED_TRACE(tool);
        if (!HaveTool(tool)) {
            std::printf("%s is not installed: not tried\n", tool.c_str());
            continue;
        }
        const std::string packed = Compressed(dir, tool, text);
        // Guards against a compressor that passes its input through: the checks below would then
        // succeed on plain text.
        ASSERT_NE(packed.substr(0, 3), text.substr(0, 3));
        // Its own ending, none, a plain one, another format's.
        const std::string names[] = {"games.pgn" + ending, "games", "packed.pgn", "games.gz"};
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            WriteFileBytes(dir + "/" + name, packed);
            const Made made = MakeBook(dir, {name});
            // Apart from the file's name the output must be that of the plain file, node count
            // included.
            EXPECT_EQ(made.run.out, ReplaceAll(plain.run.out, "games.pgn", name));
            EXPECT_EQ(made.run.err, plain.run.err);
            EXPECT_TRUE(SameBytes(plain.book, made.book));
            std::filesystem::remove(dir + "/" + name);
        }
        // Piped data has no name at all, so here only the content can show the format. The book
        // left by the last name must not be merged into.
        std::filesystem::remove(dir + "/opening.book");
        const RunResult piped = RunToolWithInput({"opening.book", "-"}, dir, packed);
        EXPECT_EQ(piped.out, ReplaceAll(plain.run.out, "games.pgn", "-"));
        EXPECT_EQ(piped.err, plain.run.err);
        EXPECT_TRUE(SameBytes(plain.book, ReadFileBytes(dir + "/opening.book")));
    }
}

// Plain text is read as plain text under a compressed file's name; so is a
// compressed file whose first bytes are damaged, as then nothing shows it
// is one.
TEST(CompressionByContent, PlainTextUnderACompressedNameAndDamagedMagicAreReadAsText) {
    const std::string dir = ScratchDir();
    WriteFileBytes(dir + "/games.pgn", kGames);
    const Made plain = MakeBook(dir, {"games.pgn"});
    for (const std::string name : {"games.pgn.gz", "games.PGN.XZ", "g.zst", "g.bz2"}) {
        SCOPED_TRACE(name);
        WriteFileBytes(dir + "/" + name, kGames);
        const Made made = MakeBook(dir, {name});
        EXPECT_EQ(made.run.out, ReplaceAll(plain.run.out, "games.pgn", name));
        EXPECT_EQ(made.run.err, "");
        EXPECT_TRUE(SameBytes(plain.book, made.book));
    }
    // The checks on plain text above have already run by now; only the damaged file needs the
    // compressor.
    if (!HaveTool("gzip")) GTEST_SKIP() << "gzip is not installed";
    std::string damaged = Compressed(dir, "gzip", kGames);
    // A gzip file begins with the bytes 1f 8b; changing the second is enough to make it
    // unrecognisable, while the rest stays compressed data.
    damaged[1] = 'x';
    WriteFileBytes(dir + "/damaged.pgn.gz", damaged);
    const Made made = MakeBook(dir, {"damaged.pgn.gz"});
    EXPECT_EQ(made.run.exitCode, 0);
    // That message would mean the file had still been taken for compressed data.
    EXPECT_EQ(made.run.err.find("Corrupt compressed data"), std::string::npos) << made.run.err;
    // The same bytes under a plain name serve as the yardstick. What the reader makes of such
    // bytes is not fixed here, only that the .gz ending changes nothing in output, messages or
    // book.
    WriteFileBytes(dir + "/damaged.pgn", damaged);
    const Made asText = MakeBook(dir, {"damaged.pgn"});
    EXPECT_EQ(made.run.out, ReplaceAll(asText.run.out, "damaged.pgn", "damaged.pgn.gz"));
    EXPECT_EQ(made.run.err, asText.run.err);
    EXPECT_TRUE(SameBytes(asText.book, made.book));
}

}  // namespace
}  // namespace app::test
