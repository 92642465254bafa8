// Input longer than 32-bit counters reach, through the built tool: a zstd
// file with 2^31 line feeds before its games (2 GiB of text in a 64 KiB
// file, written here). The lines past 2^31 are told as they are, not wrapped, and the games
// merge as they do at the start of a file.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/tool_run.h"

namespace reliability {
namespace {

// A zstd frame written by hand, block by block: runs of one byte take four
// bytes each, so the frame stays small whatever text it holds.
class ZstdFrame {
public:
    ZstdFrame() {
        bytes_ = "\x28\xb5\x2f\xfd";  // the magic number
        bytes_ += '\x00';             // no content size, no checksum, no dictionary
        bytes_ += '\x38';             // a window of 128 KiB
    }
    void Run(char c, std::int64_t count) {
        for (std::int64_t left = count; left > 0; left -= kBlock) {
            Header(static_cast<std::uint32_t>(left < kBlock ? left : kBlock), 1);
            bytes_ += c;
        }
    }
    void Text(const std::string& text) {
        Header(static_cast<std::uint32_t>(text.size()), 0);
        bytes_ += text;
    }
    // Ends the frame with a block of the reserved type, which a decoder refuses.
    std::string Damaged() {
        Header(1, 3, true);
        return bytes_ + '\0';
    }

private:
    static constexpr std::int64_t kBlock = 128 * 1024;
    void Header(std::uint32_t size, std::uint32_t type, bool last = false) {
        const std::uint32_t header = size << 3 | type << 1 | (last ? 1u : 0u);
        for (int i = 0; i < 3; ++i) bytes_ += static_cast<char>(header >> (8 * i) & 0xff);
    }
    std::string bytes_;
};

TEST(LongInput, LinesPastTwoToTheThirtyFirstAreToldWhole) {
    const std::string scratch = ScratchDir();
    const std::string shortDir = scratch + "/short";
    const std::string longDir = scratch + "/long";
    ToolResult runs[2];
    for (int i = 0; i < 2; ++i) {
        const std::string dir = i == 0 ? shortDir : longDir;
        std::filesystem::create_directories(dir);
        ZstdFrame frame;
        if (i == 1) frame.Run('\n', std::int64_t{1} << 31);
        // A game cut at an invalid move, blanks to be read before the
        // damage is, then a game that the damage cuts.
        frame.Text("1. e4 Ke3 *\n");
        frame.Run(' ', 300 * 1024);
        frame.Text("1. d4 d5");
        WriteFileBytes(dir + "/games.pgn.zst", frame.Damaged());
        runs[i] = RunTool({"opening.book", "games.pgn.zst"}, dir, ToolLimits{500, -1});
        EXPECT_EQ(runs[i].signal, 0);
        EXPECT_EQ(runs[i].exitCode, 6);  // the damage: not read to its end
    }
    EXPECT_EQ(runs[0].err,
              "Warning: Line 1: Invalid move: 1... \"Ke3\" -- game truncated\n"
              "Error: Line 2: Corrupt compressed data\n\n");
    EXPECT_EQ(runs[1].err,
              "Warning: Line 2147483649: Invalid move: 1... \"Ke3\" -- game truncated\n"
              "Error: Line 2147483650: Corrupt compressed data\n\n");
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(ReadFileBytes(longDir + "/opening.book"), ReadFileBytes(shortDir + "/opening.book"));
}

}  // namespace
}  // namespace reliability
