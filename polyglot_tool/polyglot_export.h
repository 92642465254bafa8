#pragma once
// The polyglot export of a book: one entry for every (position, move) that
// the book's lines reach, weighted by the sum of the weighed counts (see
// EdgeWeigher) of the edges that play that move in that position.

#include <cstdint>
#include <functional>
#include <vector>

#include "book/book_types.h"
#include "book/opening_book.h"
#include "cli/book_lines.h"
#include "polyglot/polyglot_book.h"

namespace app {

struct ExportSettings {
    // Entries whose summed count is below this are left out.
    std::uint64_t minCount = 1;
    // Only edges whose sides include one of these; an edge left out takes
    // the lines below it along.
    book::SideMask sides = book::kBothSides;
    // Only the positions where this side is to move (their lines are still
    // walked through the others).
    enum class ToMove { Either, White, Black };
    ToMove toMove = ToMove::Either;
    // Only the moves of the first `maxPly` plies of each line; 0: all.
    int maxPly = 0;
};

struct ExportResult {
    // In the order of the file: by key; within a key by weight, largest
    // first, then by move code. Where a position's weights were scaled,
    // moves whose weights became equal keep the order of their sums.
    std::vector<polyglot::Entry> entries;
    LineWalkReport walk;
    std::uint64_t largestSum = 0;  // of the entries kept, before scaling
    // Positions whose largest sum passed 65535: their weights were scaled,
    // by one factor each, so that the largest is 65535.
    std::uint64_t scaledPositions = 0;
    std::uint64_t cappedEdges = 0;  // edges at 65535 weighed by the moves below
    std::uint64_t positions = 0;    // distinct keys among the entries
};

// Walks every line of `book` and makes its entries (learn 0). `progress`,
// when given, is told the share of the book's nodes walked.
void ExportBook(book::OpeningBook& book, const ExportSettings& settings, ExportResult& result,
                const std::function<void(double)>& progress = {});

}  // namespace app
