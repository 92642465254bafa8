// The polyglot export and import in process: transpositions summed, weights
// scaled, moves left out by --min-count, --sides and the rules; the import's
// walk unfolding transpositions, its counts, its skipped entries and its cut
// lines; the round trip; and the shared walk of a book's lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "book/book_check.h"
#include "book/opening_book.h"
#include "chess/position.h"
#include "chess/san_text.h"
#include "chess/test_support.h"
#include "cli/book_lines.h"
#include "import/book_importer.h"
#include "polyglot/polyglot_book.h"
#include "polyglot_tool/polyglot_export.h"
#include "polyglot_tool/polyglot_import.h"
#include "polyglot_tool/polyglot_tool.h"
#include "tests/test_support.h"

namespace app::test {
namespace {

using polyglot::Entry;
using KeyMove = std::pair<std::uint64_t, polyglot::MoveCode>;

// The position after the SAN moves, and their codes.
chess::Position After(const std::string& moves, std::vector<chess::Move>* codes = nullptr) {
    std::string refused;
    const chess::Position position = chess::PlaySan(moves, refused, codes);
    EXPECT_EQ(refused, "") << moves;
    return position;
}

std::uint64_t KeyAfter(const std::string& moves) { return polyglot::PositionKey(After(moves)); }

polyglot::MoveCode CodeOf(const std::string& moves, const std::string& move) {
    std::vector<chess::Move> codes;
    After(moves + " " + move, &codes);
    return polyglot::EncodeMove(codes.back());
}

// Merges a line of SAN moves from the root, counting each edge once, the
// last one by `lastCount` when it is given.
void AddLine(book::OpeningBook& book, const std::string& moves, book::SideMask sides,
             int lastCount = 0) {
    std::vector<chess::Move> codes;
    After(moves, &codes);
    book::NodeId node = 0;
    for (std::size_t i = 0; i + 1 < codes.size(); ++i) {
        node = book.MergeEdge(node, book::EdgeUpdate::WithChild(codes[i], sides, true));
        ASSERT_GT(node, 0);
    }
    ASSERT_TRUE(
        book.MergeEdge(node, book::EdgeUpdate::To(
                                 codes.back(), sides, 0, true,
                                 static_cast<std::uint16_t>(lastCount > 0 ? lastCount : 1))) >= 0);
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
// that position's weights are scaled by 65535 / 131070. Nf6 (5) and d6 (4)
// both become 2 and keep their order though d6 has the smaller code; a6 (1)
// stays at 1. The other positions keep their sums.
TEST_F(PolyglotExport, TranspositionsSumAndEachPositionScalesAlone) {
    AddLine(book_, "e4 e5 Nf3 Nc6", book::kBothSides, 65535);
    AddLine(book_, "Nf3 e5 e4 Nc6", book::kBothSides, 65535);
    AddLine(book_, "e4 e5 Nf3 Nf6", book::kBothSides, 5);
    AddLine(book_, "e4 e5 Nf3 d6", book::kBothSides, 4);
    AddLine(book_, "e4 e5 Nf3 a6", book::kBothSides);
    const ExportResult result = Export();
    EXPECT_EQ(result.scaledPositions, 1u);
    EXPECT_EQ(result.largestSum, 131070u);
    const std::string at = "e4 e5 Nf3";
    const std::uint64_t key = KeyAfter(at);
    ASSERT_LT(CodeOf(at, "d6"), CodeOf(at, "Nf6"));
    const std::vector<Entry> expected = {{key, CodeOf(at, "Nc6"), 65535, 0},
                                         {key, CodeOf(at, "Nf6"), 2, 0},
                                         {key, CodeOf(at, "d6"), 2, 0},
                                         {key, CodeOf(at, "a6"), 1, 0}};
    EXPECT_EQ(EntriesOf(result.entries, key), expected);
    // The root's e4 was merged by four lines.
    const std::vector<Entry> root = EntriesOf(result.entries, KeyAfter(""));
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root[0], (Entry{KeyAfter(""), CodeOf("", "e4"), 4, 0}));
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
    const book::NodeId afterE5 = book_.MergeEdge(
        book_.FindChild(0, codes[0]), book::EdgeUpdate::WithChild(codes[1], book::kBlack, false));
    ASSERT_GT(afterE5, 0);
    ASSERT_TRUE(book_.MergeEdge(afterE5, book::EdgeUpdate::To(codes[2], book::kWhite, 0, true)) >=
                0);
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
    const book::NodeId setUp =
        book_.MergeEdge(0, book::EdgeUpdate::WithChild(codes[1], book::kBothSides, true));
    ASSERT_GT(setUp, 0);
    ASSERT_TRUE(book_.MergeEdge(setUp, book::EdgeUpdate::To(codes[2], book::kBothSides, 0, true)) >=
                0);
    AddLine(book_, "d4", book::kBothSides);
    // After 1. e4 e5, e4 again: its pawn has gone.
    const book::NodeId afterE5 =
        book_.MergeEdge(book_.FindChild(0, codes[0]),
                        book::EdgeUpdate::WithChild(codes[1], book::kBothSides, false));
    ASSERT_GT(afterE5, 0);
    ASSERT_TRUE(
        book_.MergeEdge(afterE5, book::EdgeUpdate::To(codes[0], book::kBothSides, 0, true)) >= 0);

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
    ASSERT_TRUE(book_.MergeEdge(0, book::EdgeUpdate::To(d4[0], book::kBothSides, afterE4, true)) >=
                0);
    const ExportResult damaged = Export();
    EXPECT_EQ(damaged.walk.damage, 1);
}

// A version-1 book stores the squares of a move the other way round; its
// export is that of the same lines in a version-2 book.
TEST(PolyglotExportVersions, VersionOneBooksExportAsVersionTwo) {
    const std::string dir = ScratchDir();
    std::vector<Entry> exports[2];
    for (int version : {1, 2}) {
        const std::string path = dir + "/v" + std::to_string(version) + ".book";
        WriteFileBytes(path, NewBookBytes(version));
        book::OpeningBook book;
        ASSERT_TRUE(book.OpenBook(path, true));
        ASSERT_EQ(book.GetVersion(), version);
        AddLine(book, "e4 e5 Nf3 Nc6 Bb5", book::kBothSides);
        AddLine(book, "d4 Nf6 c4 e6 Nc3 Bb4", book::kBothSides, 3);
        ExportResult result;
        ExportBook(book, ExportSettings{}, result);
        EXPECT_EQ(result.walk.illegalMoves, 0);
        exports[version - 1] = result.entries;
    }
    EXPECT_EQ(exports[0].size(), 11u);
    EXPECT_EQ(exports[0], exports[1]);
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

// ---------------------------------------------------------------------------
// Import

// The entry for `move` (SAN) in the position after `moves`.
Entry At(const std::string& moves, const std::string& move, std::uint16_t weight) {
    return Entry{KeyAfter(moves), CodeOf(moves, move), weight, 0};
}

std::vector<Entry> Sorted(std::vector<Entry> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return entries;
}

// The book's tree as "move sides count" lines, two spaces a ply, in the
// order the edges were added; "+" marks an edge with a child node.
std::string TreeOf(book::OpeningBook& book, book::NodeId node = 0,
                   const chess::Position& position = chess::Position(), int ply = 0) {
    std::string text;
    for (const book::BookEdge& edge : EdgesOf(book, node)) {
        std::string san = chess::MoveToSan(position, edge.move);
        text += std::string(2 * static_cast<std::size_t>(ply), ' ') + san + " " +
                std::to_string(edge.sides) + " " + std::to_string(edge.count) +
                (edge.child > 0 ? " +" : "") + "\n";
        if (edge.child > 0) {
            chess::Position after = position;
            after.MakeMove(edge.move);
            text += TreeOf(book, edge.child, after, ply + 1);
        }
    }
    return text;
}

class PolyglotImport : public testing::Test {
protected:
    void SetUp() override {
        dir_ = ScratchDir();
        path_ = dir_ + "/a.book";
        ASSERT_TRUE(book_.OpenBook(path_, true));
    }
    ImportResult Import(const std::vector<Entry>& entries, const ImportSettings& settings = {}) {
        ImportResult result;
        cuts_.clear();
        ImportPolyglot(Sorted(entries), book_, settings, result,
                       [this](const std::string& text) { cuts_.push_back(text); });
        return result;
    }
    std::string dir_;
    std::string path_;
    book::OpeningBook book_;
    std::vector<std::string> cuts_;
};

// The fixture polyglot book, each entry as the moves to its position, its
// move and its weight. 1. e4 c5 2. Nf3 and 1. Nf3 c5 2. e4 meet; 2. Qh5 Qe7
// 3. Qd1 Qd8 after 1. e4 e5 comes back to where it began; d4 and cxd4 below
// the meeting hold the largest weight, 65535, with more games below them.
struct FixtureEntry {
    const char* moves;
    const char* move;
    std::uint16_t weight;
};
constexpr FixtureEntry kFixture[] = {
    {"", "e4", 500},
    {"", "Nf3", 300},
    {"e4", "c5", 400},
    {"e4", "e5", 100},
    {"Nf3", "c5", 200},
    {"e4 c5", "Nf3", 300},
    {"Nf3 c5", "e4", 100},
    {"e4 c5 Nf3", "d6", 250},
    {"e4 c5 Nf3", "Nc6", 200},
    {"e4 c5 Nf3 d6", "d4", 65535},
    {"e4 c5 Nf3 d6", "Nc3", 1000},
    {"e4 c5 Nf3 d6 d4", "cxd4", 65535},
    {"e4 c5 Nf3 d6 d4", "Nf6", 30000},
    {"e4 c5 Nf3 d6 d4 cxd4", "Nxd4", 50000},
    {"e4 c5 Nf3 d6 d4 cxd4", "Qxd4", 30000},
    {"e4 e5", "Qh5", 10},
    {"e4 e5 Qh5", "Qe7", 10},
    {"e4 e5 Qh5 Qe7", "Qd1", 5},
    {"e4 e5 Qh5 Qe7 Qd1", "Qd8", 5},
};

int PliesOfMoves(const std::string& moves) {
    std::istringstream words(moves);
    int plies = 0;
    for (std::string word; words >> word;) ++plies;
    return plies;
}

// The fixture's entries in a file's order; `capped` false gives d4 and
// cxd4 600 in place of 65535.
std::vector<Entry> FixtureBook(bool capped = true) {
    std::vector<Entry> entries;
    for (const FixtureEntry& e : kFixture) {
        const std::uint16_t weight = !capped && e.weight == 65535 ? 600 : e.weight;
        entries.push_back(At(e.moves, e.move, weight));
    }
    std::sort(entries.begin(), entries.end(), polyglot::ComesBefore);
    return entries;
}

const char* const kPositionsTree =
    "e4 3 500 +\n"
    "  c5 3 400 +\n"
    "    Nf3 3 300 +\n"
    "      d6 3 250 +\n"
    "        d4 3 65535 +\n"
    "          cxd4 3 65535 +\n"
    "            Nxd4 3 50000\n"
    "            Qxd4 3 30000\n"
    "          Nf6 3 30000\n"
    "        Nc3 3 1000\n"
    "      Nc6 3 200\n"
    "  e5 3 100 +\n"
    "    Qh5 3 10 +\n"
    "      Qe7 3 10 +\n"
    "        Qd1 3 5 +\n"
    "          Qd8 3 5\n"
    "Nf3 3 300 +\n"
    "  c5 3 200 +\n"
    "    e4 3 100\n";

const char* const kLinesTree =
    "e4 3 500 +\n"
    "  c5 3 400 +\n"
    "    Nf3 3 300 +\n"
    "      d6 3 250 +\n"
    "        d4 3 65535 +\n"
    "          cxd4 3 65535 +\n"
    "            Nxd4 3 50000\n"
    "            Qxd4 3 30000\n"
    "          Nf6 3 30000\n"
    "        Nc3 3 1000\n"
    "      Nc6 3 200\n"
    "  e5 3 100 +\n"
    "    Qh5 3 10 +\n"
    "      Qe7 3 10 +\n"
    "        Qd1 3 5 +\n"
    "          Qd8 3 5\n"
    "Nf3 3 300 +\n"
    "  c5 3 200 +\n"
    "    e4 3 100 +\n"
    "      d6 3 250 +\n"
    "        d4 3 65535 +\n"
    "          cxd4 3 65535 +\n"
    "            Nxd4 3 50000\n"
    "            Qxd4 3 30000\n"
    "          Nf6 3 30000\n"
    "        Nc3 3 1000\n"
    "      Nc6 3 200\n";

const char* const kShallowTree =
    "e4 3 500 +\n"
    "  c5 3 400 +\n"
    "    Nf3 3 300\n"
    "  e5 3 100 +\n"
    "    Qh5 3 10\n"
    "Nf3 3 300 +\n"
    "  c5 3 200 +\n"
    "    e4 3 100\n";

// By positions, the meeting is expanded once, below 1. e4 c5 2. Nf3 (the
// first line to reach it), and 1. Nf3 c5 2. e4 stops there; by lines, both
// lines hold it. Both walks stop where the queens' dance comes back to the
// position after 1. e4 e5, and at the depth.
TEST_F(PolyglotImport, WalksThePositionsOrTheLines) {
    struct Case {
        bool allLines;
        int depth;
        const char* tree;
        int nodes;
        long long edges;
    };
    const Case cases[] = {
        {false, 15, kPositionsTree, 13, 19},
        {true, 15, kLinesTree, 17, 27},
        {false, 3, kShallowTree, 6, 8},
        {true, 3, kShallowTree, 6, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.allLines ? "lines" : "positions") + " to depth " +
                     std::to_string(c.depth));
        book::OpeningBook book;
        const std::string path =
            dir_ + "/walk" + std::to_string(c.allLines) + "-" + std::to_string(c.depth) + ".book";
        ASSERT_TRUE(book.OpenBook(path, true));
        ImportSettings settings;
        settings.depth = c.depth;
        settings.allLines = c.allLines;
        ImportResult result;
        ImportPolyglot(FixtureBook(), book, settings, result,
                       [](const std::string& cut) { ADD_FAILURE() << cut; });
        EXPECT_EQ(TreeOf(book), c.tree);
        EXPECT_EQ(book.GetNodeCount(), c.nodes);
        EXPECT_EQ(result.edgesMerged, c.edges);
        EXPECT_EQ(result.linesCut, 0);
        EXPECT_FALSE(result.sizeLimit);
        for (const std::string& problem : book::CheckBookFile(path)) ADD_FAILURE() << problem;
    }
}

// The export of the fixture imported by positions: every pair once with its
// weight, but where a count stopped at 65535: cxd4 weighs the 80000 below
// it, d4 the 80000 and Nf6's 30000, and those two positions alone are
// scaled (Nf6 30000 * 65535 / 80000, Nc3 1000 * 65535 / 110000). --to-move
// keeps the positions of one side, --max-ply the first plies.
TEST_F(PolyglotImport, ExportWeighsCappedCountsAndScalesByPosition) {
    Import(FixtureBook());
    struct Case {
        ExportSettings::ToMove toMove;
        int maxPly;
        std::size_t entries;
    };
    const Case cases[] = {
        {ExportSettings::ToMove::Either, 0, 19}, {ExportSettings::ToMove::White, 0, 10},
        {ExportSettings::ToMove::Black, 0, 9},   {ExportSettings::ToMove::Either, 2, 5},
        {ExportSettings::ToMove::Black, 5, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.toMove)) + " " + std::to_string(c.maxPly));
        std::vector<Entry> expected;
        for (const FixtureEntry& e : kFixture) {
            const int ply = PliesOfMoves(e.moves);
            if (c.maxPly > 0 && ply >= c.maxPly) continue;
            if (c.toMove == ExportSettings::ToMove::White && ply % 2 != 0) continue;
            if (c.toMove == ExportSettings::ToMove::Black && ply % 2 == 0) continue;
            const std::string move = e.move;
            const std::uint16_t weight = move == "Nf6" ? 24575 : move == "Nc3" ? 595 : e.weight;
            expected.push_back(At(e.moves, e.move, weight));
        }
        std::sort(expected.begin(), expected.end(), polyglot::ComesBefore);
        ASSERT_EQ(expected.size(), c.entries);
        ExportSettings settings;
        settings.toMove = c.toMove;
        settings.maxPly = c.maxPly;
        ExportResult result;
        ExportBook(book_, settings, result);
        EXPECT_EQ(result.entries, expected);
    }
    ExportResult result;
    ExportBook(book_, ExportSettings{}, result);
    EXPECT_EQ(result.cappedEdges, 2u);
    EXPECT_EQ(result.scaledPositions, 2u);
    EXPECT_EQ(result.largestSum, 110000u);
}

// Export, import, export: without a capped count the pairs and weights come
// back as they were, trip after trip, the transposition included; with
// them, every position keeps its order of moves.
TEST_F(PolyglotImport, RoundTripsKeepWeightsOrTheirOrder) {
    auto orderOf = [](const std::vector<Entry>& entries) {
        std::vector<KeyMove> order;
        for (const Entry& e : entries) order.emplace_back(e.key, e.move);
        return order;
    };
    for (bool capped : {false, true}) {
        SCOPED_TRACE(capped);
        std::vector<Entry> trip = FixtureBook(capped);
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(round);
            book::OpeningBook book;
            const std::string path =
                dir_ + "/trip" + std::to_string(capped) + std::to_string(round) + ".book";
            ASSERT_TRUE(book.OpenBook(path, true));
            ImportResult imported;
            ImportPolyglot(trip, book, ImportSettings{}, imported,
                           [](const std::string& cut) { ADD_FAILURE() << cut; });
            ExportResult back;
            ExportBook(book, ExportSettings{}, back);
            if (capped) {
                EXPECT_EQ(orderOf(back.entries), orderOf(trip));
            } else {
                EXPECT_EQ(back.entries, trip);
            }
            trip = back.entries;
        }
    }
}

// Into a book that has lines: counts grow by the weights and stop at 65535,
// sides are added; with --nocount only new edges take a weight.
TEST_F(PolyglotImport, MergesIntoTheBooksEdges) {
    AddLine(book_, "e4 e5", book::kWhite, 65000);
    AddLine(book_, "d4", book::kWhite, 10);
    const std::vector<Entry> entries = {At("", "d4", 600), At("", "e4", 2), At("e4", "e5", 600),
                                        At("e4", "c5", 5)};
    ImportSettings settings;
    settings.sides = book::kBlack;
    Import(entries, settings);
    EXPECT_EQ(TreeOf(book_),
              "e4 3 3 +\n"
              "  e5 3 65535\n"
              "  c5 2 5\n"
              "d4 3 610\n");
    settings.countIt = false;
    settings.sides = book::kWhite;
    Import({At("", "d4", 600), At("", "c4", 600)}, settings);
    EXPECT_EQ(TreeOf(book_),
              "e4 3 3 +\n"
              "  e5 3 65535\n"
              "  c5 2 5\n"
              "d4 3 610\n"
              "c4 1 600\n");
}

// An entry whose move is not legal in its position is skipped and counted
// once, however often the walk meets its position.
TEST_F(PolyglotImport, SkipsAndCountsEntriesNotLegalInTheirPosition) {
    const std::string meet = "e4 c5 Nf3";
    std::vector<Entry> entries = {At("", "e4", 1),    At("", "Nf3", 1),      At("e4", "c5", 1),
                                  At("Nf3", "c5", 1), At("Nf3 c5", "e4", 1), At("e4 c5", "Nf3", 1),
                                  At(meet, "d6", 1)};
    entries.push_back(Entry{KeyAfter(""), CodeOf("e4", "e5"), 1, 0});  // black's move
    entries.push_back(Entry{KeyAfter(meet), CodeOf("", "e4"), 1, 0});  // e2 is empty
    entries.push_back(Entry{KeyAfter(meet), 0, 1, 0});                 // a1a1
    const ImportResult result = Import(entries);
    EXPECT_EQ(result.illegalEntries, 3);
    EXPECT_EQ(result.edgesMerged, 7);
}

chess::Move LastMove(const std::string& moves) {
    std::vector<chess::Move> codes;
    After(moves, &codes);
    return codes.back();
}

// A node with 42 moves takes no other: that line is cut with a message that
// names it, its other moves still merge, and the walk goes on.
TEST_F(PolyglotImport, CutsTheLinesOfAFullNode) {
    AddLine(book_, "e4 e5", book::kBothSides);
    const book::NodeId node = book_.FindChild(0, LastMove("e4"));
    ASSERT_GT(node, 0);
    // 41 more moves there, legal or not (the book does not care).
    for (int i = 0; i < 41; ++i) {
        const chess::Move filler = chess::MakeMoveCode(i, (i + 9) % 64, chess::kRook);
        ASSERT_TRUE(book_.MergeEdge(node, book::EdgeUpdate::To(filler, book::kWhite, 0, false)) >=
                    0);
    }
    const ImportResult result = Import({At("", "e4", 1), At("e4", "c5", 1), At("e4", "e5", 2),
                                        At("", "d4", 1), At("d4", "d5", 1)});
    EXPECT_EQ(result.linesCut, 1);
    EXPECT_EQ(result.damage, 0);
    const std::vector<std::string> cut = {
        "1. e4 c5 not added: the node holds 42 moves, no room for another"};
    EXPECT_EQ(cuts_, cut);
    EXPECT_EQ(EdgesOf(book_, node)[0].count, 3);  // e5: 1 + 2
    const book::NodeId afterD4 = book_.FindChild(0, LastMove("d4"));
    ASSERT_GT(afterD4, 0);
    EXPECT_EQ(book_.FindChild(afterD4, LastMove("d4 d5")), 0);
    for (const std::string& problem : book::CheckBookFile(path_)) ADD_FAILURE() << problem;
}

// The entries of the fixture's games, as the export makes them from a book
// of those games `depth` plies deep.
std::vector<Entry> FixtureEntries(const std::string& dir, int depth) {
    const std::string path = dir + "/fixture" + std::to_string(depth) + ".book";
    {
        BookImporter importer;
        EXPECT_TRUE(importer.Open(path));
        std::string messages;
        EXPECT_TRUE(importer.ImportPgnFile(TESTDATA_DIR "/polyglot/drawn-games.pgn",
                                           book::kBothSides, depth, true, messages))
            << messages;
    }
    book::OpeningBook book;
    EXPECT_TRUE(book.OpenBookReadOnly(path));
    ExportResult result;
    ExportBook(book, ExportSettings{}, result);
    return result.entries;
}

std::vector<KeyMove> PairsOf(const std::vector<Entry>& entries) {
    std::vector<KeyMove> pairs;
    for (const Entry& e : entries) pairs.emplace_back(e.key, e.move);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// Export after import gives back the pairs (key, move) of every position the
// walk reaches.
TEST_F(PolyglotImport, ExportAfterImportGivesBackThePairs) {
    for (int depth : {3, 10}) {
        SCOPED_TRACE(depth);
        const std::vector<Entry> entries = FixtureEntries(dir_, depth);
        ASSERT_FALSE(entries.empty());
        book::OpeningBook fresh;
        ASSERT_TRUE(fresh.OpenBook(dir_ + "/fresh" + std::to_string(depth) + ".book", true));
        ImportSettings settings;
        settings.depth = depth;
        ImportResult imported;
        ImportPolyglot(entries, fresh, settings, imported, [](const std::string&) {});
        EXPECT_EQ(imported.linesCut, 0);
        ExportResult back;
        ExportBook(fresh, ExportSettings{}, back);
        EXPECT_EQ(PairsOf(back.entries), PairsOf(entries));
    }
}

// The plies of a cut line as the message names it ("1. e4 e5 2. Nf3 not
// added: ...": 3).
int PliesOf(const std::string& cut) {
    std::istringstream words(cut.substr(0, cut.find(" not added")));
    int plies = 0;
    for (std::string word; words >> word;) {
        if (word.back() != '.') ++plies;
    }
    return plies;
}

// At the size limit the walk stops at the move that did not fit, which the
// one message names; both walks go ring by ring, so every move of the plies
// before it is in, as in a book without the limit, and the book stays sound.
TEST_F(PolyglotImport, StopsAtTheSizeLimitWithTheShallowRingsWhole) {
    const std::vector<Entry> entries = FixtureEntries(dir_, 40);
    for (bool allLines : {false, true}) {
        SCOPED_TRACE(allLines);
        ImportSettings settings;
        settings.depth = 40;
        settings.allLines = allLines;
        const std::string name = allLines ? "/lines" : "/positions";
        book::OpeningBook limited;
        ASSERT_TRUE(limited.OpenBook(dir_ + name + "-limited.book", true));
        // Room for the nodes of the first block and the lists of the first
        // edge block only.
        limited.SetSizeLimitForTesting(1088);
        ImportResult result;
        cuts_.clear();
        ImportPolyglot(entries, limited, settings, result,
                       [this](const std::string& text) { cuts_.push_back(text); });
        EXPECT_TRUE(result.sizeLimit);
        EXPECT_EQ(result.linesCut, 1);
        ASSERT_EQ(cuts_.size(), 1u);
        EXPECT_NE(cuts_[0].find(" not added: the book has reached its size limit of 2 GiB"),
                  std::string::npos)
            << cuts_[0];
        const int ring = PliesOf(cuts_[0]) - 1;
        EXPECT_GT(ring, 1);
        book::OpeningBook whole;
        ASSERT_TRUE(whole.OpenBook(dir_ + name + "-whole.book", true));
        ImportPolyglot(entries, whole, settings, result, [](const std::string&) {});
        EXPECT_FALSE(result.sizeLimit);
        ExportSettings shallow;
        shallow.maxPly = ring;
        ExportResult before;
        ExportResult after;
        ExportBook(limited, shallow, before);
        ExportBook(whole, shallow, after);
        EXPECT_EQ(before.entries, after.entries);
        ExportBook(whole, ExportSettings{}, after);
        ExportBook(limited, ExportSettings{}, before);
        EXPECT_LT(before.entries.size(), after.entries.size());
        for (const std::string& problem :
             book::CheckBookFile(dir_ + name + "-limited.book", book::CheckOptions{true})) {
            ADD_FAILURE() << problem;
        }
    }
}

// On a terminal the export draws a progress line on standard error and
// erases it before the run ends; elsewhere nothing of it is written.
TEST(PolyglotTool, ProgressLineOnlyWhenAsked) {
    const std::string dir = ScratchDir();
    {
        book::OpeningBook book;
        ASSERT_TRUE(book.OpenBook(dir + "/a.book", true));
        AddLine(book, "e4 e5", book::kBothSides);
    }
    const std::string line = "Exporting: 100.0% of the book's nodes";
    const std::string summary =
        "Exported \"" + dir + "/a.book\" to \"" + dir + "/a.bin\": 2 entries, 2 positions\n";
    for (bool progress : {true, false}) {
        SCOPED_TRACE(progress);
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(RunPolyglotTool({"export", dir + "/a.book", dir + "/a.bin"}, out, err, progress),
                  0);
        EXPECT_EQ(out.str(), summary);
        EXPECT_EQ(err.str(), progress ? "\r" + line + "\r" + std::string(line.size(), ' ') + "\r"
                                      : std::string());
    }
}

}  // namespace
}  // namespace app::test
