// Golden books: small fixture files imported by the built tool, compared byte
// for byte with books laid out here by hand, field by field.
//
// Positions: header 0..63; the first node block at 64 (link 64..71, node k at
// 72 + 8k); the first edge block at 576 (link 576..583, payload from 584).
// Edges are 12 bytes {move, sides, count, child}; a free chunk starts with
// {nextFree, size}, offsets within its block, and keeps its old bytes after
// those four.

#include <gtest/gtest.h>

#include <filesystem>

#include "book/book_check.h"
#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace app::test {
namespace {

const std::uint32_t kE4 = Mv("e2e4", chess::kPawn);
const std::uint32_t kE5 = Mv("e7e5", chess::kPawn);
const std::uint32_t kC5 = Mv("c7c5", chess::kPawn);
const std::uint32_t kNf3 = Mv("g1f3", chess::kKnight);

// The fixture's path from `dir`, where the tool runs: an absolute path would
// begin with '/', which makes it an option.
std::string Golden(const std::string& dir, const char* name) {
    const std::filesystem::path path = std::filesystem::path(TESTDATA_DIR) / "import/golden" / name;
    return std::filesystem::relative(path, dir).string();
}

void ExpectBook(const std::string& path, const BookImage& expected) {
    const std::string actual = ReadFileBytes(path);
    EXPECT_TRUE(SameBytes(expected.Bytes(), actual));
    for (const std::string& problem : book::CheckBookFile(path)) ADD_FAILURE() << problem;
}

TEST(GoldenBook, TwoGamesSharingTheirFirstMove) {
    const std::string dir = ScratchDir();
    const RunResult run = RunTool({"opening.book", Golden(dir, "two-games.pgn")}, dir);
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.err, "");

    BookImage book;
    // Nodes: 0 root, 1 after e4, 2 after e4 e5; slots 0..2 taken.
    book.Link(64, 0, 32);
    book.Node(72, 1, 584);  // root: [e4]
    book.Node(80, 2, 620);  // after e4: [e5, c5]
    book.Node(88, 1, 608);  // after e4 e5: [Nf3]
    // The edge block: its free list starts at 596 (offset 20).
    book.Link(576, 0, 20);
    book.Edge(584, kE4, 3, 2, 1);
    // 596: the list [e5] of the first game, freed when c5 joined it: a chunk
    // {next 68, size 12} over the old edge, whose last eight bytes remain.
    book.Edge(596, kE5, 3, 1, 2);
    book.Chunk(596, 68, 12);
    book.Edge(608, kNf3, 3, 1, 0);
    book.Edge(620, kE5, 3, 1, 2);
    book.Edge(632, kC5, 3, 1, 0);
    book.Chunk(644, 0, 444);  // the rest of the payload, up to 1088
    ExpectBook(dir + "/opening.book", book);
}

TEST(GoldenBook, VariationCutByTheDepthThenTheOtherSide) {
    const std::string dir = ScratchDir();
    ASSERT_EQ(
        RunTool({"opening.book", "-B", "-DEPTH", "2", Golden(dir, "variation.pgn")}, dir).exitCode,
        0);
    BookImage book;
    // Nodes: 0 root, 1 after e4, 2 after e4 e5, 3 after e4 c5; 2 and 3 are at
    // the depth, so they have no edges.
    book.Link(64, 0, 40);
    book.Node(72, 1, 584);
    book.Node(80, 2, 608);
    book.Node(88, 0, 0);
    book.Node(96, 0, 0);
    book.Link(576, 0, 20);
    book.Edge(584, kE4, 2, 1, 1);
    book.Edge(596, kE5, 2, 1, 2);  // [e5], freed: {next 56, size 12}
    book.Chunk(596, 56, 12);
    book.Edge(608, kE5, 2, 1, 2);
    book.Edge(620, kC5, 2, 1, 3);
    book.Chunk(632, 0, 456);
    ExpectBook(dir + "/opening.book", book);

    // The same file for white without counting: only the side bits change.
    const RunResult again = RunTool(
        {"opening.book", "-W", "-NOCOUNT", "-DEPTH", "2", Golden(dir, "variation.pgn")}, dir);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, BannerLines() + BookReport("opening.book", 4, 2) + "\nImporting " +
                             Golden(dir, "variation.pgn") +
                             " as white.\nBook now contains 4 nodes\n");
    book.Edge(584, kE4, 3, 1, 1);
    book.Edge(608, kE5, 3, 1, 2);
    book.Edge(620, kC5, 3, 1, 3);
    ExpectBook(dir + "/opening.book", book);
}

TEST(GoldenBook, VersionOneBookStoresOriginBeforeDestination) {
    const std::string dir = ScratchDir();
    BookImage old(1);
    old.Link(64, 0, 16);
    old.Node(72, 0, 0);
    WriteFileBytes(dir + "/old.book", old.Bytes());
    const RunResult run = RunTool({"old.book", "-W", Golden(dir, "one-move.pgn")}, dir);
    EXPECT_EQ(run.out, BannerLines() + BookReport("old.book", 1, 1) + "\nImporting " +
                           Golden(dir, "one-move.pgn") + " as white.\nBook now contains 1 nodes\n");
    EXPECT_EQ(run.exitCode, 0);

    BookImage book(1);  // the header stays version 1
    book.Link(64, 0, 16);
    book.Node(72, 1, 584);
    book.Link(576, 0, 20);
    // e2-e4: origin 12 in bits 0..5, destination 28 in bits 6..11.
    const std::uint32_t stored = Version1Stored(kE4);
    EXPECT_EQ(stored & 0xfffu, 12u | (28u << 6));
    book.Edge(584, stored, 1, 1, 0);
    book.Chunk(596, 0, 492);
    ExpectBook(dir + "/old.book", book);
}

}  // namespace
}  // namespace app::test
