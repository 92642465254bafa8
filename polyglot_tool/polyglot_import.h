#pragma once
// The polyglot import: a polyglot book merged into a book, walked from the
// initial position to a depth, the entries of each position in the file's
// order. Two walks:
// - by positions (the default): breadth first, each position expanded once,
//   at the node of the first line that reaches it (fewest plies; among equal
//   lines, the file's order). A move to a position expanded already, or on
//   its way to be, ends its line there: the edge gets no child node. So each
//   (position, move) pair within the depth is merged once, and the book has
//   about as many nodes as the polyglot book has positions.
// - by lines: every line to the depth, as a book of lines holds them (a
//   position that two move orders reach becomes two lines), ring by ring (all
//   lines of ply 1, then of ply 2, ...), so that the size limit cuts the
//   deepest ring only. A line never enters a position it has passed through.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "book/book_types.h"
#include "book/opening_book.h"
#include "polyglot/polyglot_book.h"

namespace app {

struct ImportSettings {
    int depth = 15;  // plies
    book::SideMask sides = book::kBothSides;
    // False: edges that are there keep their counts (new ones still take
    // the entry's weight).
    bool countIt = true;
    bool allLines = false;  // the walk by lines, not by positions
};

struct ImportResult {
    long long edgesMerged = 0;
    // Entries whose move is not legal in their position (a key collision, a
    // damaged file), each counted once however often the walk meets it.
    long long illegalEntries = 0;
    long long linesCut = 0;    // moves the book could not take
    long long damage = 0;      // of those, cut because the book is damaged there
    bool writeFailed = false;  // the book could not be written: the walk stopped
    int writeError = 0;        // then the system's reason (errno), as EFBIG or ENOSPC
    // The book reached its size limit: the walk stopped at the move that did
    // not fit (the last line cut); everything merged before it is in.
    bool sizeLimit = false;
};

// Merges the walk over `entries` (sorted by key) into `book`: a new edge
// gets the entry's weight as its count (at least 1), an existing one gains
// the sides and, with `countIt`, the weight (counts stop at 65535). Two
// entries with the same move in one position count as one with their
// weights summed. When the book cannot take a move (a node that holds 42
// moves, damage), that line is cut there: `cut` is told the line of moves
// and why, and the walk goes on with the rest; at the size limit, `cut` is
// told the line and the walk stops. `progress`, when given, is told the
// edges merged so far, every few thousand.
void ImportPolyglot(const std::vector<polyglot::Entry>& entries, book::OpeningBook& book,
                    const ImportSettings& settings, ImportResult& result,
                    const std::function<void(const std::string&)>& cut,
                    const std::function<void(long long)>& progress = {});

}  // namespace app
