// End-to-end: the built tool on compressed PGN files, and its progress line on
// a terminal. Compressed fixtures are made at test time with the command-line
// compressors; a test skips when its compressor is missing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace app {
namespace {

namespace fs = std::filesystem;

struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the tool in `dir` with `args`; standard error goes to a pipe, or to a
// pseudo-terminal in raw mode (so that its bytes arrive as written) when
// `errOnTerminal` is set. Standard output always goes to a pipe.
ToolResult RunTool(const fs::path& dir, const std::vector<std::string>& args, bool errOnTerminal) {
    ToolResult run;
    int outPipe[2];
    int errRead = -1;
    int errWrite = -1;
    if (::pipe(outPipe) != 0) return run;
    if (errOnTerminal) {
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&errRead, &errWrite, nullptr, &raw, nullptr) != 0) return run;
    } else {
        int errPipe[2];
        if (::pipe(errPipe) != 0) return run;
        errRead = errPipe[0];
        errWrite = errPipe[1];
    }
    std::vector<char*> argv;
    std::string exe = MOXBOOK_EXE;
    argv.push_back(exe.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(devNull, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errWrite, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errWrite);
    // Both streams are drained together, so that neither can fill up and stall.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errRead, POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0 && ::poll(fds, 2, 20000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {  // the end; a terminal tells it by an error once the tool is gone
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

// False where no pseudo-terminal can be had (some containers).
bool CanOpenTerminal() {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    ::close(master);
    ::close(slave);
    return true;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Game `i` of a set of short, distinct games (0 <= i < 100), with a comment
// that makes the text compress less well.
std::string Game(int i, unsigned& seed) {
    static const char* const kFirst[] = {"e4", "d4", "c4", "Nf3", "b3"};
    static const char* const kReply[] = {"Nf6", "d5", "c5", "e6", "g6"};
    static const char* const kSecond[] = {"Nc3", "g3", "a3", "h3"};
    seed = seed * 1103515245u + 12345u;
    return "[Event \"Game " + std::to_string(i) + "\"]\n[Result \"*\"]\n\n1. " + kFirst[i % 5] +
           " {" + std::to_string(seed % 1000003) + "} " + kReply[i / 5 % 5] + " 2. " +
           kSecond[i / 25 % 4] + " *\n\n";
}

std::string Games(int from, int to) {
    unsigned seed = 1;
    std::string text;
    for (int i = 0; i < to; ++i) {
        std::string game = Game(i % 100, seed);
        if (i == 57) game = ReplaceAll(game, " 2. ", " 2. Ke7 ");  // an invalid move: a warning
        if (i >= from) text += game;
    }
    return text;
}

int LineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

struct Format {
    const char* tool;  // run as `tool -c OPTIONS file > out`
    const char* options;
    const char* ending;
};

void PrintTo(const Format& format, std::ostream* out) { *out << format.tool; }

const Format kFormats[] = {
    {"gzip", "-n", ".gz"},
    {"bzip2", "", ".bz2"},
    {"xz", "", ".xz"},
    {"zstd", "-q", ".zst"},
};

class ToolRun : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) / ("moxbook_compressed_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static bool HaveTool(const char* tool) {
        return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
    }
    // `text` compressed by `format`'s tool.
    std::string Compress(const Format& format, const std::string& text) {
        const fs::path plain = dir_ / "compress-in";
        const fs::path packed = dir_ / "compress-out";
        WriteFile(plain, text);
        const std::string command = std::string(format.tool) + " -c " + format.options + " '" +
                                    plain.string() + "' > '" + packed.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::string bytes = ReadFile(packed);
        fs::remove(plain);
        fs::remove(packed);
        return bytes;
    }

    // Imports `pgn` (in the test's folder) into a fresh book "opening.book" in
    // the folder `run`, from where the tool runs, so that every run's output
    // names the same book.
    ToolResult Import(const std::string& run, const std::string& pgn, bool errOnTerminal = false) {
        fs::create_directories(dir_ / run);
        return RunTool(dir_ / run, {"opening.book", "../" + pgn}, errOnTerminal);
    }
    std::string Book(const std::string& run) { return ReadFile(dir_ / run / "opening.book"); }

    fs::path dir_;
};

class CompressedImport : public ToolRun, public testing::WithParamInterface<Format> {};

TEST_P(CompressedImport, GivesTheSameBookAndMessagesAsThePlainFile) {
    const Format& format = GetParam();
    if (!HaveTool(format.tool)) GTEST_SKIP() << format.tool << " is not installed";
    const std::string text = Games(0, 300);
    const std::string packedName = std::string("games.pgn") + format.ending;
    WriteFile(dir_ / "games.pgn", text);
    WriteFile(dir_ / packedName, Compress(format, text));

    const ToolResult plain = Import("plain", "games.pgn");
    const ToolResult packed = Import("packed", packedName);
    ASSERT_EQ(plain.exitCode, 0) << plain.out << plain.err;
    EXPECT_NE(plain.err.find("Line 289:"), std::string::npos)
        << "the invalid move of game 57 should be reported with its line: " << plain.err;
    EXPECT_EQ(packed.exitCode, plain.exitCode);
    EXPECT_EQ(ReplaceAll(packed.out, packedName, "games.pgn"), plain.out);
    EXPECT_EQ(packed.err, plain.err);
    const std::string book = Book("plain");
    EXPECT_GT(book.size(), 512u);
    EXPECT_TRUE(Book("packed") == book) << "the books differ";
}

INSTANTIATE_TEST_SUITE_P(Formats, CompressedImport, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& param) {
                             return std::string(param.param.tool);
                         });

// A damaged compressed file ends its import with a message; what came before
// the damage is in the book as from a plain file that ends there. A game that
// the damage cuts short is not merged.
class DamagedImport : public ToolRun {
protected:
    void Expect(const std::string& packedName, const std::string& soundText, int lineReached) {
        WriteFile(dir_ / "sound.pgn", soundText);
        const ToolResult sound = Import("sound", "sound.pgn");
        const ToolResult damaged = Import("damaged", packedName);
        ASSERT_EQ(sound.exitCode, 0) << sound.out << sound.err;
        ASSERT_EQ(sound.err, "") << "the sound part should import without messages";
        // An input not read to its end.
        EXPECT_EQ(damaged.exitCode, 6);
        EXPECT_EQ(ReplaceAll(damaged.out, packedName, "sound.pgn"), sound.out);
        EXPECT_EQ(damaged.err,
                  "Error: Line " + std::to_string(lineReached) + ": Corrupt compressed data\n\n");
        EXPECT_TRUE(Book("damaged") == Book("sound")) << "the books differ";
    }
};

TEST_F(DamagedImport, TruncatedGzipKeepsTheGamesBeforeTheCut) {
    if (!HaveTool("gzip")) GTEST_SKIP() << "gzip is not installed";
    // The first member ends inside the movetext of game 31, the second is cut
    // after its header.
    const std::string first = Games(0, 30);
    const std::string cutGame = Games(30, 31);
    const std::size_t cutAt = cutGame.find(" 2. ");  // after the game's first two plies
    ASSERT_NE(cutAt, std::string::npos);
    const std::string head = first + cutGame.substr(0, cutAt);
    const std::string tail = cutGame.substr(cutAt) + Games(31, 40);
    const Format gzip = kFormats[0];
    std::string packed = Compress(gzip, head) + Compress(gzip, tail).substr(0, 10);
    WriteFile(dir_ / "games.pgn.gz", packed);
    Expect("games.pgn.gz", first, 1 + LineCount(head));
}

TEST_F(DamagedImport, CorruptZstdKeepsTheGamesBeforeTheDamage) {
    if (!HaveTool("zstd")) GTEST_SKIP() << "zstd is not installed";
    const std::string first = Games(0, 30);
    const Format zstd = kFormats[3];
    std::string second = Compress(zstd, Games(30, 60));
    second[1] = static_cast<char>(second[1] ^ 0x40);  // the second frame's magic number
    WriteFile(dir_ / "games.pgn.zst", Compress(zstd, first) + second);
    Expect("games.pgn.zst", first, 1 + LineCount(first));
}

// The progress line: on a terminal only; at the end of the file it gives way
// to a summary line that stays, before the file's own messages.
struct Shown {
    std::vector<std::string> lines;  // the progress lines drawn, in order
    std::string summary;             // the line left at the end, padding cut off
};

// What was written to the terminal; fails the test when it is not progress
// lines, then the summary and a line feed, then the messages exactly as
// through a pipe.
Shown ProgressShown(const ToolResult& shown, const ToolResult& piped) {
    Shown result;
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
    if (shown.err.size() < piped.err.size() + 2 ||
        shown.err.compare(shown.err.size() - piped.err.size(), piped.err.size(), piped.err) != 0) {
        ADD_FAILURE() << "no progress before the messages: " << shown.err;
        return result;
    }
    const std::string progress = shown.err.substr(0, shown.err.size() - piped.err.size());
    EXPECT_EQ(progress.front(), '\r');
    EXPECT_EQ(progress.back(), '\n');
    const std::size_t summaryAt = progress.rfind('\r');
    result.summary = progress.substr(summaryAt + 1, progress.size() - summaryAt - 2);
    for (std::size_t at = 0; at < summaryAt;) {
        const std::size_t next = progress.find('\r', at + 1);
        result.lines.push_back(progress.substr(at + 1, next - at - 1));
        EXPECT_LE(result.lines.back().size(), result.summary.size())
            << "the summary must cover every line";
        at = next;
    }
    result.summary.erase(result.summary.find_last_not_of(' ') + 1);
    return result;
}

TEST_F(ToolRun, ProgressLineOnATerminalOnly) {
    if (!CanOpenTerminal()) GTEST_SKIP() << "no pseudo-terminal to be had";
    const std::string text = Games(0, 3000);
    WriteFile(dir_ / "games.pgn", text);
    const ToolResult piped = Import("piped", "games.pgn");
    const ToolResult shown = Import("shown", "games.pgn", true);
    ASSERT_EQ(piped.exitCode, 0);
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_EQ(shown.out, piped.out) << "standard output is never touched";
    EXPECT_NE(piped.err, "") << "game 57 should give a warning";
    const Shown progress = ProgressShown(shown, piped);
    ASSERT_FALSE(progress.lines.empty());
    // The first report comes after game 10, before the whole file is read.
    EXPECT_NE(progress.lines.front().find("%  10 games"), std::string::npos)
        << progress.lines.front();
    EXPECT_LT(std::atof(progress.lines.front().c_str()), 100.0) << progress.lines.front();
    EXPECT_EQ(progress.summary.substr(0, 33), "3,000 games read, 1 cut short, 0.")
        << progress.summary;
    EXPECT_EQ(progress.summary.substr(progress.summary.size() - 2), " s") << progress.summary;
    EXPECT_TRUE(Book("shown") == Book("piped"));
}

TEST_F(ToolRun, ProgressOfACompressedFileCountsItsCompressedBytes) {
    if (!HaveTool("gzip")) GTEST_SKIP() << "gzip is not installed";
    if (!CanOpenTerminal()) GTEST_SKIP() << "no pseudo-terminal to be had";
    WriteFile(dir_ / "games.pgn.gz", Compress(kFormats[0], Games(0, 20000)));
    const ToolResult piped = Import("piped", "games.pgn.gz");
    const ToolResult shown = Import("shown", "games.pgn.gz", true);
    ASSERT_EQ(piped.exitCode, 0);
    EXPECT_EQ(shown.out, piped.out);
    const Shown progress = ProgressShown(shown, piped);
    ASSERT_FALSE(progress.lines.empty());
    EXPECT_LT(std::atof(progress.lines.front().c_str()), 100.0) << progress.lines.front();
    for (const std::string& line : progress.lines) {
        EXPECT_LE(std::atof(line.c_str()), 100.0) << line;
    }
    EXPECT_EQ(progress.summary.substr(0, 17), "20,000 games read") << progress.summary;
}

// A collection from the shared data, imported as it is shipped (xz) and from
// its decompressed copy.
TEST_F(ToolRun, SharedCollectionImportsCompressedAsDecompressed) {
    const fs::path source = fs::path(SHARED_DATA_DIR) / "pgn/openings/2moves_v2.pgn.xz";
    if (!fs::exists(source)) GTEST_SKIP() << "no shared data at " << source;
    if (!HaveTool("xz")) GTEST_SKIP() << "xz is not installed";
    fs::copy_file(source, dir_ / "lines.pgn.xz");
    const std::string command =
        "xz -dc '" + source.string() + "' > '" + (dir_ / "lines.pgn").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const ToolResult plain = Import("plain", "lines.pgn");
    const ToolResult packed = Import("packed", "lines.pgn.xz");
    ASSERT_EQ(plain.exitCode, 0);
    EXPECT_EQ(packed.exitCode, 0);
    EXPECT_EQ(ReplaceAll(packed.out, "lines.pgn.xz", "lines.pgn"), plain.out);
    EXPECT_EQ(packed.err, plain.err);
    EXPECT_GT(Book("plain").size(), 100u * 512u);
    EXPECT_TRUE(Book("packed") == Book("plain")) << "the books differ";
}

}  // namespace
}  // namespace app
