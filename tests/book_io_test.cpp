// The book and its storage: a run writes the book through to the disk after
// each PGN file and at its end, a storage that reports an error there ends
// the run with exit code 4 and a message, and a book cut short under a run
// (by a program that ignores the lock) ends it with exit code 4 and a
// message, never with a signal; moxbook-info --check reads a book left with
// its journal as of its last commit point.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "book/internal/journal.h"
#include "book/opening_book.h"
#include "import/run.h"
#include "platform/fault.h"
#include "tests/test_input.h"
#include "tests/tool_run.h"

namespace reliability {
namespace {

struct Ended {
    int exitCode = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

// A program started with its output in files (standard output on `outFd`
// instead, when given), in `dir`, with `environment` added.
struct Started {
    pid_t pid = -1;
    std::string outPath;
    std::string errPath;
};

Started Start(const std::vector<std::string>& command, const std::string& dir,
              const std::vector<std::string>& environment = {}, int outFd = -1) {
    static int serial = 0;
    Started started;
    const std::string base = dir + "/run." + std::to_string(serial++);
    started.outPath = base + ".out";
    started.errPath = base + ".err";
    started.pid = ::fork();
    if (started.pid == 0) {
        std::vector<std::string> all = command;
        std::vector<char*> argv;
        for (std::string& argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int out = outFd >= 0
                            ? outFd
                            : ::open(started.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(started.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::chdir(dir.c_str()) != 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0) {
            ::_exit(127);
        }
        for (const std::string& setting : environment) {
            const std::size_t equals = setting.find('=');
            ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return started;
}

Ended Wait(const Started& started) {
    Ended ended;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(started.pid, &status, WNOHANG) != started.pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(started.pid, SIGKILL);
            ::waitpid(started.pid, &status, 0);
            ADD_FAILURE() << "the run did not end";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status)) ended.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
    ended.out = ReadFileBytes(started.outPath);
    ended.err = ReadFileBytes(started.errPath);
    return ended;
}

// moxbook run in a process of this program, with the syncs from the
// `failSyncAt`-th on failing (0: none): what storage that fails shows it.
Started StartInProcess(const std::vector<std::string>& arguments, const std::string& dir,
                       int failSyncAt) {
    static int serial = 0;
    Started started;
    const std::string base = dir + "/in-process." + std::to_string(serial++);
    started.outPath = base + ".out";
    started.errPath = base + ".err";
    started.pid = ::fork();
    if (started.pid == 0) {
        std::vector<std::string> all = {"moxbook"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int out = ::open(started.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(started.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::chdir(dir.c_str()) != 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0) {
            ::_exit(127);
        }
        platform::FailSyncsFrom(failSyncAt);
        const int code = app::RunMoxBook(static_cast<int>(all.size()), argv.data());
        std::fflush(nullptr);
        // Not exit(): this program's own ends (its folders removed) are the parent's.
        ::_exit(code);
    }
    return started;
}

Ended RunAndWait(const std::vector<std::string>& command, const std::string& dir,
                 const std::vector<std::string>& environment = {}) {
    return Wait(Start(command, dir, environment));
}

// Opens the FIFO for writing once its reader has opened it; -1 after 20 s.
int OpenFifoForWriting(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, 0);  // blocking writes from now on
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

const std::string kBookWriteError =
    "Error: Failed to write book file \"opening.book\": Input/output error\n";

// Every sync fails from a chosen one on (files, views and folders). Each
// commit point syncs the journal, the folder, the blocks appended through
// the view, the book and the folder again; the new book is made as one
// without the view's. So the fifth sync is the first of the commit after
// the first file, and the fourteenth the last of the run.
TEST(BookStorage, ASyncThatFailsEndsTheRunWithExitCodeFour) {
    const std::string dir = ScratchDir();
    WriteFileBytes(dir + "/a.pgn", RandomGamesPgn(1, 20, 12));
    WriteFileBytes(dir + "/b.pgn", RandomGamesPgn(2, 20, 12));
    const std::vector<std::string> arguments = {"opening.book", "a.pgn", "b.pgn"};

    const Ended first = Wait(StartInProcess(arguments, dir, 5));
    EXPECT_EQ(first.signal, 0);
    EXPECT_EQ(first.exitCode, 4);
    EXPECT_EQ(first.err, kBookWriteError + "\n");
    EXPECT_NE(first.out.find("Importing a.pgn"), std::string::npos);
    EXPECT_EQ(first.out.find("Book now contains"), std::string::npos) << first.out;
    EXPECT_EQ(first.out.find("b.pgn"), std::string::npos) << "a later file was imported";

    std::filesystem::remove(dir + "/opening.book");
    // The last sync of the run: the folder's, once the journal of the
    // second file's commit is removed.
    const Ended last = Wait(StartInProcess(arguments, dir, 14));
    EXPECT_EQ(last.signal, 0);
    EXPECT_EQ(last.exitCode, 4);
    EXPECT_EQ(last.err, kBookWriteError + "\n");
    EXPECT_NE(last.out.find("Importing b.pgn"), std::string::npos);
    EXPECT_EQ(last.out.find("Book now contains"), last.out.rfind("Book now contains"))
        << "the second file's result line was written";

    // Storage that never fails: exit code 0.
    std::filesystem::remove(dir + "/opening.book");
    const Ended sound = Wait(StartInProcess(arguments, dir, 0));
    EXPECT_EQ(sound.exitCode, 0) << sound.err;
    EXPECT_EQ(sound.err, "");
}

// The system calls themselves: a commit point after each file (the journal,
// the folder, the blocks appended through the view, the book, the folder),
// and none at the end, where nothing is left to commit; the new book is
// made as a commit point too.
TEST(BookStorage, TheBookIsSyncedAfterEachFileAndAtTheEnd) {
    const char* const strace = "/usr/bin/strace";
    if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    const std::string dir = ScratchDir();
    WriteFileBytes(dir + "/a.pgn", RandomGamesPgn(3, 20, 12));
    WriteFileBytes(dir + "/b.pgn", RandomGamesPgn(4, 20, 12));
    const Ended traced = RunAndWait(
        {strace, "-f", "-qq", "-o", "trace.txt", "-e", "trace=openat,msync,fsync,fdatasync,write",
         MOXBOOK_EXE, "opening.book", "a.pgn", "b.pgn"},
        dir,
        // The leak check of a sanitized build cannot run under a tracer.
        {"ASAN_OPTIONS=detect_leaks=0"});
    const std::string trace = ReadFileBytes(dir + "/trace.txt");
    if (traced.exitCode != 0 && trace.find("msync") == std::string::npos) {
        GTEST_SKIP() << "strace cannot trace here: " << traced.err;
    }
    ASSERT_EQ(traced.exitCode, 0) << traced.err;
    // The calls in order, with the result lines of the files between them;
    // fsync on the book's descriptor, the first opening of the book.
    auto endsWith = [](const std::string& line, const std::string& tail) {
        return line.size() >= tail.size() &&
               line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    // What each descriptor was last opened on.
    std::map<std::string, std::string> opened;
    std::vector<std::string> seen;
    std::size_t at = 0;
    while ((at = trace.find('\n', at)) != std::string::npos) {
        const std::size_t begin = trace.rfind('\n', at - 1);
        const std::string line = trace.substr(begin == std::string::npos ? 0 : begin + 1,
                                              at - (begin == std::string::npos ? 0 : begin + 1));
        ++at;
        if (line.find("openat(") != std::string::npos) {
            const std::string fd = line.substr(line.rfind(' ') + 1);
            if (line.find("\"opening.book-journal\"") != std::string::npos) {
                opened[fd] = "journal";
            } else if (line.find("\"opening.book\"") != std::string::npos) {
                opened.emplace(fd, "book");  // the first opening holds the lock
            } else if (line.find("O_DIRECTORY") != std::string::npos) {
                opened[fd] = "folder";
            } else {
                opened.erase(fd);
            }
        } else if (line.find("msync(") != std::string::npos) {
            seen.push_back("msync");
        } else if (line.find("fsync(") != std::string::npos) {
            EXPECT_TRUE(endsWith(line, "= 0")) << line;
            const std::size_t open = line.find("fsync(") + 6;
            const std::string fd = line.substr(open, line.find(')', open) - open);
            seen.push_back(opened.count(fd) != 0 ? opened[fd] : "fsync(" + fd + ")");
        } else if (line.find("Book now contains") != std::string::npos) {
            seen.push_back("result");
        }
    }
    std::vector<std::string> expected = {"journal", "folder", "book", "folder"};
    for (int file = 0; file < 2; ++file) {
        for (const char* call : {"journal", "folder", "msync", "book", "folder", "result"}) {
            expected.push_back(call);
        }
    }
    EXPECT_EQ(seen, expected) << trace;
}

// A run waits on a FIFO for its games while the book is cut to nothing by a
// program that ignores the lock; then the games come.
TEST(BookStorage, ABookCutShortDuringTheRunEndsItWithExitCodeFour) {
    const std::string dir = ScratchDir();
    ASSERT_EQ(RunAndWait({MOXBOOK_EXE, "opening.book"}, dir).exitCode, 0);
    const std::string fifo = dir + "/games.pgn";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Started started = Start({MOXBOOK_EXE, "opening.book", "games.pgn"}, dir);
    const int fd = OpenFifoForWriting(fifo);
    ASSERT_GE(fd, 0) << "the run never opened its PGN file";
    // The book is open and mapped: the run opened it before the PGN file.
    ASSERT_EQ(::truncate((dir + "/opening.book").c_str(), 0), 0);
    WriteAll(fd, RandomGamesPgn(5, 50, 20));
    ::close(fd);
    const Ended ended = Wait(started);
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.exitCode, 4);
    EXPECT_NE(
        ended.err.find("Error: Book file \"opening.book\" was cut short or its storage failed\n"),
        std::string::npos)
        << ended.err;
}

// Games from a FIFO that then pauses are committed while it waits: a run
// killed in the pause keeps those it had read (whole blocks of the input:
// the reads of a pipe wait until a block is full), and its book is sound.
TEST(BookStorage, GamesFromAPipeThatPausesAreCommittedWhileItWaits) {
    const std::string dir = ScratchDir();
    const std::string games = RandomGamesPgn(7, 2000, 16);
    ASSERT_GT(games.size(), 3u * 64 * 1024);
    WriteFileBytes(dir + "/all.pgn", games);
    ASSERT_EQ(RunAndWait({MOXBOOK_EXE, "clean.book", "all.pgn"}, dir).exitCode, 0);
    const std::string fifo = dir + "/games.pgn";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Started started = Start({MOXBOOK_EXE, "opening.book", "games.pgn"}, dir);
    const int fd = OpenFifoForWriting(fifo);
    ASSERT_GE(fd, 0) << "the run never opened its PGN file";
    WriteAll(fd, games.substr(0, games.size() - 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(started.pid, SIGKILL);
    const Ended ended = Wait(started);
    ::close(fd);
    EXPECT_EQ(ended.signal, SIGKILL);
    EXPECT_EQ(CheckAfterStop(dir + "/opening.book"), std::vector<std::string>{});
    const std::map<std::string, EdgeFacts> expected = BookEdges(dir + "/clean.book");
    const std::map<std::string, EdgeFacts> kept = BookEdges(dir + "/opening.book");
    EXPECT_GT(kept.size(), expected.size() / 4);  // none without the commit
    for (const auto& [path, facts] : kept) {
        const auto found = expected.find(path);
        ASSERT_NE(found, expected.end()) << path;
        EXPECT_LE(facts.count, found->second.count) << path;
    }
}

// moxbook-info walks a book while its output waits on a full pipe; the book
// is cut to nothing under it.
TEST(BookStorage, ABookCutShortUnderMoxbookInfoEndsItWithExitCodeFour) {
    const std::string dir = ScratchDir();
    WriteFileBytes(dir + "/games.pgn", RandomGamesPgn(6, 400, 30));
    ASSERT_EQ(RunAndWait({MOXBOOK_EXE, "opening.book", "games.pgn"}, dir).exitCode, 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
    const Started started =
        Start({MOXBOOK_INFO_EXE, "--tree", "opening.book"}, dir, {}, pipeFds[1]);
    ::close(pipeFds[1]);
    // Its first output: the book is open, the walk under way, and it waits
    // on the pipe that nobody reads.
    char first = 0;
    ASSERT_EQ(::read(pipeFds[0], &first, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::truncate((dir + "/opening.book").c_str(), 0), 0);
    char buffer[4096];
    std::size_t read = 1;
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        read += static_cast<std::size_t>(n);
    }
    ::close(pipeFds[0]);
    const Ended ended = Wait(started);
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.exitCode, 4);
    EXPECT_EQ(ended.err,
              "moxbook-info: Error: Book file \"opening.book\" was cut short or its storage "
              "failed\n");
    EXPECT_GT(read, 4096u);
}

// A book that a run left with its journal (a commit under way when it was
// killed): --check reads it through the journal, as of its last commit
// point, says so as every reader does, and counts what the book had then.
TEST(BookStorage, MoxbookInfoChecksABookLeftByAnUnfinishedRunAsOfItsLastCommitPoint) {
    const std::string dir = ScratchDir();
    const std::string path = dir + "/opening.book";
    constexpr chess::Move kE2E4 = 28 | 12 << 6 | 1 << 16;
    constexpr chess::Move kD2D4 = 27 | 11 << 6 | 1 << 16;
    {
        book::OpeningBook book;
        ASSERT_TRUE(book.OpenBook(path, true));
        ASSERT_GT(book.MergeEdge(0, book::EdgeUpdate::WithChild(kE2E4, book::kWhite, true)), 0);
        ASSERT_TRUE(book.FinishBook());
    }
    const std::string before = ReadFileBytes(path);
    {
        book::OpeningBook book;
        ASSERT_TRUE(book.OpenBook(path, true));
        ASSERT_GE(book.MergeEdge(1, book::EdgeUpdate::To(kD2D4, book::kBlack, 0, true)), 0);
        ASSERT_GT(book.NewNode(), 0);
        ASSERT_TRUE(book.FinishBook());
    }
    const std::string after = ReadFileBytes(path);
    book::internal::JournalBuilder journal(static_cast<std::int64_t>(before.size()));
    for (std::size_t pos = 0; pos < before.size(); pos += pos == 0 ? 64 : 512) {
        const std::size_t size = pos == 0 ? 64 : 512;
        if (!std::equal(before.begin() + static_cast<std::ptrdiff_t>(pos),
                        before.begin() + static_cast<std::ptrdiff_t>(pos + size),
                        after.begin() + static_cast<std::ptrdiff_t>(pos))) {
            journal.Add(static_cast<std::int64_t>(pos),
                        reinterpret_cast<const unsigned char*>(before.data()) + pos, size);
        }
    }
    WriteFileBytes(path + "-journal", std::string(journal.Bytes().begin(), journal.Bytes().end()));
    ToolLimits info;
    info.program = MOXBOOK_INFO_EXE;
    const ToolResult checked = RunTool({"--check", "opening.book"}, dir, info);
    EXPECT_EQ(checked.exitCode, 0);
    EXPECT_EQ(checked.out, "opening.book: sound, 2 nodes, 1 edge\n");
    EXPECT_EQ(checked.err,
              "Note: Book file \"opening.book\" was left by an unfinished run: it is read as of "
              "its last commit point, and the next moxbook run rolls the rest back\n");
    EXPECT_EQ(ReadFileBytes(path), after);
    // Without the journal, the book as it is now.
    std::filesystem::remove(path + "-journal");
    const ToolResult now = RunTool({"--check", "opening.book"}, dir, info);
    EXPECT_EQ(now.exitCode, 0);
    EXPECT_EQ(now.out,
              "Note: 1 node is reached by no edge, left by an interrupted run or a refused merge; "
              "harmless\n"
              "opening.book: sound, 3 nodes, 2 edges\n");
    EXPECT_EQ(now.err, "");
}

}  // namespace
}  // namespace reliability
