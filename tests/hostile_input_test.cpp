// Hostile input through the built tool, streamed into a FIFO as it is made
// (nothing large is written to disk): memory follows the depth and the
// bounds of the reader, not the size of a game, a comment, a tag, a token,
// or the number of warnings or games; and a stop after an error does not
// wait for a writer that neither writes nor closes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/tool_run.h"

namespace reliability {
namespace {

// Writes the text that `make` produces, piece by piece, into the FIFO at
// `path` on a thread of its own; after the last piece the FIFO is kept open
// until Close (a writer that neither writes nor closes), or closed at once.
class FifoWriter {
public:
    using Maker = std::function<void(const std::function<bool(const std::string&)>& put)>;

    FifoWriter(const std::string& path, Maker make, bool holdOpen) {
        ::signal(SIGPIPE, SIG_IGN);  // the tool may stop reading at any time
        if (::mkfifo(path.c_str(), 0600) != 0) return;
        thread_ = std::thread([this, path, make = std::move(make), holdOpen] {
            const int fd = ::open(path.c_str(), O_WRONLY);
            if (fd < 0) return;
            make([fd](const std::string& piece) {
                std::size_t done = 0;
                while (done < piece.size()) {
                    const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
                    if (n <= 0) return false;
                    done += static_cast<std::size_t>(n);
                }
                return true;
            });
            while (holdOpen && !closing_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::close(fd);
        });
    }
    ~FifoWriter() { Close(); }
    void Close() {
        closing_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> closing_{false};
    std::thread thread_;
};

// `count` times `piece`, in pieces of about 64 KiB, between `head` and `tail`.
FifoWriter::Maker Repeated(std::string head, std::string piece, std::int64_t count,
                           std::string tail) {
    return [=](const std::function<bool(const std::string&)>& put) {
        if (!put(head)) return;
        const std::int64_t perBlock =
            std::max<std::int64_t>(1, 65536 / static_cast<std::int64_t>(piece.size()));
        std::string block;
        for (std::int64_t i = 0; i < perBlock; ++i) block += piece;
        std::int64_t left = count;
        while (left >= perBlock) {
            if (!put(block)) return;
            left -= perBlock;
        }
        std::string rest;
        for (std::int64_t i = 0; i < left; ++i) rest += piece;
        if (!put(rest)) return;
        put(tail);
    };
}

struct HostileCase {
    const char* name;
    std::vector<std::string> options;
    FifoWriter::Maker make;
    const char* stderrStart;  // what standard error begins with
};

// Each input took from 100 MB to well over a gigabyte before the reader held
// only what the merge needs: a game at -DEPTH 4 took some 15 times its size,
// each warning some 270 bytes, comments, tag values and tokens several
// times theirs, each empty game on the reading threads some 60 bytes.
std::vector<HostileCase> HostileCases() {
    const std::int64_t mb = 1 << 20;
    return {
        {"LongGame",
         {"-DEPTH", "4"},
         Repeated("[Event \"long\"]\n\n", "Nf3 Nf6 Ng1 Ng8\n", 8 * mb / 16, "*\n"),
         ""},
        {"ManyWarnings",
         {},
         Repeated("", "1. e4 Ke7 *\n", 400000, ""),
         "Warning: Line 1: Invalid move: 1... \"Ke7\" -- game truncated\n"
         "Warning: Line 2: Invalid move: 1... \"Ke7\" -- game truncated\n"},
        {"LongComment", {}, Repeated("1. e4 {", std::string(1024, 'c'), 64 * 1024, "} e5 *\n"), ""},
        {"LongTagValue",
         {},
         Repeated("[Event \"", std::string(1024, 't'), 30 * 1024, "\"]\n\n1. e4 *\n"),
         ""},
        {"LongMoveToken",
         {},
         Repeated("1. e4 N", std::string(1024, 'a'), 24 * 1024, " *\n"),
         "Warning: Line 1: Invalid move: 1... \"Naaa"},
        {"TinyGames", {}, Repeated("", "*\n", 1700000, ""), ""},
    };
}

class HostileInput : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, PeakMemoryStaysUnderTheCeiling) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory would be measured";
    constexpr long kCeilingKiB = 64 * 1024;
    const HostileCase& c = GetParam();
    const std::string dir = ScratchDir();
    FifoWriter writer(dir + "/in.pgn", c.make, false);
    std::vector<std::string> arguments = {"opening.book"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("in.pgn");
    const ToolResult run = RunTool(arguments, dir, ToolLimits{120, -1});
    writer.Close();
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err.substr(0, std::string(c.stderrStart).size()), c.stderrStart);
    EXPECT_LE(run.peakKiB, kCeilingKiB);
    RecordProperty("peak_kib", std::to_string(run.peakKiB));
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostileInput, testing::ValuesIn(HostileCases()),
                         [](const testing::TestParamInfo<HostileCase>& param) {
                             return std::string(param.param.name);
                         });

// Games to merge, then variations nested past the reader's limit, which end
// the file, and some more text, all of it taken by the reading thread before the merge reaches the
// error, from a writer that then neither writes nor closes: the run ends
// with the error instead of waiting for the writer.
TEST(HostileInput, AStopAfterAnErrorDoesNotWaitForAPipe) {
    const std::string dir = ScratchDir();
    const std::string game = "[Event \"e\"]\n\n1. d4 d5 *\n\n";
    FifoWriter writer(
        dir + "/in.pgn",
        [&game](const std::function<bool(const std::string&)>& put) {
            std::string text;
            for (int i = 0; i < 20000; ++i) text += game;
            text += "[Event \"e\"]\n\n1. e4 " + std::string(1001, '(') + "\n\n";
            for (int i = 0; i < 8000; ++i) text += game;
            put(text);
        },
        true);
    const auto start = std::chrono::steady_clock::now();
    const ToolResult run = RunTool({"opening.book", "in.pgn"}, dir, ToolLimits{20, -1});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writer.Close();
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "Error: Line 80003: Variations nested too deeply\n\n");
    EXPECT_NE(run.out.find("Book now contains 2 nodes"), std::string::npos) << run.out;
    EXPECT_LT(seconds, 10.0);
}

}  // namespace
}  // namespace reliability
