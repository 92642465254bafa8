#pragma once
// The polyglot import: a polyglot book unfolded into lines and merged into a
// book. The walk starts at the initial position and follows, depth first,
// every entry of each position it reaches, in the file's order, to a depth;
// each edge of the tree it makes (a path from the root and the entry played
// at its end) is merged once. A position reached by two move orders becomes
// two lines, as the book holds lines.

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
};

struct ImportResult {
    long long edgesMerged = 0;
    // Entries whose move is not legal in their position (a key collision, a
    // damaged file), each counted once however often the walk meets it.
    long long illegalEntries = 0;
    long long linesCut = 0;   // moves the book could not take
    long long damage = 0;     // of those, cut because the book is damaged there
    bool writeFailed = false;  // the book could not be written: the walk stopped
    int writeError = 0;        // then the system's reason (errno), as EFBIG or ENOSPC
};

// Merges the walk over `entries` (sorted by key) into `book`: a new edge
// gets the entry's weight as its count (at least 1), an existing one gains
// the sides and, with `countIt`, the weight (counts stop at 65535). Two
// entries with the same move in one position count as one with their
// weights summed. When the book cannot take a move (a node that holds 42
// moves, the size limit, damage), that line is cut there: `cut` is told the
// line of moves and why, and the walk goes on with the rest. `progress`,
// when given, is told the edges merged so far, every few thousand.
void ImportPolyglot(const std::vector<polyglot::Entry>& entries, book::OpeningBook& book,
                    const ImportSettings& settings, ImportResult& result,
                    const std::function<void(const std::string&)>& cut,
                    const std::function<void(long long)>& progress = {});

}  // namespace app
