// Damaged books: a real book of a few thousand nodes, damaged one field at a
// time, then imported into by the built tool. Each case must end one of two
// ways:
//
//   refused  exit code 3, the file byte for byte as it was;
//   ran      exit code 0 within the time limit, no signal, every message a
//            whole line of a known kind, and only legitimate writes.
//
// Legitimate writes are judged against the damaged file and its two chains,
// walked as the tool opens them (from 64 and 576 along nextBlock, each block
// at 64 + 512k, whole inside the file, beyond the one before):
//   - the header (bytes 0 to 63) is unchanged;
//   - a block of neither chain is unchanged;
//   - in a chain block the link's reserved field is unchanged, and nextBlock
//     changes only in the last block of its chain (from 0, to link a new
//     block behind it);
//   - a chain block's freeOffset and payload (node records, edge lists and
//     chunk headers) may change;
//   - a piece of a block at the end of the file may be overwritten, and the
//     file may grow by whole blocks, but never shrinks;
//   - no other file appears in the folder.
// The outcomes of each family are counted and printed.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/test_input.h"
#include "tests/tool_run.h"

namespace reliability {
namespace {

constexpr std::int64_t kBlock = 512;

std::uint32_t Get32(const std::string& b, std::int64_t pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + pos);
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Get16(const std::string& b, std::int64_t pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + pos);
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
void Put32(std::string& b, std::int64_t pos, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[static_cast<std::size_t>(pos + i)] = static_cast<char>(v >> (8 * i));
}
void Put16(std::string& b, std::int64_t pos, std::uint16_t v) {
    b[static_cast<std::size_t>(pos)] = static_cast<char>(v);
    b[static_cast<std::size_t>(pos + 1)] = static_cast<char>(v >> 8);
}

bool IsBlockStart(std::int64_t pos) { return pos >= 64 && (pos - 64) % kBlock == 0; }

// The chain from `first` as the tool walks it; it stops at the first link
// that could not be followed.
std::vector<std::int64_t> Chain(const std::string& b, std::int64_t first) {
    std::vector<std::int64_t> blocks;
    std::int64_t pos = first;
    const auto length = static_cast<std::int64_t>(b.size());
    while (IsBlockStart(pos) && pos + kBlock <= length && (blocks.empty() || pos > blocks.back())) {
        blocks.push_back(pos);
        pos = Get32(b, pos);
        if (pos == 0) break;
    }
    return blocks;
}

// The first byte written where the rules above forbid it, or "".
std::string ForbiddenWrite(const std::string& before, const std::string& after) {
    const auto length = static_cast<std::int64_t>(before.size());
    if (static_cast<std::int64_t>(after.size()) < length) return "the file shrank";
    if (after.size() != before.size() && !IsBlockStart(static_cast<std::int64_t>(after.size()))) {
        return "the file ends inside a block: " + std::to_string(after.size());
    }
    // What may change, byte by byte, in the old part of the file.
    std::vector<bool> free(before.size(), false);
    const std::int64_t tail = length < 64 ? length : 64 + (length - 64) / kBlock * kBlock;
    for (std::int64_t i = tail; i < length; ++i) free[static_cast<std::size_t>(i)] = true;
    for (const std::int64_t first : {std::int64_t{64}, std::int64_t{576}}) {
        const std::vector<std::int64_t> chain = Chain(before, first);
        for (std::size_t k = 0; k < chain.size(); ++k) {
            const std::int64_t block = chain[k];
            const bool last = k + 1 == chain.size() && Get32(before, block) == 0;
            for (std::int64_t i = last ? 0 : 4; i < 6; ++i)
                free[static_cast<std::size_t>(block + i)] = true;
            for (std::int64_t i = 8; i < kBlock; ++i)
                free[static_cast<std::size_t>(block + i)] = true;
        }
    }
    for (std::int64_t i = 0; i < length; ++i) {
        if (before[static_cast<std::size_t>(i)] != after[static_cast<std::size_t>(i)] &&
            !free[static_cast<std::size_t>(i)]) {
            return "byte " + std::to_string(i) + " changed";
        }
    }
    return "";
}

bool KnownMessageLine(const std::string& line) {
    static const char* const kPrefixes[] = {
        "Warning: Line ", "Error: ",      "ReadNode: ",       "WriteNode: ",
        "ReadEdges: ",    "WriteEdges: ", "AddEdge: invalid", "FreeEdgeStorage: edge pos"};
    if (line.empty()) return true;
    for (const char* prefix : kPrefixes) {
        if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// The sound book that every case starts from, and the PGN imported into it.
struct Base {
    std::string dir;
    std::string book;  // its bytes
    std::string pgn;   // the file name, in `dir`
};

const Base& TheBase() {
    static const Base base = [] {
        Base b;
        b.dir = ProcessDir() + "/base";
        std::filesystem::create_directories(b.dir);
        WriteFileBytes(b.dir + "/games.pgn", RandomGamesPgn(9, 400, 24));
        const ToolResult made = RunTool({"base.book", "games.pgn"}, b.dir);
        EXPECT_EQ(made.exitCode, 0) << made.err;
        b.book = ReadFileBytes(b.dir + "/base.book");
        // The import of each case: the same games again, walking every node
        // the book has, and new ones, which make it grow.
        WriteFileBytes(b.dir + "/more.pgn",
                       RandomGamesPgn(9, 400, 24) + RandomGamesPgn(10, 80, 30));
        b.pgn = "more.pgn";
        return b;
    }();
    return base;
}

struct Damage {
    std::string name;
    std::function<void(std::string&)> apply;
};

enum class Outcome { Refused, RanClean, RanWithErrors };

struct Tally {
    int refused = 0;
    int clean = 0;
    int errors = 0;
};

// Runs one damaged book and checks it against the rules above.
Outcome RunCase(const Damage& damage, const std::string& dir) {
    const Base& base = TheBase();
    std::string bytes = base.book;
    damage.apply(bytes);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    WriteFileBytes(dir + "/case.book", bytes);
    std::filesystem::copy_file(base.dir + "/" + base.pgn, dir + "/" + base.pgn);
    const ToolResult run = RunTool({"case.book", base.pgn}, dir, ToolLimits{30, -1});
    const std::string after = ReadFileBytes(dir + "/case.book");
    EXPECT_FALSE(run.timedOut) << "hangs";
    EXPECT_EQ(run.signal, 0) << "ended by signal " << run.signal;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 2u) << "the run left other files";
    if (run.exitCode == 3) {
        EXPECT_TRUE(after == bytes) << "a refused book was changed";
        return Outcome::Refused;
    }
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ForbiddenWrite(bytes, after), "");
    std::size_t start = 0;
    while (start < run.err.size()) {
        std::size_t end = run.err.find('\n', start);
        if (end == std::string::npos) end = run.err.size();
        EXPECT_TRUE(KnownMessageLine(run.err.substr(start, end - start)))
            << run.err.substr(start, end - start);
        start = end + 1;
    }
    return run.err.find("Error: ") != std::string::npos ? Outcome::RanWithErrors
                                                        : Outcome::RanClean;
}

// ---------------------------------------------------------------------------
// The families of damage, each built from the base book's own layout.

struct Layout {
    std::vector<std::int64_t> nodeBlocks;
    std::vector<std::int64_t> edgeBlocks;
    std::vector<std::int64_t> records;  // node records with edges
    std::vector<std::int64_t> edges;    // edge records
    std::vector<std::int64_t> chunks;   // free chunk headers
    std::int64_t nodeCount = 0;
};

Layout LayoutOf(const std::string& b) {
    Layout l;
    l.nodeBlocks = Chain(b, 64);
    l.edgeBlocks = Chain(b, 576);
    const std::int64_t lastFree = Get16(b, l.nodeBlocks.back() + 4);
    l.nodeCount = 63 * static_cast<std::int64_t>(l.nodeBlocks.size() - 1) + (lastFree - 8) / 8;
    for (std::int64_t id = 0; id < l.nodeCount; ++id) {
        const std::int64_t pos =
            l.nodeBlocks[static_cast<std::size_t>(id / 63)] + 8 + 8 * (id % 63);
        const std::int64_t count = static_cast<std::int32_t>(Get32(b, pos));
        if (count <= 0) continue;
        l.records.push_back(pos);
        const std::int64_t list = static_cast<std::int32_t>(Get32(b, pos + 4));
        for (std::int64_t i = 0; i < count; ++i) l.edges.push_back(list + 12 * i);
    }
    for (const std::int64_t block : l.edgeBlocks) {
        std::int64_t offset = Get16(b, block + 4);
        for (int steps = 0; offset != 0 && steps < 42; ++steps) {
            l.chunks.push_back(block + offset);
            offset = Get16(b, block + offset);
        }
    }
    return l;
}

// A few members of a long list: the first, the last, and some between.
std::vector<std::int64_t> Sample(const std::vector<std::int64_t>& all, std::size_t count) {
    std::vector<std::int64_t> picked;
    if (all.empty()) return picked;
    std::set<std::size_t> indexes = {0, all.size() - 1};
    for (std::size_t i = 1; i + 1 < count; ++i) indexes.insert(all.size() * i / count);
    for (const std::size_t i : indexes) picked.push_back(all[i]);
    return picked;
}

std::vector<Damage> Field32(const std::string& what, const std::vector<std::int64_t>& positions,
                            std::int64_t offset, const std::vector<std::uint32_t>& values) {
    std::vector<Damage> damages;
    for (const std::int64_t pos : positions) {
        for (const std::uint32_t value : values) {
            char name[96];
            std::snprintf(name, sizeof name, "%s at %lld = %d", what.c_str(),
                          static_cast<long long>(pos + offset), static_cast<std::int32_t>(value));
            damages.push_back(
                {name, [pos, offset, value](std::string& b) { Put32(b, pos + offset, value); }});
        }
    }
    return damages;
}

std::vector<Damage> Field16(const std::string& what, const std::vector<std::int64_t>& positions,
                            std::int64_t offset, const std::vector<std::uint16_t>& values) {
    std::vector<Damage> damages;
    for (const std::int64_t pos : positions) {
        for (const std::uint16_t value : values) {
            char name[96];
            std::snprintf(name, sizeof name, "%s at %lld = %u", what.c_str(),
                          static_cast<long long>(pos + offset), static_cast<unsigned>(value));
            damages.push_back(
                {name, [pos, offset, value](std::string& b) { Put16(b, pos + offset, value); }});
        }
    }
    return damages;
}

std::vector<Damage> Family(const std::string& family) {
    const std::string& b = TheBase().book;
    const Layout l = LayoutOf(b);
    const auto length = static_cast<std::uint32_t>(b.size());
    std::vector<Damage> d;
    auto add = [&d](std::vector<Damage> more) { d.insert(d.end(), more.begin(), more.end()); };
    if (family == "ChainLinks") {
        std::vector<std::int64_t> blocks = Sample(l.nodeBlocks, 5);
        for (const std::int64_t e : Sample(l.edgeBlocks, 5)) blocks.push_back(e);
        for (const std::int64_t block : blocks) {
            const std::uint32_t next = Get32(b, block);
            add(Field32(
                "nextBlock", {block}, 0,
                {0, next + 512, next - 512, next + 1, 64, 576, static_cast<std::uint32_t>(block),
                 length, length - 512, 0x7FFFFE40u, 0xFFFFFFFFu}));
        }
        // Each chain pointed at a block of the other.
        add(Field32("nextBlock into the other chain", {l.nodeBlocks.front()}, 0,
                    {static_cast<std::uint32_t>(l.edgeBlocks[1])}));
        add(Field32("nextBlock into the other chain", {l.edgeBlocks.front()}, 0,
                    {static_cast<std::uint32_t>(l.nodeBlocks[1])}));
        add(Field16("reserved", {l.nodeBlocks.back(), l.edgeBlocks.back()}, 6, {1, 0xFFFF}));
    } else if (family == "FreeOffsets") {
        add(Field16("node freeOffset", Sample(l.nodeBlocks, 4), 4,
                    {0, 1, 7, 9, 15, 16, 24, 500, 504, 505, 511, 512, 513, 4096, 0xFFFF}));
        add(Field16("edge freeOffset", Sample(l.edgeBlocks, 6), 4,
                    {0, 1, 2, 4, 7, 8, 9, 20, 500, 504, 507, 508, 511, 512, 0xFFFF}));
    } else if (family == "EdgeCounts") {
        add(Field32("edgeCount", Sample(l.records, 12), 0,
                    {0, 1, 2, 41, 42, 43, 100, 101, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}));
    } else if (family == "EdgePositions") {
        const std::int64_t otherList = static_cast<std::int32_t>(Get32(b, l.records.back() + 4));
        add(Field32("edgePos", Sample(l.records, 10), 4,
                    {0, 1, 8, 64, 72, 576, 580, 584, 1087, static_cast<std::uint32_t>(otherList),
                     static_cast<std::uint32_t>(l.nodeBlocks.back() + 8), length - 12, length,
                     length + 512, 0x7FFFFFF0u, 0x80000000u, 0xFFFFFFF4u}));
        for (const std::int64_t record : Sample(l.records, 10)) {
            const std::uint32_t pos = Get32(b, record + 4);
            add(Field32("edgePos shifted", {record}, 4,
                        {pos + 1, pos + 4, pos + 12, pos - 12, pos + 500}));
        }
    } else if (family == "ChunkHeaders") {
        for (const std::int64_t chunk : Sample(l.chunks, 12)) {
            const std::int64_t block = 64 + (chunk - 64) / kBlock * kBlock;
            const auto self = static_cast<std::uint16_t>(chunk - block);
            const std::uint16_t size = Get16(b, chunk + 2);
            add(Field16("nextFree", {chunk}, 0, {self, 1, 4, 8, 500, 508, 511, 512, 0xFFFF}));
            add(Field16(
                "chunk size", {chunk}, 2,
                {0, 1, 11, 12, 13, static_cast<std::uint16_t>(size + 12), 492, 504, 505, 0xFFFF}));
        }
        // A free chunk laid over a list that is in use.
        if (!l.edges.empty()) {
            const std::int64_t list = l.edges[l.edges.size() / 2];
            const std::int64_t block = 64 + (list - 64) / kBlock * kBlock;
            d.push_back({"free list head on a list in use", [block, list](std::string& bytes) {
                             Put16(bytes, block + 4, static_cast<std::uint16_t>(list - block));
                         }});
        }
    } else if (family == "ChildIds") {
        const auto count = static_cast<std::uint32_t>(l.nodeCount);
        add(Field32("child", Sample(l.edges, 16), 8,
                    {0, 1, 2, count - 1, count, count + 1, count + 63, 0x7FFFFFFFu, 0x80000000u,
                     0xFFFFFFFFu}));
        add(Field32("edge count field", Sample(l.edges, 4), 4, {0, 0xFFFF0000u, 0xFFFFFFFFu}));
    } else if (family == "Truncation") {
        std::set<std::int64_t> lengths = {0,  1,   7,   8,   63,  64,  65,   71,   72,
                                          79, 575, 576, 583, 584, 600, 1087, 1088, 1089};
        for (std::int64_t block = 1088; block <= static_cast<std::int64_t>(b.size());
             block += 512 * 7) {
            for (const std::int64_t delta : {-1, 0, 1, 8, 100}) lengths.insert(block + delta);
        }
        for (const std::int64_t delta : {1, 8, 12, 256, 511, 512, 513, 4096}) {
            lengths.insert(static_cast<std::int64_t>(b.size()) - delta);
        }
        for (const std::int64_t n : lengths) {
            if (n < 0 || n >= static_cast<std::int64_t>(b.size())) continue;
            d.push_back({"truncated to " + std::to_string(n),
                         [n](std::string& bytes) { bytes.resize(static_cast<std::size_t>(n)); }});
        }
        d.push_back(
            {"extended by 100 bytes", [](std::string& bytes) { bytes.append(100, '\x5A'); }});
    } else if (family == "Header") {
        for (int i = 0; i < 8; ++i) {
            d.push_back({"magic byte " + std::to_string(i) + " flipped",
                         [i](std::string& bytes) { bytes[static_cast<std::size_t>(i)] ^= 0x20; }});
        }
        d.push_back({"version 1 magic", [](std::string& bytes) { bytes[6] = '1'; }});
        d.push_back({"header tail", [](std::string& bytes) { bytes[40] = '\x7F'; }});
    }
    return d;
}

class DamagedBook : public testing::TestWithParam<const char*> {};

TEST_P(DamagedBook, IsRefusedUnchangedOrImportedWithoutHarm) {
    const std::vector<Damage> damages = Family(GetParam());
    ASSERT_FALSE(damages.empty());
    const std::string dir = ScratchDir();
    Tally tally;
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        switch (RunCase(damage, dir + "/case")) {
            case Outcome::Refused:
                ++tally.refused;
                break;
            case Outcome::RanClean:
                ++tally.clean;
                break;
            case Outcome::RanWithErrors:
                ++tally.errors;
                break;
        }
        if (HasFatalFailure()) return;
    }
    std::printf(
        "%s: %zu cases: %d refused (exit 3, unchanged), %d ran clean, %d ran with "
        "\"Error:\" messages\n",
        GetParam(), damages.size(), tally.refused, tally.clean, tally.errors);
}

INSTANTIATE_TEST_SUITE_P(Fields, DamagedBook,
                         testing::Values("ChainLinks", "FreeOffsets", "EdgeCounts", "EdgePositions",
                                         "ChunkHeaders", "ChildIds", "Truncation", "Header"),
                         [](const auto& row) { return std::string(row.param); });

// The base itself is what the cases assume: sound, a few thousand nodes, and
// more than four edge blocks.
TEST(DamagedBook, BaseIsASoundBookOfAFewThousandNodes) {
    const Base& base = TheBase();
    const Layout l = LayoutOf(base.book);
    EXPECT_GT(l.nodeCount, 2000);
    EXPECT_GT(l.edgeBlocks.size(), 4u);
    EXPECT_EQ(CheckAfterStop(base.dir + "/base.book"), std::vector<std::string>{});
}

}  // namespace
}  // namespace reliability
