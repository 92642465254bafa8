// The polyglot export in process: transpositions summed, weights scaled,
// moves left out by --min-count, --sides and the rules, and the shared walk
// of a book's lines on damaged links.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/book_lines.h"
#include "app/polyglot_export.h"
#include "app/test_support.h"
#include "book/opening_book.h"
#include "chess/position.h"
#include "chess/san_text.h"
#include "polyglot/polyglot_book.h"

namespace app::test {
namespace {

using polyglot::Entry;

// The position after the SAN moves, and their codes.
chess::Position After(const std::string& moves, std::vector<chess::Move>* codes = nullptr) {
    chess::Position position;
    std::istringstream words(moves);
    std::string word;
    while (words >> word) {
        chess::Move move = 0;
        EXPECT_TRUE(position.ReadSan(word, move)) << word;
        if (codes != nullptr) codes->push_back(move);
        position.MakeMove(move);
    }
    return position;
}

std::uint64_t KeyAfter(const std::string& moves) { return polyglot::PositionKey(After(moves)); }

polyglot::MoveCode CodeOf(const std::string& moves, const std::string& move) {
    std::vector<chess::Move> codes;
    After(moves + " " + move, &codes);
    return polyglot::EncodeMove(codes.back());
}

// Merges a line of SAN moves from the root, counting each edge once, and
// then sets the last edge's count when `lastCount` is given.
void AddLine(book::OpeningBook& book, const std::string& moves, book::SideMask sides,
             int lastCount = 0) {
    std::vector<chess::Move> codes;
    After(moves, &codes);
    book::NodeId node = 0;
    for (std::size_t i = 0; i + 1 < codes.size(); ++i) {
        node = book.AddEdgeWithChild(node, codes[i], sides, true);
        ASSERT_GT(node, 0);
    }
    ASSERT_TRUE(book.AddEdge(node, codes.back(), sides, 0, true));
    if (lastCount > 0) {
        ASSERT_TRUE(book.SetEdgeCount(node, codes.back(), static_cast<std::uint16_t>(lastCount)));
    }
}

std::vector<Entry> EntriesOf(const std::vector<Entry>& entries, std::uint64_t key) {
    std::vector<Entry> found;
    for (const Entry& e : entries) {
        if (e.key == key) found.push_back(e);
    }
    return found;
}

class PolyglotExport : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(book_.OpenBook(ScratchDir() + "/a.book", true)); }
    ExportResult Export(const ExportSettings& settings = {}) {
        ExportResult result;
        ExportBook(book_, settings, result);
        return result;
    }
    book::OpeningBook book_;
};

// 1. e4 e5 2. Nf3 and 1. Nf3 e5 2. e4 meet: Nc6 there sums 65535 twice, so
// every weight of the book is scaled by 65535 / 131070. Nf6 (5) and d6 (4)
// both become 2 and keep their order though d6 has the smaller code; a6 (1)
// stays at 1.
TEST_F(PolyglotExport, TranspositionsSumAndWeightsScale) {
    AddLine(book_, "e4 e5 Nf3 Nc6", book::kBothSides, 65535);
    AddLine(book_, "Nf3 e5 e4 Nc6", book::kBothSides, 65535);
    AddLine(book_, "e4 e5 Nf3 Nf6", book::kBothSides, 5);
    AddLine(book_, "e4 e5 Nf3 d6", book::kBothSides, 4);
    AddLine(book_, "e4 e5 Nf3 a6", book::kBothSides);
    const ExportResult result = Export();
    EXPECT_TRUE(result.scaled);
    EXPECT_EQ(result.largestSum, 131070u);
    const std::string at = "e4 e5 Nf3";
    const std::uint64_t key = KeyAfter(at);
    ASSERT_LT(CodeOf(at, "d6"), CodeOf(at, "Nf6"));
    const std::vector<Entry> expected = {{key, CodeOf(at, "Nc6"), 65535, 0},
                                         {key, CodeOf(at, "Nf6"), 2, 0},
                                         {key, CodeOf(at, "d6"), 2, 0},
                                         {key, CodeOf(at, "a6"), 1, 0}};
    EXPECT_EQ(EntriesOf(result.entries, key), expected);
    // The root's e4 was merged by four lines: 4 * 65535 / 131070 = 2.
    const std::vector<Entry> root = EntriesOf(result.entries, KeyAfter(""));
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root[0], (Entry{KeyAfter(""), CodeOf("", "e4"), 2, 0}));
    EXPECT_EQ(root[1], (Entry{KeyAfter(""), CodeOf("", "Nf3"), 1, 0}));
    // Six positions hold moves, the transposed one counted once; the file's order.
    EXPECT_EQ(result.positions, 6u);
    EXPECT_TRUE(std::is_sorted(result.entries.begin(), result.entries.end(),
                               [](const Entry& a, const Entry& b) { return a.key < b.key; }));
}

TEST_F(PolyglotExport, MinCountComesBeforeScaling) {
    AddLine(book_, "e4 e5 Nf3 Nc6", book::kBothSides, 40000);
    AddLine(book_, "Nf3 e5 e4 Nc6", book::kBothSides, 40000);
    AddLine(book_, "e4 e5 Nf3 Nf6", book::kBothSides, 5);
    AddLine(book_, "e4 e5 Nf3 d6", book::kBothSides, 4);
    ExportSettings settings;
    settings.minCount = 5;
    const ExportResult result = Export(settings);
    const std::string at = "e4 e5 Nf3";
    const std::uint64_t key = KeyAfter(at);
    // 5 * 65535 / 80000 = 4.09...
    const std::vector<Entry> expected = {{key, CodeOf(at, "Nc6"), 65535, 0},
                                         {key, CodeOf(at, "Nf6"), 4, 0}};
    EXPECT_EQ(EntriesOf(result.entries, key), expected);
    // The moves of one line each (count 1 or 2) are gone; e4 (3 lines) too.
    EXPECT_TRUE(EntriesOf(result.entries, KeyAfter("")).empty());
    EXPECT_EQ(result.largestSum, 80000u);
}

// --sides keeps the edges that include the side; an edge left out takes the
// lines below it along, even where they hold the side again.
TEST_F(PolyglotExport, SidesKeepTheirEdgesAndTheLinesBelow) {
    AddLine(book_, "d4 d5 c4", book::kWhite);
    AddLine(book_, "d4 Nf6", book::kBlack);
    AddLine(book_, "c4 e5", book::kBlack);
    // White's Nc3 below black's 1. c4 e5.
    std::vector<chess::Move> codes;
    After("c4 e5 Nc3", &codes);
    const book::NodeId afterE5 =
        book_.AddEdgeWithChild(book_.FindChild(0, codes[0]), codes[1], book::kBlack, false);
    ASSERT_GT(afterE5, 0);
    ASSERT_TRUE(book_.AddEdge(afterE5, codes[2], book::kWhite, 0, true));
    ExportSettings settings;
    settings.sides = book::kWhite;
    const ExportResult white = Export(settings);
    std::vector<Entry> expected = {{KeyAfter(""), CodeOf("", "d4"), 2, 0}};
    EXPECT_EQ(EntriesOf(white.entries, KeyAfter("")), expected);
    expected = {{KeyAfter("d4"), CodeOf("d4", "d5"), 1, 0}};
    EXPECT_EQ(EntriesOf(white.entries, KeyAfter("d4")), expected);
    EXPECT_EQ(white.entries.size(), 3u);  // d4, d5, c4

    settings.sides = book::kBlack;
    const ExportResult black = Export(settings);
    EXPECT_EQ(black.entries.size(), 4u);  // d4 and c4 at the root, Nf6, e5
    expected = {{KeyAfter("d4"), CodeOf("d4", "Nf6"), 1, 0}};
    EXPECT_EQ(EntriesOf(black.entries, KeyAfter("d4")), expected);
}

// A move not legal where it stands (a set-up game merged at the root) is
// left out with its line; the walk goes on with its siblings. A node that a
// second edge leads to again is damage and is not entered twice.
TEST_F(PolyglotExport, IllegalMovesAndDamagedLinksAreLeftOut) {
    AddLine(book_, "e4 e5", book::kBothSides);
    std::vector<chess::Move> codes;
    After("e4 e5 Nf3", &codes);
    // Black's e5 at the root, with white's Nf3 below it.
    const book::NodeId setUp = book_.AddEdgeWithChild(0, codes[1], book::kBothSides, true);
    ASSERT_GT(setUp, 0);
    ASSERT_TRUE(book_.AddEdge(setUp, codes[2], book::kBothSides, 0, true));
    AddLine(book_, "d4", book::kBothSides);
    // After 1. e4 e5, e4 again: its pawn has gone.
    const book::NodeId afterE5 =
        book_.AddEdgeWithChild(book_.FindChild(0, codes[0]), codes[1], book::kBothSides, false);
    ASSERT_GT(afterE5, 0);
    ASSERT_TRUE(book_.AddEdge(afterE5, codes[0], book::kBothSides, 0, true));

    const ExportResult result = Export();
    EXPECT_EQ(result.walk.illegalMoves, 2);
    EXPECT_EQ(result.walk.damage, 0);
    const std::vector<Entry> root = {{KeyAfter(""), CodeOf("", "d4"), 1, 0},
                                     {KeyAfter(""), CodeOf("", "e4"), 1, 0}};
    EXPECT_EQ(EntriesOf(result.entries, KeyAfter("")), root);
    EXPECT_EQ(result.entries.size(), 3u);  // e4, d4, and e5 after e4

    // The root's d4 now leads to node 1 as well, which e4 leads to.
    const book::NodeId afterE4 = book_.FindChild(0, codes[0]);
    std::vector<chess::Move> d4;
    After("d4", &d4);
    ASSERT_TRUE(book_.AddEdge(0, d4[0], book::kBothSides, afterE4, true));
    const ExportResult damaged = Export();
    EXPECT_EQ(damaged.walk.damage, 1);
}

TEST(BookLines, WalksEveryLineWithItsPosition) {
    book::OpeningBook book;
    ASSERT_TRUE(book.OpenBook(ScratchDir() + "/a.book", true));
    AddLine(book, "e4 c5 Nf3", book::kBothSides);
    AddLine(book, "e4 e5", book::kWhite);
    AddLine(book, "Nf3", book::kBlack);
    std::vector<std::string> seen;
    LineWalkReport report;
    WalkBookLines(
        book,
        [&](const LineEdge& edge) {
            seen.push_back(std::to_string(edge.ply) + " " + chess::MoveToCoordinates(edge.move) +
                           (polyglot::PositionKey(edge.position) ==
                                    polyglot::PositionKey(After(edge.ply == 0   ? ""
                                                                : edge.ply == 1 ? "e4"
                                                                                : "e4 c5"))
                                ? ""
                                : " wrong position"));
            return true;
        },
        report);
    const std::vector<std::string> expected = {"0 e2e4", "1 c7c5", "2 g1f3", "1 e7e5", "0 g1f3"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(report.nodesEntered, 3);
    EXPECT_EQ(report.illegalMoves, 0);
    EXPECT_EQ(report.damage, 0);
}

}  // namespace
}  // namespace app::test
