// The start of every run, end to end: banner, usage text, the book report and
// the refusals of the book file, with exact output and exit codes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "book/opening_book.h"
#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace app::test {
namespace {

// With no book named, the usage text goes to standard output and standard error stays empty; the
// exit code alone marks the failure.
TEST(StartUp, NoArgumentsPrintsTheUsageAndExits2) {
    const std::string dir = ScratchDir();
    const RunResult run = RunTool({}, dir);
    EXPECT_EQ(run.out, BannerLines() + UsageLines());
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 2);
}

// Naming a book is enough to create it: no PGN file follows, yet a book of one node in version 2
// is on disk when the run ends.
TEST(StartUp, MissingBookIsCreatedAndReported) {
    const std::string dir = ScratchDir();
    const RunResult run = RunTool({"opening.book"}, dir);
    EXPECT_EQ(run.out, BannerLines() + BookReport("opening.book", 1, 2));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
    const std::string bytes = ReadFileBytes(dir + "/opening.book");
    EXPECT_TRUE(SameBytes(NewBookBytes(), bytes));
}

// A file that exists but has no bytes is treated like a missing one, not refused as something that
// is no book.
TEST(StartUp, EmptyFileBecomesANewBook) {
    const std::string dir = ScratchDir();
    WriteFileBytes(dir + "/empty.book", "");
    const RunResult run = RunTool({"empty.book"}, dir);
    EXPECT_EQ(run.out, BannerLines() + BookReport("empty.book", 1, 2));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(SameBytes(NewBookBytes(), ReadFileBytes(dir + "/empty.book")));
}

// The path has "..", a space and capital letters, so a report that tidied it up would differ. The
// file itself must still land in the folder the path leads to.
TEST(StartUp, BookLineRepeatsTheArgumentAsWritten) {
    const std::string dir = ScratchDir();
    ASSERT_EQ(::mkdir((dir + "/Books").c_str(), 0755), 0);
    const std::string argument = "./Books/../Books/My Openings.BOOK";
    const RunResult run = RunTool({argument}, dir);
    EXPECT_EQ(run.out, BannerLines() + BookReport(argument, 1, 2));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(FileExists(dir + "/Books/My Openings.BOOK"));
}

TEST(StartUp, ExistingBooksAreReportedAndLeftAsTheyAre) {
    const std::string dir = ScratchDir();
    // Both versions are tried because a new book is version 2: an older book must be reported as
    // version 1.
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        // Two nodes: the root and one more, in the first node block.
        BookImage image(version);
        image.Link(64, 0, 24);
        image.Node(72, 0, 0);
        image.Node(80, 0, 0);
        WriteFileBytes(dir + "/old.book", image.Bytes());
        const RunResult run = RunTool({"old.book"}, dir);
        EXPECT_EQ(run.out, BannerLines() + BookReport("old.book", 2, version));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exitCode, 0);
        // Compared byte for byte, so opening a version 1 book and closing it again must not
        // convert it.
        EXPECT_TRUE(SameBytes(image.Bytes(), ReadFileBytes(dir + "/old.book")));
    }
}

// The leading line break is the empty line RunMoxBook writes to standard error before the message;
// the tests compare the whole text, so it has to be here.
std::string RefusalErr(const std::string& argument, const std::string& reason) {
    return "\nError: Failed to open book file \"" + argument + "\": " + reason + "\n";
}

constexpr const char* kNotABook = "not a book file (moxbook-info --check tells more)";

TEST(StartUp, FilesThatAreNotBooksAreRefusedUnchanged) {
    const std::string dir = ScratchDir();
    std::string eighthByteSet = NewBookBytes();
    // Index 7 is the byte just after a seven-character text such as "MOXBK02". The rest is a new
    // book, so this byte alone must bring the refusal.
    eighthByteSet[7] = 'X';
    const std::string cases[] = {
        "This is not a book at all, just a text file that is long enough.\n"
        "It goes on for a while so that it has more than sixty-four bytes.\n",
        std::string("MOXBK03") + std::string(1081, '\0'), eighthByteSet,
        "MOXBK02",  // shorter than a header
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.substr(0, 8));
        WriteFileBytes(dir + "/not.book", bytes);
        // The option after the book is never reached, since RunMoxBook opens the book before it
        // reads the later arguments.
        const RunResult run = RunTool({"not.book", "-W"}, dir);
        EXPECT_EQ(run.out, BannerLines() + UsageLines());
        EXPECT_EQ(run.err, RefusalErr("not.book", kNotABook));
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_TRUE(SameBytes(bytes, ReadFileBytes(dir + "/not.book")));
    }
}

// The empty argument is a book name like the others: it counts as given, so the run fails at
// opening with exit code 3 and not with 2 for a missing name.
TEST(StartUp, PathsThatCannotHoldABookAreRefused) {
    const std::string dir = ScratchDir();
    ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0755), 0);
    const struct {
        std::string argument;
        std::string reason;
    } cases[] = {
        {"folder", "Is a directory"},
        {"missing/opening.book", "No such file or directory"},
        {"", "No such file or directory"},
        {"/dev/null", kNotABook},  // no plain file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const RunResult run = RunTool({c.argument}, dir);
        EXPECT_EQ(run.out, BannerLines() + UsageLines());
        EXPECT_EQ(run.err, RefusalErr(c.argument, c.reason));
        EXPECT_EQ(run.exitCode, 3);
    }
    // The refusal must not have made the missing folder on the way.
    EXPECT_FALSE(FileExists(dir + "/missing"));
}

TEST(StartUp, BookHeldByAnotherProcessIsRefusedUntouched) {
    const std::string dir = ScratchDir();
    book::OpeningBook held;
    ASSERT_TRUE(held.OpenBook(dir + "/opening.book", true));
    // Read once the book is already held, so the comparison below covers only what the refused run
    // does.
    const std::string before = ReadFileBytes(dir + "/opening.book");
    // No game.pgn exists in the folder, but the run ends at the book before looking for it, hence
    // exit code 3 and not 6.
    const RunResult run = RunTool({"opening.book", "game.pgn"}, dir);
    EXPECT_EQ(run.out, BannerLines() + UsageLines());
    EXPECT_EQ(run.err, RefusalErr("opening.book", "another moxbook run is writing it"));
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(SameBytes(before, ReadFileBytes(dir + "/opening.book")));
    // The writer lets go before the reader opens the book, so the next refusal can come only from
    // the reader.
    held.CloseBook();
    // Readers (moxbook-info) keep a writer out too.
    book::OpeningBook reader;
    ASSERT_TRUE(reader.OpenBookReadOnly(dir + "/opening.book"));
    const RunResult whileRead = RunTool({"opening.book", "game.pgn"}, dir);
    EXPECT_EQ(whileRead.err, RefusalErr("opening.book",
                                        "another program (moxbook-info, moxbook-polyglot "
                                        "export, or moxbook merging it into another book) "
                                        "is reading it"));
    EXPECT_EQ(whileRead.exitCode, 3);
    reader.CloseBook();
    // With the reader closed the same book opens again, which shows that the refusals came from
    // the holds and left nothing behind.
    EXPECT_EQ(RunTool({"opening.book"}, dir).exitCode, 0);
}

TEST(StartUp, BookThatMayNotBeWrittenIsRefusedWithTheSystemsReason) {
    // Permission bits don't stop root from writing, so the refusal expected below would not come.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    const std::string dir = ScratchDir();
    // A first run makes a valid book while writing is allowed; the second is then refused for its
    // permissions and not for its content.
    ASSERT_EQ(RunTool({"opening.book"}, dir).exitCode, 0);
    ASSERT_EQ(::chmod((dir + "/opening.book").c_str(), 0444), 0);
    const RunResult run = RunTool({"opening.book"}, dir);
    EXPECT_EQ(run.out, BannerLines() + UsageLines());
    EXPECT_EQ(run.err, RefusalErr("opening.book", "Permission denied"));
    EXPECT_EQ(run.exitCode, 3);
}

// Output and errors are captured as one text here. RunMoxBook writes the banner to standard
// output, the error to standard error and then the usage text to standard output, so output held
// back in a buffer would show up in the wrong place.
TEST(StartUp, ErrorLinesInterleaveWithOutputInProgramOrder) {
    const std::string dir = ScratchDir();
    // The file needs some content: an empty one would become a new book and bring no error.
    WriteFileBytes(dir + "/not.book", std::string(100, 'x'));
    EXPECT_EQ(RunToolCombined({"not.book"}, dir),
              BannerLines() + RefusalErr("not.book", kNotABook) + UsageLines());
}

}  // namespace
}  // namespace app::test
