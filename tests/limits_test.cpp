// The world around a run at its limits: a file size limit met with SIGXFSZ
// at its default, memory that runs out, a polyglot input past what a book
// can hold, no room for the message spill in the temporary folder, and a
// pipe whose writer sends a game and then waits. Each ends with its message
// and exit code, never by a signal, and leaves the book as the message says.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_support.h"
#include "tests/test_input.h"
#include "tests/tool_run.h"

namespace reliability {
namespace {

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// The files of `dir` whose names begin with `prefix`.
int FilesStartingWith(const std::string& dir, const std::string& prefix) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) ++count;
    }
    return count;
}

struct LimitCase {
    const char* name;
    std::string program;
    std::vector<std::string> arguments;
    ToolLimits limits;
    int exitCode;
    std::string err;  // the end of standard error
    // What else must hold in the folder after the run.
    bool (*check)(const std::string& dir);
    bool sanitizerSafe =
        true;  // false: an address space limit, which the sanitizers can't run under
};

TEST(Limits, EachEndsWithItsMessageAndExitCode) {
    const std::string dir = ScratchDir();
    WriteFileBytes(dir + "/a.pgn", RandomGamesPgn(7, 300, 24));
    WriteFileBytes(dir + "/b.pgn", RandomGamesPgn(8, 20, 12));
    ASSERT_EQ(RunTool({"full.book", "a.pgn"}, dir).exitCode, 0);
    const ToolResult exported = RunTool({"export", "full.book", "full.bin"}, dir,
                                        ToolLimits{.program = MOXBOOK_POLYGLOT_EXE});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    const auto bookBytes =
        static_cast<std::int64_t>(std::filesystem::file_size(dir + "/full.book"));
    const auto binBytes = static_cast<std::int64_t>(std::filesystem::file_size(dir + "/full.bin"));
    ASSERT_GT(binBytes, 8192);
    // A polyglot file one entry past the bound, sparse.
    {
        const int fd = ::open((dir + "/huge.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, (std::int64_t{1} << 31) + 16), 0);
        ::close(fd);
    }
    const std::string polyglot = MOXBOOK_POLYGLOT_EXE;
    const std::int64_t limit = bookBytes / 2;

    const LimitCase cases[] = {
        {"ImportPastAFileSizeLimit",
         "",
         {"opening.book", "a.pgn", "b.pgn"},
         ToolLimits{.fileSizeLimit = limit},
         4,
         "Error: Failed to write book file \"opening.book\": File too large\n\n",
         [](const std::string& d) {
             return CheckAfterStop(d + "/opening.book").empty() &&
                    static_cast<std::int64_t>(std::filesystem::file_size(d + "/opening.book")) > 0;
         }},
        {"PolyglotImportPastAFileSizeLimit",
         polyglot,
         {"import", "full.bin", "p.book"},
         ToolLimits{.fileSizeLimit = limit},
         1,
         "moxbook-polyglot: cannot write \"p.book\": File too large; the import stopped there, "
         "the moves merged before are in the book\n",
         [](const std::string& d) { return CheckAfterStop(d + "/p.book").empty(); }},
        {"ExportPastAFileSizeLimit",
         polyglot,
         {"export", "full.book", "out.bin"},
         ToolLimits{.fileSizeLimit = binBytes / 2},
         3,
         "File too large\n",
         [](const std::string& d) {
             return !Exists(d + "/out.bin") && FilesStartingWith(d, "out.bin.") == 0;
         }},
        {"PolyglotInputPastTheBound",
         polyglot,
         {"import", "huge.bin", "h.book"},
         ToolLimits{},
         3,
         "moxbook-polyglot: \"huge.bin\" is too big: a polyglot book of more than 134217728 "
         "entries (2 GiB) is not read\n",
         [](const std::string& d) { return !Exists(d + "/h.book"); }},
        {"PolyglotInputWithoutEndOutOfMemory",
         polyglot,
         {"import", "/dev/zero", "z.book"},
         ToolLimits{.addressSpaceLimit = std::int64_t{1} << 30},
         7,
         "moxbook-polyglot: Error: Out of memory\n",
         [](const std::string& d) { return !Exists(d + "/z.book"); },
         false},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.sanitizerSafe && kSanitized) continue;
        ToolLimits limits = c.limits;
        limits.program = c.program;
        const ToolResult run = RunTool(c.arguments, dir, limits);
        EXPECT_EQ(run.signal, 0);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        ASSERT_GE(run.err.size(), c.err.size()) << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - c.err.size()), c.err);
        EXPECT_TRUE(c.check(dir)) << run.out << run.err;
        if (c.exitCode == 4) {
            EXPECT_EQ(run.out.find("Importing b.pgn"), std::string::npos) << "a later file";
        }
    }
}

// Past 1 MiB of messages with no temporary folder, they spill beside the
// book: the same messages as with one.
TEST(Limits, MessagesSpillBesideTheBookWithoutATemporaryFolder) {
    const std::string dir = ScratchDir();
    std::string pgn;
    for (int i = 0; i < 150000; ++i) pgn += "1. Ke2 *\n";
    WriteFileBytes(dir + "/many.pgn", pgn);
    const ToolResult usual = RunTool({"a.book", "many.pgn"}, dir);
    ToolLimits noTemporaryFolder;
    noTemporaryFolder.environment = {"TMPDIR=" + dir + "/no-such-folder"};
    const ToolResult beside = RunTool({"b.book", "many.pgn"}, dir, noTemporaryFolder);
    EXPECT_EQ(beside.exitCode, usual.exitCode);
    EXPECT_GT(usual.err.size(), std::size_t{2} << 20);
    EXPECT_EQ(beside.err, usual.err);
    EXPECT_EQ(ReadFileBytes(dir + "/b.book"), ReadFileBytes(dir + "/a.book"));
}

// A FIFO whose writer sends one game (and the first line of the next) and
// keeps it open: the game is in the book while the writer still waits, on
// one thread and on many; once it closes, the book is that of the same text
// in a file.
TEST(Limits, AGameFromAFifoHeldOpenIsMergedBeforeTheWriterCloses) {
    const std::string dir = ScratchDir();
    const std::string game = "[Event \"a\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 *\n\n[Event \"b\"]\n";
    WriteFileBytes(dir + "/game.pgn", game);
    ASSERT_EQ(RunTool({"file.book", "game.pgn"}, dir).exitCode, 0);
    ASSERT_EQ(RunTool({"empty.book"}, dir).exitCode, 0);
    const std::string fromFile = ReadFileBytes(dir + "/file.book");
    const std::string empty = ReadFileBytes(dir + "/empty.book");
    ASSERT_NE(fromFile, empty);
    for (const bool oneProcessor : {true, false}) {
        SCOPED_TRACE(oneProcessor ? "one processor" : "all processors");
        const std::string fifo = dir + "/games.fifo";
        const std::string book = dir + "/fifo.book";
        std::filesystem::remove(fifo);
        std::filesystem::remove(book);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 ||
                ::chdir(dir.c_str()) != 0) {
                ::_exit(127);
            }
            if (oneProcessor && !platform::test::KeepToOneProcessor()) ::_exit(127);
            ::execl(MOXBOOK_EXE, MOXBOOK_EXE, "fifo.book", "games.fifo",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, game.data(), game.size()), static_cast<ssize_t>(game.size()));
        // The writer waits; the book must change all the same. Not a speed
        // figure: without the game merged, the book would stay empty until
        // the close.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool merged = false;
        while (!merged && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            merged = Exists(book) && ReadFileBytes(book) != empty && ReadFileBytes(book).size() > 0;
        }
        EXPECT_TRUE(merged) << "the game waited for the writer to close";
        ::close(writer);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(ReadFileBytes(book), fromFile);
    }
}

}  // namespace
}  // namespace reliability
